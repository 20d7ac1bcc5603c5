// The one open memo file: its state, opening and creating, and the sorted
// in-memory directory.  Layout of the file: memo/memo_format.h.
//
// Every function here reads and writes through `file_io` and the single
// block buffer memo.block_buffer; none of them keeps that buffer's
// contents across calls.  Operations give a memo_result (memo/memo_result.h)
// whose messages the caller tells: message_not_memo_file,
// message_no_list_memory (list store failure), message_run_short (no
// memory), message_cannot_open, message_disk_error (short read or write).
#pragma once

#include <cstdint>

#include "memo/memo_format.h"
#include "memo/memo_result.h"

inline constexpr int memo_path_size = 101;   // every name an input field holds, with its NUL
inline constexpr int memo_path_capacity = 4096;   // memo.path: any path the system takes (PATH_MAX), with its NUL

// Bytes of one record of the name index and of the free entries (see
// memo_index_find).
inline constexpr int memo_index_record_size = 20;

// What the in-memory directory (directory_list, space_used, name_index)
// is to the open file.  The invariants of each state hold whenever no call
// of this layer is running (memo_directory_state_holds checks them):
//   D0 (every state) name_index is -1 unless memo_directory_indexed;
//      space_counted is -1 (not counted yet) or space_used is
//      space_counted capped at INT32_MAX.
enum memo_directory_state : int8_t {
  // D1 Nothing loaded since the memo layer started or the file was closed:
  //    directory_list -1, space_used 0.
  memo_directory_unloaded = 0,
  // D2 The last load could not build its list (the list store failed):
  //    the list held, if any, is the one from before.  Every change
  //    reloads instead of following.
  memo_directory_failed = 1,
  // D3 The list may not be what a load would build now: the last load
  //    stopped at a damaged or unreadable directory chain (the list holds
  //    the entries read before it), or the file changed in a way the list
  //    could not follow.  Every change reloads instead of following.
  memo_directory_stale = 2,
  // D4 The list and the space are exactly what memo_load_directory would
  //    build from the file now (in the order directory_sort_order): the
  //    last load walked the whole directory chain and every change since
  //    went through memo_directory_add / memo_directory_remove.  The entry
  //    index is not kept until the next load (the directory chain does not
  //    run forward, or keeping it failed).
  memo_directory_current = 3,
  // D5 As D4, and the entry index is built from the file when first
  //    needed.
  memo_directory_index_due = 4,
  // D6 As D4, and name_index holds every entry of the directory chain by
  //    its folded name (memo_index_find); directory_last_block is the
  //    chain's last block.
  memo_directory_indexed = 5,
};

struct memo_file_state {
  int fd = -1;                           // the open memo file (read-write, locked), or -1
  char* path = nullptr;                  // path as given, memo_path_capacity bytes, allocated at the first open
  uint8_t* block_buffer = nullptr;       // the one 2048-byte block buffer, allocated at the first open
  uint8_t header[128] = {};              // header image of the open file
  int16_t directory_list = -1;           // sorted directory images, or -1
  int32_t space_used = 0;                // bytes of directory and live content chains
  int16_t sort_descending = 0;           // 0 ascending
  int16_t directory_sort_order = 0;      // sort_descending when the directory was built
  // What the in-memory directory is to the file (memo_directory_state).
  int8_t directory_state = 0;
  // The entries of the directory chain, for finding names and free
  // entries without reading the directory blocks (a list of the list
  // store; see memo_index_find): -1 unless memo_directory_indexed.
  int16_t name_index = -1;
  int32_t directory_last_block = -1;     // the last block of the directory chain, while indexed
  // Records a sorted run of the load gathers in memory (tests make it
  // small to have many runs merged).
  int32_t load_run_records = 32768;
  // The file ends in bytes past file_length that no head, link or entry
  // names, whatever they hold: what an append stopped before its header
  // write leaves.  A fact of the file, not of the directory: found on
  // open, cut off at the next write (the file is locked).
  bool tail_unreached = false;
  // memo.space_used before it is capped at INT32_MAX; -1 while the load
  // has left the records' chains to be counted when first asked for.
  int64_t space_counted = 0;
  // Opened by memo_open_for with memo_use_reader: read only, under a
  // shared lock of its contents for as long as it is open; nothing may be
  // written through memo.fd.
  bool reader = false;
  // memo_change_guard's that stand now (the first takes the exclusive
  // lock of the contents, the last lets it go).
  int16_t change_depth = 0;
};

extern memo_file_state memo;

// ---------------------------------------------------------------------------
// Opening and creating.

