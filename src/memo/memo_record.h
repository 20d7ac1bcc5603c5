// Records and space of a memo file: finding a record's directory entry,
// free entries, appending blocks, writing and reading content chains,
// deleting records and copying chains for Condense.
//
// Every operation goes through memo.block_buffer (its contents do not
// survive a call) and works on the open memo file (memo.fd with
// memo.header) unless it takes a file and a header image.  Operations give
// a memo_result (memo/memo_result.h) for the caller to tell; its failures
// here are message_disk_error (a short read or write, a damaged chain).
//
// Damaged files: every walk of a chain stops at the first block it reaches
// a second time (memo_walk), and a link that is neither -1 nor a block
// position inside file_length ends the walk like a short read.
//
// Crash order: what points is made durable only after what it points to,
// with the syncs between as memo/memo_format.h writes them down; so at a
// power cut as at a kill, every position reachable from the header is -1
// or a block on the disk inside file_length, and every record is whole.
#pragma once

#include <cstdint>

#include "memo/memo_block_run.h"
#include "memo/memo_format.h"
#include "memo/memo_result.h"
#include "memo/memo_walk.h"
#include "platform/file_view.h"

// Cut the open memo file back to file_length when it ends in blocks that
// no chain reaches (memo.tail_unreached), before the first write of an
// operation.  0, or -1 when the cut failed (nothing else changes).
int memo_tidy_tail();

// Position of the directory entry whose name equals `name` (16 space-filled
// bytes and a zero byte) with a-z folded to A-Z (no other byte folded).
// The result's value: the position, 0 when no entry matches.  Fails with
// message_disk_error when a directory block cannot be read or the
// directory chain is damaged.  While the entry index
// is kept (memo_index_find) the search goes through it and reads only the
// entry it gives, to make sure; otherwise it reads the directory chain.
memo_result memo_find_record(const uint8_t* name);

// Position of the first free directory entry of `fd` (header image
// `header`, changed in memory and written to `fd`), making a new directory
// block at the end of the file when every entry is in use; the result's
// value.  Fails with message_disk_error (a block cannot be read or
// written, the chain is damaged, or the new block cannot be appended).  For the open memo file the entry index
// gives the first free entry (read to make sure) or tells that there is
// none, and a new block is counted in memo.space_used and the index; for
// another file (Condense's new one) the search starts at the block of the
// entry it gave last, as such a file's entries are only ever filled.
memo_result memo_find_free_entry(int fd, uint8_t* header);

// Write the 2048 bytes of memo.block_buffer as a new block at the end of
// `fd`: at max(file_length, file size rounded up to a block boundary), so
// no byte already in the file is overwritten.  A block written short (or
// not at all) is undone: the file is cut back to its length before.  file_length in `header`
// (memory only) becomes that position + 2048.  Gives the position, or -1
// without a message when the block cannot be written whole or would reach
// past what a signed 32-bit position can address.
int32_t memo_append_block(int fd, uint8_t* header);

// ---------------------------------------------------------------------------
// Runs of blocks.  Blocks appended to a file one after another are
// gathered in a buffer of memo_run_blocks blocks and written with one
// write per run; chains are read in runs the same way.

inline constexpr int memo_run_blocks = 256;

// Blocks appended at the end of `fd`: the first at max(file_length, the
// file's size rounded up to a block boundary), each next one 2048 bytes on.
// The caller fills each block (links included) in the buffer.  A run that
// cannot be written whole is undone (the file is cut back to its length
// before the run) and the writer fails from then on.  file_length in the
// header image (memory only) covers every run written; writing the header
// is the caller's.
struct memo_run_writer {
  int fd;
  uint8_t* header;
  uint8_t* buffer;
  int32_t capacity;      // blocks the buffer holds
  int32_t count;         // blocks in the buffer
  int64_t run_first;     // position of the buffer's first block
  int64_t size_before;   // the file's size before the run in the buffer
  bool failed;
  // Called after each run is written (null: nothing), so that long work
  // can keep a progress line going.
  void (*tick)(void* context);
  void* tick_context;
};

// False when the file's size cannot be had (the writer has failed).
bool memo_run_begin(memo_run_writer* w, int fd, uint8_t* header);

// Where the next block added will go.
int64_t memo_run_next_position(const memo_run_writer* w);

// The next block: 2048 bytes in the buffer (contents undefined) for the
// caller to fill before the next call, its position in *position.  The run
// before is written first when the buffer is full.  The buffer may move:
// a block given before is not to be touched after this call.  nullptr when the file
// cannot grow by a block (a signed 32-bit position) or a run could not be
// written.
uint8_t* memo_run_add(memo_run_writer* w, int32_t* position);

