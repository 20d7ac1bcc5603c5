// " Condense MemoFile ": write the records in use into a new memo file,
// one after another and without the space of deleted records, and put it in
// the place of the open memo file under the same path.
#pragma once

#include <cstddef>
#include <cstdint>

// The temporary file, in the directory of the memo file.
inline constexpr char condense_temporary_name[] = "$QJ7MEMO.#%$";

// The menu entry.  Runs only while a memo file is open.
//
// Layout of the new file from offset 128: directory block 1, all content
// blocks of records 1 to 30 (record 1's, then record 2's, ...), directory
// block 2, the content blocks of records 31 to 60, and so on.  Records go
// in the order of the in-memory directory and take its entries in that
// order; every content block keeps exactly the lines it had.  The header
// is fresh: today's date, free_head -1.
//
// The old file is never lost: the new one is written whole and flushed,
// then renamed over the old path in one step, and then opened (and locked)
// as the memo file.  When anything fails before the rename the old file
// stays open and unchanged and the temporary file is removed again.
// Refused, with nothing written:
//  - no directory list (the file never held a record): error box 28;
//  - the in-memory directory does not name every entry in use on the disk
//    (it was loaded only in part), or the directory chain cannot be read
//    whole: error box 34;
//  - memo.path no longer names the open file (a relative path after the
//    current directory moved): error box 33;
//  - no free name for the temporary file (a file already named "$QJ7MEMO.#%$"
//    makes the condense take that name with a random suffix): error box 33;
//  - the temporary name no longer names the file written, just before the
//    rename: error box 33 or 34, the memo file untouched.
// The one-line progress box stays on the screen; the menu restores it.
void condense_memo_file();

// Condense without a screen: what condense_memo_file does, with its
// messages told to `report` and its progress to `begin` (the copying
// begins) and `progress` (record `number` of `count`, its 16 name bytes),
// either of which may be null.
struct condense_hooks {
  void (*report)(int message);
  void (*begin)(void* context);
  void (*progress)(int32_t number, int32_t count, const uint8_t* name, void* context);
  void* context;
};

// 0 when the condensed file has replaced the old one and is open; -1 after
// a message (the refusals above, or a failed copy: the old file stays), or
// when the new file could not be opened again (reported by the memo file).
int condense_memo_file_with(const condense_hooks* hooks);

// Build the temporary file's path from `memo.path`: the part up to and
// including the last '/', '\' or ':' (nothing when there is none), then
// condense_temporary_name.  0, or -1 when it does not fit `size` bytes
// (out is then empty).
int condense_temporary_path(const char* memo_path, char* out, size_t size);