// Close the open memo file (its lock goes with it), release its directory
// list and its buffers, and put `memo` back to its initial state.  Safe
// when nothing is open; the list store must still run when a directory
// list is held.
void memo_close();

// memo_close, and the reporting hook disconnected: the memo layer as at
// program start.  For tests, between one and the next.
void memo_reset();

// What memo_create made of the name: the result's value.
inline constexpr int32_t memo_create_made = 0;    // the new file stands under the name
inline constexpr int32_t memo_create_found = 1;   // another file had the name first: nothing made

// memo_create's flag: a regular file under the name (the name itself, not
// a link) that is shorter than a header, 0 to 127 bytes, is no memo file
// anyone made (what a creation killed half way by an older version
// leaves): it is replaced by the new file.
inline constexpr int memo_create_take_short = 1;

// Make a new memo file `path` holding a fresh 128-byte header (tag,
// file_length 128, free_head -1, directory_head -1, today's date, 8 zero
// bytes, 4 16 44 68 30, 84 x 0x1A), without ever emptying or replacing a
// file that has the name: the file is created under a temporary name in
// the same folder (".NAME.new" and 8 hex digits, an exclusive create that
// follows no link, rw-rw-rw- less umask, held locked and named to the
// leftover files until it is placed), its header written and flushed, then
// given the name in one step only while no file has it
// (file_io.rename_no_replace), and the folder flushed.  With
// memo_create_take_short, a file of 0..127 bytes under the name is
// replaced in one step that checks it is still that file and that short
// (file_io.rename_over).  Does not open it as the memo file.
// Done with memo_create_made, or with memo_create_found when a file had
// the name (another creator came first, or it is not short enough to
// replace): nothing is made then, no message.  Fails with
// message_cannot_open (the temporary file cannot be created, or the
// rename fails) or message_disk_error (the header is not written, or the
// folder cannot be flushed after the rename: the file then stands under
// its name).  No temporary file is left behind by a failure.
memo_result memo_create(const char* path, int flags = 0);

// Fill `header` (128 bytes) with the header of a new, empty file: tag,
// file_length 128, free_head -1, directory_head -1, today's date, 8 zero
// bytes, 4 16 44 68 30, 84 x 0x1A.
void memo_fresh_header(uint8_t* header);

// Write a fresh 128-byte header (as memo_create does) into `header` and at
// offset 0 of the file open as `fd`, flushed to the disk.  Fails with
// message_disk_error.  For a file created and held by its descriptor.
memo_result memo_write_new_header(int fd, uint8_t* header);

// Make `path` the open memo file and load its directory.  Fails:
//  - buffers cannot be allocated: message_run_short; the previous file
//    stays open;
//  - cannot be opened for reading and writing: message_cannot_open
//    (message_not_memo_file when the name is a directory, FIFO or device);
//    the previous file stays open;
//  - another running copy holds the file (lock refused):
//    message_cannot_open; the previous file stays open;
//  - the lock is taken on the descriptor, and then the path must still name
//    that file (device and inode): a file put in its place between the open
//    and the lock (a condense renames its new file over the path) is let go
//    and the name opened again; after 8 opens that each lost the name this
//    way, message_cannot_open; the previous file stays open;
//  - header shorter than 128 bytes: message_disk_error; no memo file open;
//  - wrong tag: message_not_memo_file; no memo file open.
// "No memo file open" means memo.fd -1 while memo.path and
// memo.directory_list still describe the previous file.  On success the
// previous file is closed (and its lock released); the directory is loaded
// with memo_load_directory, whose messages the result carries (the file is
// open all the same: memo_ok).
memo_result memo_open(const char* path);

// The ways memo_open_for opens a file.
enum memo_open_use : int {
  memo_use_writer = 0,   // as memo_open: read-write, the one writer
  memo_use_reader = 1,   // read only, one reader among any
};

// memo_open, as `use` tells, and with `wait_seconds` for a writer: how
// long to wait for another writer to let the file go (0: not at all, as
// memo_open; file_lock_wait_forever: as long as it takes).
//
// The locking rule (docs/files.md): a writer holds the exclusive lock of
// file_io.lock for as long as it has the file open, so that there is one
// writer at a time, and takes the exclusive lock of the contents
// (file_io.lock_contents) around each change (memo_change_guard), waiting
// for readers to finish.  A reader takes no writer's lock: it opens the
// file read only and holds the shared lock of the contents for as long as
// it has the file open, waiting first for a change in progress to end.
// So a reader runs beside the full-screen program, sees the file between
// changes only, and a change never starts while a reader reads.
//
// For memo_use_reader the file must be readable only: every failure is
// as memo_open's (the lock of a reader is not refused, it waits), and the
// previous file is closed first.
memo_result memo_open_for(const char* path, int use, int wait_seconds = 0);