// Write the blocks in the buffer.  False when they could not be written
// whole (undone) or the writer had failed before.
bool memo_run_flush(memo_run_writer* w);

// Let the buffer go (blocks not flushed are dropped).
void memo_run_end(memo_run_writer* w);

// A run writer that lets its buffer go when it goes out of scope (blocks
// not flushed are dropped); begun by the owner with memo_run_begin.
struct memo_run_guard {
  memo_run_writer run{};
  memo_run_guard() = default;
  ~memo_run_guard() { memo_run_end(&run); }
  memo_run_guard(const memo_run_guard&) = delete;
  memo_run_guard& operator=(const memo_run_guard&) = delete;
};

// A content chain of the open memo file written as its lines come: the
// lines packed into blocks exactly as memo_write_content packs a line
// list, the blocks gathered in runs with their links set, the header
// written once at the end.  Until memo_content_end the chain is named by
// nothing, so an interrupted write leaves only blocks on no chain.
struct memo_content_writer {
  memo_run_writer run;
  int32_t first;          // the chain's first block, or -1
  int32_t on_disk_last;   // last block of the runs written so far, or -1
  uint8_t* block;         // the block being filled, in the run buffer
  int32_t block_position;
  int offset;             // where its next line goes
  bool write_failed;      // a block could not be appended or written
  bool cut;               // the lines stopped coming (memo_content_cut)
  bool ended;             // a line too long for any block ended the content
  bool abandoned;         // the lines must not be stored at all (memo_content_abandon)
  bool full;              // the file reached the largest size a position can address
};

void memo_content_begin(memo_content_writer* w);

// One line of `length` bytes (its zero is added).  False once the content
// has ended (a line of 2044 bytes or more with its zero ends it silently,
// as in memo_write_content) or a block could not be appended: the line
// and every later one are not stored.
bool memo_content_line(memo_content_writer* w, const uint8_t* text, int length);

// The lines stopped coming before their end (the chain so far is kept,
// and counts as not complete; no message).
void memo_content_cut(memo_content_writer* w);

// The lines must not be stored (a text refused half way: a line too long,
// a character with no code): the save that feeds them keeps nothing, as
// after a failed write, and fails without a message of its own.
void memo_content_abandon(memo_content_writer* w);

// Write what is left and the header.  The result's value is the first
// block; the last goes to *last; *complete is false when a write failed or
// the lines were cut.  When a run cannot be written, the chain ends with
// the runs before it (done, with message_disk_error); fails (with
// message_disk_error) when not even the first block is on the disk, or the
// header cannot be written.
memo_result memo_content_end(memo_content_writer* w, int32_t* last, bool* complete);

// Called by memo_save_record_fed to give the record's lines to `writer`
// with memo_content_line (and memo_content_cut when they stop short).
using memo_line_feed = void (*)(memo_content_writer* writer, void* context);

// Write the lines of `lines` (a line list: zero-terminated entries with
// their zero) as a new content chain at the end of the open memo file.
// The result's value is the first block; the last goes to *last.  Always at least
// one block (an empty list gives one block of link -1 and 0x1A filler).
// A line of 2044 bytes or more with its zero ends the content silently:
// it and the lines after it are not stored.  When a block or link cannot
// be written after the first block, the content ends early (done, with
// message_disk_error) and the chain written so far is given.  Fails with
// message_disk_error when not even the first block can be written.  The blocks go in runs (see
// memo_content_writer) and the header is written once after them, so the
// chain is covered by the file_length on disk when this returns.
memo_result memo_write_content(int16_t lines, int32_t* last);

// Place lines first_line.. of `lines` into memo.block_buffer (link -1,
// 0x1A filler) and write the block at `block_position`.  Gives the number
// of lines placed (0 when the next line does not fit an empty block), or
// -1 without a message when a line cannot be fetched or the block cannot
// be written whole.
int memo_pack_block(int16_t lines, int32_t first_line, int32_t block_position);

// Delete the record whose directory entry is at `entry_position`: the entry
// is cleared (68 zero bytes), then the content chain is pushed on the front
// of the free chain and the header written; all flushed to the disk.  A
// short read of the entry fails with message_disk_error and changes
// nothing; so does a failed clear, which leaves the chain where it was.  A
// damaged chain (bad link, loop, last_block not at its end) leaves its
// blocks on no chain (Condense drops them): done, with message_disk_error.
// Once the entry is cleared the in-memory directory follows
// (memo_directory_remove) when it is current; otherwise it is marked stale
// for the caller's reload.  Done when the entry was cleared (*deleted,
// when not null, then holds what it named).
memo_result memo_delete_entry(int32_t entry_position, memo_entry* deleted = nullptr);

