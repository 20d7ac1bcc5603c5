// The group commit of records added to the open memo file.  Adding a record
// is two steps: first everything the record needs, written where nothing
// names it yet (its content blocks, a new directory block, the entry with
// its first name byte still zero, the header covering the new blocks);
// then, once those are on the disk, the few bytes that make it part of the
// file (the entry's first name byte, the link to a new directory block, a
// new directory_head).  A group holds the second step of many records, so
// that one sync covers the first step of all of them and one more the
// second: a fixed number of syncs per group, not per record.
//
// Until its group is committed a record is in the in-memory directory but
// not yet in the file: anything that reads entries from the file (a search
// for its name, a read of its entry, a load of the directory, a deletion)
// commits the group first.
#pragma once

#include <cstdint>

#include "memo/memo_result.h"

// Records one group holds at most; the next one commits it first.
inline constexpr int memo_commit_group_records = 2048;

// The pending second step of one added record of `fd`: `value` at byte
// `position` (the entry's first name byte), the entry being at
// `entry_position`, its name folded as names are compared (16 bytes).
void memo_commit_add_entry(int fd, int32_t entry_position, uint8_t value, const uint8_t* folded_name);

// The pending link of directory block `block` to `next` (a directory
// block made for the group).
void memo_commit_add_link(int32_t block, int32_t next);

// The file's first directory block was made for the group: `head` goes
// into the header image `header` (128 bytes) and the header is written in
// the second step.  Until then the image keeps its directory_head of -1,
// so that no header written by a first step names a block that may not be
// on the disk yet.
void memo_commit_set_directory_head(uint8_t* header, int32_t head);

// Records waiting in the group (0 when nothing is pending).
int32_t memo_commit_count();

// The group is full: the next record needs a commit first.
bool memo_commit_full();

// A record of that folded name, or an entry at that position, waits in
// the group.
bool memo_commit_holds_name(const uint8_t* folded_name);
bool memo_commit_holds_entry(int32_t entry_position);

// Commit the group: sync the file (every first step), write every second
// step, sync again.  Done at once when nothing is pending.  Fails with
// message_disk_error when a sync or a write fails: the records of the
// group may then be in the file or not, and the caller's in-memory
// directory must be loaded again.
memo_result memo_commit_flush();

// Forget the group without writing it (the file is gone).
void memo_commit_drop();