// True when `path` is held by another writer (the exclusive lock of
// file_io.lock is refused); *holder then is its process id, or -1 when
// that cannot be told.
bool memo_file_in_use(const char* path, long* holder);

// A change of the open memo file in progress: while one stands, readers
// wait (and the change waits for those that read to finish).  Nested
// guards are one change.  Nothing is done when no file is open or the
// file is open for reading.
struct memo_change_guard {
  memo_change_guard();
  ~memo_change_guard();
  memo_change_guard(const memo_change_guard&) = delete;
  memo_change_guard& operator=(const memo_change_guard&) = delete;
  int fd;   // the file the lock was taken on, or -1
};

// memo_open of a file that Condense has just written, with `list` (a list
// of the list store, handed over) holding exactly the images that
// memo_load_directory would build from it: the directory is taken as it
// is instead of being read again.  The file must hold nothing but its
// directory blocks and its records' chains (memo.space_used becomes
// file_length - 128), its directory chain running forward.  When the file
// cannot be opened, locked and its header read at once, or its length is
// not file_length, the list is released and memo_open runs instead (with
// its messages and its result).
memo_result memo_open_condensed(const char* path, int16_t list);

// 1 when `path` is a file starting with "QJ7x"; 0 when it exists but is not
// a memo file (shorter than 4 bytes, another start, or a directory, FIFO or
// device - refused without being opened); -1 when it cannot be opened for
// reading.  No message.
int memo_check_tag(const char* path);

// 0 when `path` can be opened for reading (the handle is closed at once),
// -1 otherwise.  No message.
int file_can_be_opened(const char* path);

// Write the 128-byte header image at offset 0 of `fd` and flush the file to
// the disk.  Fails with message_disk_error when the header could not be
// written whole or the flush failed.  Used for the open file with
// memo.header and by Condense with its new file's header.
memo_result memo_write_header(int fd, const uint8_t* header);

// Flush everything written to the open memo file to the disk.  Fails with
// message_disk_error.  The write paths of this module already flush before
// they return (memo_write_header, memo_save_record, memo_delete_entry,
// memo_free_chain, memo_create); callers need this only after writing to
// memo.fd themselves.
memo_result memo_flush();

// True when `path` must never be emptied and written over: it is the open
// memo file itself (by identity, whatever name or link reaches it) or a
// file another running copy holds locked.
bool memo_file_is_protected(const char* path);

// Today's date as "%04d/%02d/%02d" (10 characters and a zero byte) into a
// buffer of at least 11 bytes.
void memo_date_text(char* buffer);

// ---------------------------------------------------------------------------
// The in-memory directory.

// Rebuild memo.directory_list, memo.space_used and directory_sort_order
// from the open file; the old list is released once the new one is built.
// Fails when the file has no directory block (list -1, space 0, no
// message; the directory is current all the same), with
// message_no_list_memory (list store failure: the old list, if any, stays
// as it was, memo_directory_failed) or with message_disk_error (a
// directory block cannot be read whole, or the directory chain is damaged:
// the list keeps the entries read so far, memo_directory_stale).
// Entries whose first name byte is zero are skipped.
//
// One pass in file order: the directory blocks are read one by one, each
// record's chain is counted through a block-run reader (memo_block_run.h)
// that reads the file in large windows — only when the file holds bytes
// past file_length; otherwise the chains are counted when the space is
// first asked for (memo_space_in_use) — and the images are sorted in
// bounded runs kept in the list store and merged into the new list
// (memo_run_sort.h); what the pass sees of blocks past file_length serves
// the tail check at open.  The entry index is built later, when first
// needed (memo_index_find).
memo_result memo_load_directory();

// 2048 x the number of blocks in the chain starting at `first` in the open
// file (counted afresh); 0 for -1.  Stops silently at a short read, at a link that is not a
// block position inside file_length, and at the first block it reaches a
// second time (so a looping chain counts each of its blocks once).
int32_t memo_chain_bytes(int32_t first);

// memo.space_used of the open file: 2048 x (directory blocks + the blocks
// of every record's chain), each chain counted as memo_chain_bytes counts
// it.  Counted here the first time it is asked for after a load that left
// it (the walks end where the load's ended, silently), kept current by the
// directory changes after that.
int32_t memo_space_in_use();

