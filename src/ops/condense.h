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
// The file replaced is the one memo.path leads to: through a symbolic link
// (or a chain of them) the new file takes the place of the file at its
// end, in that file's directory, and the links stay as they are.  memo.path
// stays the name the user gave.  A file of more than one name (hard links)
// is refused: the rename would leave the other names with the old file,
// and writing the condensed records over the file itself could leave it
// neither old nor new after a power cut.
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
//  - the file to replace cannot be found (see condense_find_place: a link
//    that leads to no file or round in a loop, a name that no longer leads
//    to the open file, such as a relative path after the current directory
//    moved), or the file has more than one name (hard link):
//    message_cannot_open;
//  - no free name for the temporary file (a file already named "$QJ7MEMO.#%$"
//    makes the condense take that name with a random suffix):
//    message_cannot_open;
//  - the temporary name no longer names the file written, or the file to
//    replace is no longer the open file of one name, just before the
//    rename: message_cannot_open or message_disk_error, the memo file
//    untouched.
// Every message is shown in an error box once the work is over.  The
// one-line progress box stays on the screen; the menu restores it.
void condense_memo_file();

// Condense without a screen: what condense_memo_file does, its progress
// told to `begin` (the copying begins) and `progress` (record `number` of
// `count`, its 16 name bytes), either of which may be null.
// `tick` is called from inside the copy (after every run of blocks, also
// in the middle of a long record), for a progress line that must not stop.
struct condense_hooks {
  void (*begin)(void* context);
  void (*progress)(int32_t number, int32_t count, const uint8_t* name, void* context);
  void (*tick)(void* context);
  void* context;
};

// Done when the condensed file has replaced the old one and is open (the
// result may still carry messages: the folder's sync, or a new file's
// directory loaded only in part).  Failed after one of the refusals above,
// a failed copy (the old file stays), or when the new file could not be
// opened again.  The caller tells the messages.
memo_result condense_memo_file_with(const condense_hooks* hooks);

// Links followed at the most on the way to the file to replace; a chain
// longer than this counts as a loop.
inline constexpr int condense_link_levels = 40;

// Room for the path of the file to replace, with its NUL.
inline constexpr size_t condense_place_size = 4096;

// Why the file a condense would replace cannot be had.
enum condense_place_problem : int {
  condense_place_found = 0,
  condense_place_too_long,    // a link leads to a path longer than condense_place_size - 1
  condense_place_dangling,    // a link leads to no file
  condense_place_loop,        // the links lead round (more than condense_link_levels of them)
  condense_place_not_open,    // the name does not lead to the open memo file (or cannot be read)
  condense_place_hard_links,  // the file has more than one name: a rename would give the new file only one
};

// The file a condense replaces.
struct condense_place {
  char target[condense_place_size];   // its own name: `memo_path` with every link followed
  int links;                          // links followed to reach it
  int problem;                        // a condense_place_problem
  int64_t names;                      // its hard links (with condense_place_hard_links)
};

// Follow `memo_path` through every symbolic link (a relative link from the
// directory of the link itself) to the name of the file it leads to, and
// see that this name is the file open as `fd` (same device and inode) and
// that the file has no other name.  0, or -1 with out->problem set
// (out->target then holds the name reached last).
int condense_find_place(const char* memo_path, int fd, condense_place* out);

// Why `place` was refused, in words for the command line ("has 2 hard
// links; condense would split them"), into `out` (cut to `size`).
void condense_place_reason(const condense_place* place, char* out, size_t size);

// Build the temporary file's path from `memo_path` (the file to replace,
// condense_place::target): the part up to and including the last '/', '\'
// or ':' (nothing when there is none), then condense_temporary_name.  0, or -1 when it does not fit `size` bytes
// (out is then empty).
int condense_temporary_path(const char* memo_path, char* out, size_t size);