// Push the chain first..last (last's link must be -1) on the front of the
// free chain of the open file: last's link becomes the old free_head, then
// free_head = first and the header is written and flushed.  On a short
// read or write, or when first/last are not block positions: fails with
// message_disk_error, the header image left as it was.
memo_result memo_free_chain(int32_t first, int32_t last);

// Copy the content chain that starts at `first` in the open memo file into
// `target` (header image `target_header`, its file_length kept and written),
// block for block, at the end of the target.  The result's value is the
// first block of the copy; its last goes to *last.  Fails with
// message_disk_error (a source block cannot be read, the source chain is
// damaged, or a target block, link or header cannot be written): the copy
// is then incomplete and must not be used.
memo_result memo_copy_chain(int target, uint8_t* target_header, int32_t first, int32_t* last);

// memo_copy_chain through a run writer on the target: the copy's blocks go
// into `w` one after another, each linked to the next in the buffer.  Each
// source block is read straight into its place in the buffer, and while a
// chain goes on block after block the blocks after it come in the same
// read (one read per stretch of consecutive blocks, growing up to the
// buffer's room).  Nothing is flushed.  The result's value is the copy's
// first block.  Fails with message_disk_error (a source block cannot be
// read, the chain is damaged, or the target cannot take the blocks).  `limit`: memo_walk_limit of the
// open file, asked once for many chains.  `view`: the open memo file seen
// through platform/file_view.h, each source block then copied out of it
// (no read ahead); nullptr to read through file_io.
memo_result memo_copy_chain_run(memo_run_writer* w, int32_t limit, const file_view* view, int32_t first,
                                int32_t* last);

// Add a record to the open memo file, as the import does it:
//  - existing_entry 0: a new record; it takes the first free directory
//    entry (memo_find_free_entry);
//  - existing_entry > 0: the entry memo_find_record gave for this name,
//    after the user agreed to replace it (message_record_existing, asked
//    by the caller).  The new content is written and named by the entry first;
//    only then is the old content freed, so the old record stays whole
//    until the new one is.  When the new content cannot be written whole
//    (a block or link write fails), the old record stays as it was, and
//    the file is cut back to its length before the content (the header
//    first gives the blocks up).
// Then the content (memo_write_content), the header, the 68-byte entry
// (first, last, name, remark), the old chain freed, a flush, and the
// in-memory directory brought up to date: by memo_directory_remove and
// memo_directory_add while it is current, else by memo_load_directory
// (also after a failure that may have changed an entry).
// name: 16 space-filled bytes; remark: 44 space-filled bytes (see
// memo_pad_field).  Done when the entry was written (the content may have
// been cut short, see memo_write_content); failed when nothing was saved (a replaced record is still the
// old one).  Either way the result carries every failure met on the way.
memo_result memo_save_record(const uint8_t* name, const uint8_t* remark, int16_t lines, int32_t existing_entry);

// memo_save_record with the lines given by `feed` as they are written,
// without a line list.  flags memo_save_no_flush: the file is not flushed
// at the end (a batch flushes once after its last record; the writes keep
// their order: blocks, header, entry).
inline constexpr int memo_save_no_flush = 1;
memo_result memo_save_record_fed(const uint8_t* name, const uint8_t* remark, int32_t existing_entry,
                                 memo_line_feed feed, void* context, int flags);

// Read the directory entry at `entry_position` (a result of
// memo_find_record).  Fails with message_disk_error.
memo_result memo_read_entry(int32_t entry_position, memo_entry* entry);

// Called for each line of a record, in order.  `line` is a zero-terminated
// copy (at most 2043 bytes of text, 2044 for the last line of a damaged
// block that lacks its zero; valid during the call), `length` its length
// without the zero, `first_in_block` 1 for the first line of a
// content block (the export's '#' rule looks at it), else 0.  Give
// memo_read_go_on (0) to go on, memo_read_next_block (2) to skip the rest of
// this block and go on with the next one (the export does so after a short
// write), anything else (memo_read_stop) to stop reading.  The callback must
// not call memo functions or use memo.block_buffer.
using memo_line_callback = int (*)(const uint8_t* line, int length, int first_in_block, void* context);
inline constexpr int memo_read_go_on = 0;
inline constexpr int memo_read_stop = 1;
inline constexpr int memo_read_next_block = 2;

// Read the lines of the record whose content chain starts at `first_block`
// (from its entry or its directory image).  Each block is read whole; its
// lines are taken from offset 4 up to offset 2048 or a 0x1A byte where a
// line would start (a damaged last line without its zero ends at the block
// end).  The result's value is 0 when the chain was read to its end, 1
// when the callback stopped it; fails with message_disk_error when a block
// cannot be read or the chain is damaged (the lines before were
// delivered).
memo_result memo_read_lines(int32_t first_block, memo_line_callback callback, void* context);

