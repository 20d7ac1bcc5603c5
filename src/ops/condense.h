// " Condense MemoFile ": write the records in use into a new memo file,
// one after another and without the space of deleted records, and put it in
// the place of the open memo file under the same path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memo/memo_result.h"

// The temporary file, in the directory of the memo file.
inline constexpr char condense_temporary_name[] = "$QJ7MEMO.#%$";

// The menu entry.  Runs only while a memo file is open.
//
// The copy itself, and the layout of the new file, are the memo layer's
// (memo/memo_condense.h).  The header is fresh: today's date, free_head -1.
//
// The old file is never lost: the new one is written whole and flushed,
// then renamed over the old path in one step, and then opened (and locked)
// as the memo file.  When anything fails before the rename the old file
// stays open and unchanged and the temporary file is removed again.
// Refused, with nothing written:
//  - no directory list (the file never held a record): message_no_record
//    (message_no_list_memory when the last load could not build its list);
//  - the in-memory directory does not name every entry in use on the disk
//    (it was loaded only in part), or the directory chain cannot be read
//    whole: message_disk_error;
//  - memo.path no longer names the open file (a relative path after the
//    current directory moved): message_cannot_open;
//  - no free name for the temporary file (a file already named "$QJ7MEMO.#%$"
//    makes the condense take that name with a random suffix):
//    message_cannot_open;
//  - the temporary name no longer names the file written, just before the
//    rename: message_cannot_open or message_disk_error, the memo file
//    untouched.
// Every message is shown in an error box once the work is over.  The
// one-line progress box stays on the screen; the menu restores it.
void condense_memo_file();

// Condense without a screen: what condense_memo_file does, its progress
// told to `begin` (the copying begins) and `progress` (record `number` of
// `count`, its 16 name bytes), either of which may be null.
struct condense_hooks {
  void (*begin)(void* context);
  void (*progress)(int32_t number, int32_t count, const uint8_t* name, void* context);
  void* context;
};

// Done when the condensed file has replaced the old one and is open (the
// result may still carry messages: the folder's sync, or a new file's
// directory loaded only in part).  Failed after one of the refusals above,
// a failed copy (the old file stays), or when the new file could not be
// opened again.  The caller tells the messages.
memo_result condense_memo_file_with(const condense_hooks* hooks);

// Build the temporary file's path from `memo.path`: the part up to and
// including the last '/', '\' or ':' (nothing when there is none), then
// condense_temporary_name.  0, or -1 when it does not fit `size` bytes
// (out is then empty).
int condense_temporary_path(const char* memo_path, char* out, size_t size);