// Insert the 66-byte directory image into `list` at its sorted place (key:
// bytes 4..47, then the rest of the image as memo_directory_add tells;
// direction from memo.sort_descending).  Gives the result of list_insert
// (0, or -1 with list_status set).
int memo_directory_insert(int16_t list, uint8_t* image);

// Keeping the in-memory directory current without a reload.  Each gives
// memo.directory_list, memo.space_used and directory_sort_order exactly as
// memo_load_directory would build them from the file at that moment, given
// that the file changed only as described:
//
// memo_directory_add: the 68-byte entry at `entry_position` (a free entry
// before, or one memo_directory_remove was told of) now names the record
// `first_block`, `name` (16 bytes), `remark` (44 bytes), whose content
// chain has `blocks` blocks.  A directory block that memo_find_free_entry
// made for it has already been counted there.
// memo_directory_remove: the entry at `entry_position` that named that
// record was cleared (or now names another record, told next by
// memo_directory_add).  `blocks` is the count the record was added or
// loaded with (memo_chain_bytes / 2048 of its chain before it was freed).
//
// Both keep the name index and the free entries of memo_record.h's
// finding functions current too.  When the in-memory directory is not
// current (memo_directory_can_follow false: the last load failed or found
// a damaged directory chain, or the sort order changed since), they run
// memo_load_directory instead and give its result.  Fail with
// message_no_list_memory (list store failure; the state becomes
// memo_directory_failed and the next change reloads).
//
// Among images of equal sort key (bytes 4..47: possible only in a file
// whose names are not unique after folding, which this program never
// writes) the directory orders by the rest of the image (remark bytes
// 27..43, then first_block), so that the load and every change give the
// same list; images equal in all 66 bytes cannot be told apart anywhere.
memo_result memo_directory_add(int32_t entry_position, int32_t first_block, const uint8_t* name,
                               const uint8_t* remark, int32_t blocks);
memo_result memo_directory_remove(int32_t entry_position, int32_t first_block, const uint8_t* name,
                                  const uint8_t* remark, int32_t blocks);

// memo_find_free_entry linked a new directory block into the open file's
// chain: memo.space_used counts it, as a load would.
void memo_directory_count_block();

// True when memo_directory_add / memo_directory_remove follow a change
// without a reload: the directory is current (D4 to D6) in today's sort
// order.
bool memo_directory_can_follow();

// The directory is current (D4 to D6 of memo_directory_state), whatever
// the sort order.
bool memo_directory_is_current();

// The last load could not build its list (D2).
bool memo_directory_load_failed();

// The file changed in a way the in-memory directory does not follow: it
// is stale (D3) until the next load, and the entry index goes.
void memo_directory_mark_stale();

// True when the invariants of memo_directory_state hold for `memo` now.
// Checked (by assert) as each operation of this layer that changes the
// directory returns.
bool memo_directory_state_holds();

// The entry index of the open file: every directory entry by its name
// folded as memo_find_record compares names (free entries as the empty
// name), built from the directory blocks when first needed after a load
// and kept by memo_directory_add / memo_directory_remove from then on.  It
// is kept only while the directory chain runs forward through the file
// (each block after the one before, as every chain this program writes)
// and the last load walked it whole; the finding functions of
// memo_record.h use it instead of reading the directory blocks.  Each
// gives -1 when it is not kept (a list store failure also ends keeping it,
// without a message, until the next load).
//
// memo_index_find: the position of the first entry in chain order whose
// name equals `name` (zero-terminated) as memo_find_record compares names;
// 0 when none does.
int32_t memo_index_find(const uint8_t* name);
// memo_index_first_free: the position of the first free entry in chain
// order; 0 when every entry is in use.
int32_t memo_index_first_free();
// memo_index_last_block: the last block of the directory chain (-1 for
// none).
int32_t memo_index_last_block();
// memo_index_new_block: `block`, all 30 entries free, was linked at the
// end of the directory chain.
void memo_index_new_block(int32_t block);
// memo_index_kept: the index is built or will be built when needed.
bool memo_index_kept();
// memo_index_forget: stop using it until the next load.
void memo_index_forget();

// Number of records in the in-memory directory: list_count of
// memo.directory_list, or -1 when there is no list (the file never held a
// record).  Condense tells -1 (no list) from 0 (no record in use).
int32_t memo_record_count();

// Copy directory image `position` (0-based, in directory order) into
// `image` (66 bytes).  0, or -1 when it cannot be fetched (list_status tells
// why; no message).
int memo_directory_image(int32_t position, uint8_t* image);
