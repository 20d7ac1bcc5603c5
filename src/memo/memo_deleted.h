// Deleted records of the open memo file, found again on its free chain.
//
// A deletion (and the replacement of a record by an import) pushes the
// record's whole chain on the front of the free chain: its last block's
// link becomes the old free_head, free_head its first block.  Nothing
// ever takes blocks from the free chain, so until a condense the free
// chain holds every deleted chain, newest deletion first.
//
// Split rule: the free chain is walked from free_head (bounded: every
// block at most once, only blocks inside the file) and cut after every
// block whose link does not go to the very next block (its position +
// 2048): a link back, a skip forward or -1 ends one deleted record, and
// the block it names starts the next.  This is exact for chains that lie
// in one run of consecutive blocks, which every record this program (and
// the program it follows) writes is, since blocks are only ever appended.
// Its limits: a record whose chain was not one run (a file made by
// another writer) splits into several deleted records, and two records
// pushed one after the other whose runs happen to follow each other in
// the file (the older one lying just after the newer one) join into one.
// A walk stopped by a damaged link (a loop, a link out of the file, a
// block that cannot be read) ends the last record there and adds
// message_disk_error to the result.
//
// Numbers: 1 is the newest deletion, counting along the free chain.
#pragma once

#include <cstdint>

#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "memo/memo_result.h"

// One deleted record as the split rule finds it.
struct memo_deleted_record {
  int32_t number;         // 1 = newest deletion
  int32_t first_block;    // its first block on the free chain
  int32_t last_block;     // its last block
  int32_t blocks;         // blocks it spans (first_block .. last_block)
  int32_t lines;          // lines its blocks hold
  int64_t bytes;          // bytes of text of those lines (line ends not counted)
  int32_t first_line_length;
  uint8_t first_line[memo_max_line_text + 2];   // its first line, zero-terminated ("" when it has none)
};

// Called for each deleted record, newest first; `record` is valid during
// the call.  Give memo_read_go_on to go on, anything else to stop.  The
// callback must not call memo functions.
using memo_deleted_callback = int (*)(const memo_deleted_record* record, void* context);

// Give every deleted record of the open memo file to `callback`, newest
// first.  The result's value is the number of records given.  Done with
// message_disk_error when the walk of the free chain stopped at a damaged
// link (the records before were given).
memo_result memo_deleted_list(memo_deleted_callback callback, void* context);

// Deleted record `number` (1 = newest) into *record.  Fails with
// message_record_not_found when the free chain holds fewer records.
memo_result memo_deleted_find(int32_t number, memo_deleted_record* record);

// The lines of deleted record `number`, as memo_read_lines gives those of
// a record (the callback's rules are the same).  The result's value is 0
// when every line was given, 1 when the callback stopped.  Fails with
// message_record_not_found (no such record) or message_disk_error.
memo_result memo_deleted_read_lines(int32_t number, memo_line_callback callback, void* context);

// Copy deleted record `number` into a new record `name` (16 space-filled
// bytes and a zero) with `remark` (44 space-filled bytes and a zero), as
// an import adds a new record (memo_save_record_fed, under its crash
// order).  The deleted chain stays on the free chain, and nothing is taken
// from the free chain: the new record's blocks are appended, so nothing
// else in the file changes.  The result is memo_save_record_fed's.  Fails, with nothing written:
//  - message_record_existing when a record of that name (a-z folded to
//    A-Z) is in the file: restore refuses to replace a record;
//  - message_record_not_found when there is no deleted record `number`;
//  - message_disk_error when the directory or the free chain cannot be
//    read.
// The save's own failures are given as memo_save_record_fed gives them.
memo_result memo_deleted_restore(int32_t number, const uint8_t* name, const uint8_t* remark);

// The lines of one content block (offset 4 up to offset 2048 or a 0x1A
// byte where a line would start; a last line without its zero ends at the
// block end), given to `callback` as memo_read_lines gives them.  Gives
// memo_read_go_on when the block's lines were all given or the callback
// asked for the next block, else what the callback gave.
int memo_deleted_block_lines(const uint8_t* block, memo_line_callback callback, void* context);
