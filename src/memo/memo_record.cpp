#include "memo/memo_record.h"

#include "env/message_catalogue.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "memo/memo_block_run.h"
#include "memo/memo_commit.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "memo/memo_walk.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "store/list_store.h"

static int32_t header_file_length(const uint8_t* header) {
  return memo_get_i32(header + memo_header_file_length);
}

// The first block boundary at or above `size` (the header alone is 128).
static int64_t round_up_to_block(int64_t size) {
  if (size <= memo_header_size) return memo_header_size;
  int64_t blocks = (size - memo_header_size + memo_block_size - 1) / memo_block_size;
  return memo_header_size + blocks * memo_block_size;
}

// The header image at offset 0, without a flush and without a message: the
// step that makes file_length on disk cover a block before a link or an
// entry names it.
static bool write_header_raw(int fd, const uint8_t* header) {
  return file_io_pwrite(fd, 0, header, memo_header_size) == memo_header_size;
}

static bool write_link(int fd, int32_t block, int32_t link) {
  uint8_t bytes[memo_link_size];
  memo_put_i32(bytes, link);
  return file_io_pwrite(fd, block, bytes, memo_link_size) == memo_link_size;
}

// Does the chain from `first` end at `last` (whose link is -1), every link
// a block of the open file and no loop on the way?
static bool chain_reaches(int32_t first, int32_t last) {
  memo_walk_guard walk(memo.fd, memo.header);
  bool reached = false;
  for (int32_t position = first; memo_walk_visit(walk.get(), position);) {
    uint8_t link[memo_link_size];
    if (file_io_pread(memo.fd, position, link, memo_link_size) != memo_link_size) break;
    int32_t next = memo_get_i32(link);
    if (next == memo_no_block) {
      reached = position == last;
      break;
    }
    if (position == last) break;   // last_block does not end the chain
    position = next;
  }
  return reached;
}

static uint8_t fold_ascii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// The 16 name bytes folded as names are compared (a name given shorter, up
// to its zero, is filled with zero bytes).
static void fold_name(const uint8_t* name, uint8_t* folded) {
  int i = 0;
  for (; i < memo_name_size && name[i] != 0; ++i) folded[i] = fold_ascii(name[i]);
  for (; i < memo_name_size; ++i) folded[i] = 0;
}

// The 16 name bytes of an entry, read as a string ending at a zero byte or
// after 16 bytes, against `name` (zero-terminated), a-z folded.
static bool name_matches(const uint8_t* entry_name, const uint8_t* name) {
  for (int i = 0; i <= memo_name_size; ++i) {
    uint8_t a = i < memo_name_size ? entry_name[i] : 0;
    uint8_t b = name[i];
    if (fold_ascii(a) != fold_ascii(b)) return false;
    if (a == 0) return true;
  }
  return false;
}

// The entry at `position` of the open file, read alone; false when it
// cannot be read (no message: the caller reads the directory instead).
static bool read_entry_quietly(int32_t position, uint8_t* bytes) {
  return file_io_pread(memo.fd, position, bytes, memo_entry_size) == memo_entry_size;
}

// memo_find_record by reading the directory chain.
static memo_result find_record_in_blocks(const uint8_t* name) {
  uint8_t* block = memo.block_buffer;
  memo_walk_guard walk(memo.fd, memo.header);
  int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
  while (position != memo_no_block) {
    if (!memo_walk_visit(walk.get(), position)) return memo_failure(message_disk_error);
    const long got = file_io_pread(memo.fd, position, block, memo_block_size);
    if (got != memo_block_size) return memo_system_failure(message_disk_error, got);
    for (int j = 0; j < memo_entries_per_block; ++j) {
      int offset = memo_first_entry_offset + memo_entry_size * j;
      if (name_matches(block + offset + memo_entry_name, name)) return memo_done(position + offset);
    }
    position = memo_get_i32(block + memo_block_next);
  }
  return memo_done(0);
}

memo_result memo_find_record(const uint8_t* name) {
  assert(name != nullptr && memo.fd != -1 && memo.block_buffer != nullptr);
  // A record of this name that waits in the group is in the file only
  // once the group is committed.
  if (memo_commit_count() > 0) {
    uint8_t folded[memo_name_size];
    fold_name(name, folded);
    if (memo_commit_holds_name(folded)) {
      const memo_change_guard change;
      const memo_result committed = memo_commit_flush();
      if (!memo_ok(committed)) {
        memo_directory_mark_stale();
        return committed;
      }
    }
  }
  // Through the name index when it is kept; the entry it names is read to
  // make sure, and any doubt sends the search to the directory blocks.
  const int32_t indexed = memo_index_find(name);
  if (indexed == 0) return memo_done(0);
  if (indexed > 0) {
    uint8_t entry[memo_entry_size];
    if (read_entry_quietly(indexed, entry) && name_matches(entry + memo_entry_name, name)) return memo_done(indexed);
    memo_index_forget();
  }
  return find_record_in_blocks(name);
}

// Where the search for a free entry of a file other than the open memo
// file (Condense's new file) may start: the directory block that held the
// entry given last, when the same file and header image ask again with
// the same directory_head.  Entries of such a file are only ever filled,
// never cleared, so every entry before that block is still in use.
struct find_free_resume_state {
  int fd = -1;
  const uint8_t* header = nullptr;
  int32_t directory_head = -1;
  int32_t block = -1;
};

constinit static find_free_resume_state find_free_resume;

// Where a new record's entry goes.
struct entry_plan {
  int32_t position = 0;                   // the entry
  int32_t new_block = memo_no_block;      // a directory block made for it, or -1
  int32_t previous_block = memo_no_block; // the directory block that is to link to new_block (-1: the header)
};

static memo_result plan_new_entry(entry_plan* plan);

memo_result memo_find_free_entry(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr && memo.block_buffer != nullptr);
  const memo_change_guard change;   // readers wait until the file is whole again
  uint8_t* block = memo.block_buffer;
  if (fd == memo.fd && header == memo.header) {
    // The open file: the entry the save path plans, a new directory block
    // linked at once.
    entry_plan plan;
    const memo_result planned = plan_new_entry(&plan);
    if (!memo_ok(planned)) return planned;
    if (plan.new_block != memo_no_block) {
      bool linked;
      if (plan.previous_block == memo_no_block) {
        memo_put_i32(header + memo_header_directory_head, plan.new_block);
        linked = write_header_raw(fd, header);
      } else {
        linked = write_header_raw(fd, header) && write_link(fd, plan.previous_block, plan.new_block);
      }
      if (!linked) {
        const memo_result failed = memo_system_failure(message_disk_error);
        memo_directory_mark_stale();
        return failed;
      }
    }
    return memo_done(plan.position);
  }
  int32_t position = memo_get_i32(header + memo_header_directory_head);
  int32_t last = memo_no_block;
  if (find_free_resume.fd == fd && find_free_resume.header == header &&
      find_free_resume.directory_head == position && position != memo_no_block) {
    position = find_free_resume.block;
  }
  const int32_t head = memo_get_i32(header + memo_header_directory_head);
  {
    memo_walk_guard walk(fd, header);
    while (position != memo_no_block) {
      if (!memo_walk_visit(walk.get(), position)) return memo_failure(message_disk_error);
      const long got = file_io_pread(fd, position, block, memo_block_size);
      if (got != memo_block_size) return memo_system_failure(message_disk_error, got);
      for (int j = 0; j < memo_entries_per_block; ++j) {
        int offset = memo_first_entry_offset + memo_entry_size * j;
        if (block[offset + memo_entry_name] == 0) {
          find_free_resume = find_free_resume_state{fd, header, head, position};
          return memo_done(position + offset);
        }
      }
      last = position;
      position = memo_get_i32(block + memo_block_next);
    }
  }
  // Every entry in use: a new directory block, written whole (zero, link
  // -1) before anything names it; the header covers it before the previous
  // block's link names it.
  std::memset(block, 0, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  int32_t fresh = memo_append_block(fd, header);
  if (fresh == -1) return memo_system_failure(message_disk_error);
  if (last == memo_no_block) memo_put_i32(header + memo_header_directory_head, fresh);
  if (!write_header_raw(fd, header) || (last != memo_no_block && !write_link(fd, last, fresh))) {
    return memo_system_failure(message_disk_error);
  }
  const int32_t new_head = memo_get_i32(header + memo_header_directory_head);
  find_free_resume = find_free_resume_state{fd, header, new_head, fresh};
  return memo_done(fresh + memo_first_entry_offset);
}

// Cut `fd` back to `size` when it has grown past it (never lengthen it).
static void cut_back(int fd, int64_t size) {
  int64_t now = file_io.length(fd);
  if (now > size) file_io.truncate(fd, size);
}

int memo_tidy_tail() {
  if (!memo.tail_unreached || memo.fd == -1) return 0;
  const memo_change_guard change;   // readers wait until the file is whole again
  if (file_io.truncate(memo.fd, header_file_length(memo.header)) != 0) return -1;
  memo.tail_unreached = false;
  return 0;
}

int32_t memo_append_block(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr && memo.block_buffer != nullptr);
  const memo_change_guard change;   // readers wait until the file is whole again
  if (fd == memo.fd) memo_tidy_tail();
  // Past both the recorded length and whatever an interrupted run left
  // behind it, so no byte already in the file is overwritten.
  int64_t size = file_io.length(fd);
  if (size < 0) return -1;
  int64_t recorded = round_up_to_block(header_file_length(header));
  int64_t present = round_up_to_block(size);
  int64_t position = recorded > present ? recorded : present;
  if (position + memo_block_size > memo_max_file_length) return -1;
  if (file_io_pwrite(fd, position, memo.block_buffer, memo_block_size) != memo_block_size) {
    // No part of a block stays behind: the file ends where it did.
    cut_back(fd, size);
    return -1;
  }
  memo_put_i32(header + memo_header_file_length, static_cast<int32_t>(position + memo_block_size));
  return static_cast<int32_t>(position);
}

// Fill memo.block_buffer with link -1, then lines first_line.. of `lines`
// as long as they fit, then 0x1A.  Gives the number placed; *failed is set
// when a line could not be fetched (the lines before it stay placed).
static int pack_lines(int16_t lines, int32_t first_line, bool* failed) {
  uint8_t* block = memo.block_buffer;
  std::memset(block, memo_block_filler, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  *failed = false;
  int32_t n = list_count(lines);
  int offset = memo_block_lines;
  int placed = 0;
  // The lines are read as one scan of the list: finding each line on its
  // own would walk the list's pages again for every line.
  for (int32_t i = first_line; i < n; ++i) {
    uint16_t length = 0;
    const uint8_t* line = i == first_line ? list_scan_first(lines, i, &length) : list_scan_next(&length);
    if (line == nullptr || list_status != list_ok) {
      *failed = true;
      break;
    }
    // Every byte of the entry goes in, zero bytes inside the line included
    // (they read back as line ends), so nothing of the line is dropped and
    // the room taken is the entry's length.  An entry that lacks its
    // terminating zero gets one.
    int text = length > 0 && line[length - 1] == 0 ? length - 1 : length;
    int needed = text + 1;
    if (memo_block_size - offset < needed) break;
    std::memcpy(block + offset, line, static_cast<size_t>(text));
    block[offset + text] = 0;
    offset += needed;
    ++placed;
  }
  return placed;
}

int memo_pack_block(int16_t lines, int32_t first_line, int32_t block_position) {
  assert(memo.fd != -1 && memo.block_buffer != nullptr && first_line >= 0);
  bool failed = false;
  int placed = pack_lines(lines, first_line, &failed);
  if (failed) return -1;
  if (file_io_pwrite(memo.fd, block_position, memo.block_buffer, memo_block_size) != memo_block_size) {
    return -1;
  }
  return placed;
}

// ---------------------------------------------------------------------------
// Runs of blocks.

// A run writer without memory of its own for a buffer goes one block at a
// time through this one.
constinit static uint8_t run_single_block[memo_block_size] = {};

// Blocks the buffer of a run writer holds before it first fills.
static const int32_t run_first_blocks = 16;

// Move the blocks of a full buffer into one of memo_run_blocks; false when
// there is no memory for it (the buffer stays as it was).
static bool run_grow(memo_run_writer* w) {
  if (w->buffer == run_single_block || w->capacity >= memo_run_blocks) return false;
  uint8_t* larger = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(memo_run_blocks) * memo_block_size));
  if (larger == nullptr) return false;
  std::memcpy(larger, w->buffer, static_cast<size_t>(w->count) * memo_block_size);
  allocator.release(w->buffer);
  w->buffer = larger;
  w->capacity = memo_run_blocks;
  return true;
}

bool memo_run_begin(memo_run_writer* w, int fd, uint8_t* header) {
  assert(w != nullptr && fd >= 0 && header != nullptr);
  w->fd = fd;
  w->header = header;
  // A small buffer first, so that a short chain costs little; it grows
  // to memo_run_blocks once it is full.
  w->buffer = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(run_first_blocks) * memo_block_size));
  w->capacity = w->buffer != nullptr ? run_first_blocks : 1;
  if (w->buffer == nullptr) w->buffer = run_single_block;
  w->count = 0;
  w->failed = false;
  w->tick = nullptr;
  w->tick_context = nullptr;
  if (fd == memo.fd) memo_tidy_tail();
  // Past both the recorded length and whatever an interrupted run left
  // behind it, so no byte already in the file is overwritten.
  const int64_t size = file_io.length(fd);
  w->size_before = size;
  if (size < 0) {
    w->run_first = 0;
    w->failed = true;
    return false;
  }
  const int64_t recorded = round_up_to_block(header_file_length(header));
  const int64_t present = round_up_to_block(size);
  w->run_first = recorded > present ? recorded : present;
  return true;
}

int64_t memo_run_next_position(const memo_run_writer* w) {
  return w->run_first + static_cast<int64_t>(w->count) * memo_block_size;
}

// Runs of at least this many bytes are started on their way to the disk
// as soon as they are written.
static const long writeback_run_bytes = 128L * memo_block_size;

bool memo_run_flush(memo_run_writer* w) {
  assert(w != nullptr);
  if (w->failed) return false;
  if (w->count == 0) return true;
  const long bytes = static_cast<long>(w->count) * memo_block_size;
  if (file_io_pwrite(w->fd, w->run_first, w->buffer, bytes) != bytes) {
    // No part of the run stays behind: the file ends where it did.
    cut_back(w->fd, w->size_before);
    w->failed = true;
    return false;
  }
  // A large run goes on to the disk while the next is made, so that the
  // sync that ends the operation has little left to wait for.  Small runs
  // (a batch import writes one per short file) are left to that sync: a
  // disk write started for every few blocks costs more than it saves.
  if (bytes >= writeback_run_bytes) file_io.start_writeback(w->fd, w->run_first, bytes);
  w->run_first += bytes;
  w->size_before = w->run_first;
  w->count = 0;
  memo_put_i32(w->header + memo_header_file_length, static_cast<int32_t>(w->run_first));
  if (w->tick != nullptr) w->tick(w->tick_context);
  return true;
}

uint8_t* memo_run_add(memo_run_writer* w, int32_t* position) {
  assert(w != nullptr && position != nullptr);
  if (w->failed) return nullptr;
  if (memo_run_next_position(w) + memo_block_size > memo_max_file_length) return nullptr;
  if (w->count == w->capacity && !run_grow(w) && !memo_run_flush(w)) return nullptr;
  *position = static_cast<int32_t>(memo_run_next_position(w));
  return w->buffer + static_cast<size_t>(w->count++) * memo_block_size;
}

void memo_run_end(memo_run_writer* w) {
  assert(w != nullptr);
  if (w->buffer != run_single_block) allocator.release(w->buffer);
  w->buffer = nullptr;
}

// ---------------------------------------------------------------------------
// Content chains written as their lines come.

// Start the block after the one being filled: the one being filled links
// to it.  False when it cannot be had (the content then ends with the
// block being filled, whose link stays -1).
static bool content_next_block(memo_content_writer* w) {
  const int64_t next = memo_run_next_position(&w->run);
  uint8_t* previous = w->block;
  if (previous != nullptr) memo_put_i32(previous + memo_block_next, static_cast<int32_t>(next));
  int32_t position = memo_no_block;
  const int64_t flushed_before = w->run.run_first;
  const bool at_limit = next + memo_block_size > memo_max_file_length;
  uint8_t* block = memo_run_add(&w->run, &position);
  if (block == nullptr) {
    w->full = at_limit;
    if (previous != nullptr && !w->run.failed) {
      memo_put_i32(previous + memo_block_next, memo_no_block);   // still in the buffer
    }
    w->write_failed = true;
    return false;
  }
  if (w->run.run_first != flushed_before) {
    // The run before went to the file; its last block is the one before
    // this run.
    w->on_disk_last = static_cast<int32_t>(w->run.run_first - memo_block_size);
  }
  std::memset(block, memo_block_filler, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  if (w->first == memo_no_block) w->first = position;
  w->block = block;
  w->block_position = position;
  w->offset = memo_block_lines;
  return true;
}

void memo_content_begin(memo_content_writer* w) {
  assert(w != nullptr && memo.fd != -1);
  w->first = memo_no_block;
  w->on_disk_last = memo_no_block;
  w->block = nullptr;
  w->block_position = memo_no_block;
  w->offset = memo_block_lines;
  w->write_failed = false;
  w->cut = false;
  w->ended = false;
  w->abandoned = false;
  w->full = false;
  if (!memo_run_begin(&w->run, memo.fd, memo.header)) {
    w->write_failed = true;
    return;
  }
  content_next_block(w);   // every chain has a first block
}

bool memo_content_line(memo_content_writer* w, const uint8_t* text, int length) {
  assert(w != nullptr && (text != nullptr || length == 0) && length >= 0);
  if (w->write_failed || w->cut || w->ended || w->abandoned || w->block == nullptr) return false;
  const int needed = length + 1;
  if (memo_block_size - w->offset < needed) {
    // A line too long even for an empty block ends the content, as the
    // format has it, without a message: such a line cannot be stored.
    if (w->offset == memo_block_lines) {
      w->ended = true;
      return false;
    }
    if (!content_next_block(w)) return false;
    if (memo_block_size - w->offset < needed) {
      w->ended = true;
      return false;
    }
  }
  std::memcpy(w->block + w->offset, text, static_cast<size_t>(length));
  w->block[w->offset + length] = 0;
  w->offset += needed;
  return true;
}

void memo_content_cut(memo_content_writer* w) {
  assert(w != nullptr);
  w->cut = true;
}

void memo_content_abandon(memo_content_writer* w) {
  assert(w != nullptr);
  w->abandoned = true;
}

memo_result memo_content_end(memo_content_writer* w, int32_t* last, bool* complete) {
  assert(w != nullptr && last != nullptr && complete != nullptr);
  *complete = false;
  *last = memo_no_block;
  int32_t first = w->first;
  int32_t chain_last = w->block_position;
  if (!memo_run_flush(&w->run)) {
    // The blocks of the run that failed are gone again; the chain ends
    // with the last block of the run before, whose link named the first
    // block of this one.
    w->write_failed = true;
    chain_last = w->on_disk_last;
    if (chain_last != memo_no_block && !write_link(memo.fd, chain_last, memo_no_block)) first = memo_no_block;
    if (chain_last == memo_no_block) first = memo_no_block;
  }
  memo_run_end(&w->run);
  memo_result result = memo_done(first);
  // A file that has reached the largest size its positions can address is
  // full: told as a full disk is.
  if (w->full) {
    result = memo_failure(message_no_list_memory);
    result.error = EFBIG;
  } else if (w->write_failed) {
    result = memo_system_failure(message_disk_error);
  }
  if (first == memo_no_block) {
    result.failed = true;
    return result;
  }
  // The whole chain is covered on disk before any entry may name it.
  if (!write_header_raw(memo.fd, memo.header)) {
    memo_result_merge(&result, memo_system_failure(message_disk_error), true);
    return result;
  }
  *last = chain_last;
  *complete = !w->write_failed && !w->cut && !w->abandoned;
  // A content cut short is there all the same: what was written stands.
  result.failed = false;
  result.value = first;
  return result;
}

// The lines of a line list into a content writer, read as one scan of the
// list (finding each line on its own would walk the list's pages again
// for every line).  Every byte of an entry goes in, zero bytes inside the
// line included (they read back as line ends), so nothing of the line is
// dropped; an entry that lacks its terminating zero gets one.
static void content_feed_list(memo_content_writer* w, void* context) {
  const int16_t lines = *static_cast<const int16_t*>(context);
  const int32_t n = list_count(lines);
  for (int32_t i = 0; i < n; ++i) {
    uint16_t length = 0;
    const uint8_t* line = i == 0 ? list_scan_first(lines, i, &length) : list_scan_next(&length);
    if (line == nullptr || list_status != list_ok) {
      memo_content_cut(w);
      return;
    }
    const int text = length > 0 && line[length - 1] == 0 ? length - 1 : length;
    if (!memo_content_line(w, line, text)) return;
  }
}

// The content of `feed` as a new chain; *complete tells whether every line
// that can be stored was written (false when a block, link or line fetch
// failed and the content ended early).
// *size_before: the file's size before the content (-1 when it could not
// be had), as the run writer found it before its first write.
static memo_result write_content_fed(memo_line_feed feed, void* context, memo_content_writer* writer, int32_t* last,
                                     bool* complete, int64_t* size_before) {
  assert(memo.fd != -1 && memo.block_buffer != nullptr && last != nullptr && complete != nullptr &&
         size_before != nullptr);
  memo_content_begin(writer);
  *size_before = writer->run.size_before;
  feed(writer, context);
  return memo_content_end(writer, last, complete);
}

memo_result memo_write_content(int16_t lines, int32_t* last) {
  const memo_change_guard change;   // readers wait until the file is whole again
  bool complete = false;
  int64_t size_before = -1;
  memo_content_writer writer;
  return write_content_fed(content_feed_list, &lines, &writer, last, &complete, &size_before);
}

memo_result memo_read_entry(int32_t entry_position, memo_entry* entry) {
  assert(memo.fd != -1 && entry != nullptr && entry_position > 0);
  if (memo_commit_holds_entry(entry_position)) {
    const memo_result committed = memo_commit_flush();
    if (!memo_ok(committed)) {
      memo_directory_mark_stale();
      return committed;
    }
  }
  uint8_t bytes[memo_entry_size];
  const long got = file_io_pread(memo.fd, entry_position, bytes, memo_entry_size);
  if (got != memo_entry_size) return memo_system_failure(message_disk_error, got);
  memo_entry_unpack(bytes, entry);
  return memo_done();
}

memo_result memo_free_chain(int32_t first, int32_t last) {
  assert(memo.fd != -1);
  const memo_change_guard change;   // readers wait until the file is whole again
  int32_t file_length = header_file_length(memo.header);
  int32_t old_head = memo_get_i32(memo.header + memo_header_free_head);
  uint8_t link[memo_link_size];
  // On failure the header stays as it was; what the caller wrote before
  // (a deletion's cleared entry) is still flushed, the failure already told.
  if (!memo_is_block_position(first, file_length) || !memo_is_block_position(last, file_length)) {
    file_io.sync(memo.fd);
    return memo_failure(message_disk_error);
  }
  const long got = file_io_pread(memo.fd, last, link, memo_link_size);
  if (got != memo_link_size) {
    const memo_result failed = memo_system_failure(message_disk_error, got);
    file_io.sync(memo.fd);
    return failed;
  }
  // The chain's end names the old free chain first; free_head names the
  // chain only after that, so the free chain is whole at every moment.
  if (!write_link(memo.fd, last, old_head)) {
    const memo_result failed = memo_system_failure(message_disk_error);
    file_io.sync(memo.fd);
    return failed;
  }
  memo_put_i32(memo.header + memo_header_free_head, first);
  // The file's size stays as it is: its data alone needs the sync.
  const long written = file_io_pwrite(memo.fd, 0, memo.header, memo_header_size);
  if (written != memo_header_size) return memo_system_failure(message_disk_error, written);
  if (file_io.sync_data(memo.fd) != 0) return memo_system_failure(message_disk_error);
  return memo_done();
}

memo_result memo_delete_entry(int32_t entry_position, memo_entry* deleted) {
  assert(memo.fd != -1 && entry_position > 0);
  const memo_change_guard change;   // readers wait until the file is whole again
  // Records waiting in the group go into the file first: the entry read
  // next, and the free chain pushed, are those of the file.
  memo_result result = memo_commit_flush();
  if (!memo_ok(result)) {
    memo_directory_mark_stale();
    return result;
  }
  memo_entry entry;
  result = memo_read_entry(entry_position, &entry);
  if (!memo_ok(result)) return result;
  memo_tidy_tail();
  bool whole = chain_reaches(entry.first_block, entry.last_block);
  // Counted while the chain is still the record's own, as the load counts it.
  const bool follow = entry.name[0] != 0 && memo_directory_can_follow();
  const int32_t blocks = follow ? memo_chain_bytes(entry.first_block) / memo_block_size : 0;
  // The entry goes first, and on the disk before the free chain takes its
  // blocks: until then they belong to the record, after it to nothing,
  // never to two chains at once.  Its first name byte alone ends it (one
  // byte cannot be torn); the other 67 are cleared with the free chain.
  const uint8_t free_mark = 0;
  const long cleared = file_io_pwrite(memo.fd, entry_position + memo_entry_name, &free_mark, 1);
  if (cleared != 1) return memo_system_failure(message_disk_error, cleared);
  if (file_io.sync_data(memo.fd) != 0) {
    // Whether the entry is still in use on the disk is not known.
    memo_directory_mark_stale();
    return memo_system_failure(message_disk_error);
  }
  // The entry is out of use: the deletion is done, whatever the rest meets.
  uint8_t zero[memo_entry_size];
  std::memset(zero, 0, sizeof zero);
  const long zeroed = file_io_pwrite(memo.fd, entry_position, zero, memo_entry_size);
  if (zeroed != memo_entry_size) result = memo_system_failure(message_disk_error, zeroed);
  if (whole) {
    memo_result_merge(&result, memo_free_chain(entry.first_block, entry.last_block));   // writes the header and flushes
  } else {
    // A damaged chain is not put on the free chain: its blocks stay on no
    // chain until Condense leaves them out.
    memo_result_add(&result, message_disk_error);
    memo_result_merge(&result, memo_flush());
  }
  // The in-memory directory follows the cleared entry when it can; when it
  // cannot, it is left for the caller's reload (as it always was).
  if (follow) {
    memo_result_merge(&result, memo_directory_remove(entry_position, entry.first_block, entry.name, entry.remark,
                                                     blocks));
  } else if (entry.name[0] != 0) {
    memo_directory_mark_stale();
  }
  if (deleted != nullptr) *deleted = entry;
  result.failed = false;
  result.value = 0;
  return result;
}

// Blocks read ahead at most in one read while a chain goes on block after
// block: the first read of a chain takes one block, each next one twice as
// many, up to the room left in the run buffer.
static const int32_t copy_ahead_blocks = memo_run_blocks;

memo_result memo_copy_chain_run(memo_run_writer* w, int32_t limit, const file_view* view, int32_t first,
                                int32_t* last) {
  assert(memo.fd != -1 && w != nullptr && last != nullptr);
  memo_walk_guard walk(header_file_length(memo.header), limit);
  int32_t source = first;
  int32_t copy_first = memo_no_block;
  uint8_t* previous = nullptr;
  int32_t previous_position = memo_no_block;
  // Source blocks already read into the buffer's free slots past the last
  // block added: the blocks that follow `ahead_from` in the file.
  int32_t ahead = 0;
  int64_t ahead_from = -1;
  int32_t want = 1;
  bool failed = false;
  do {
    if (!memo_walk_visit(walk.get(), source)) {
      failed = true;
      break;
    }
    // The link of the block before is set before the run may be written.
    const int64_t next = memo_run_next_position(w);
    if (previous != nullptr) memo_put_i32(previous + memo_block_next, static_cast<int32_t>(next));
    const bool read_before = ahead > 0 && source == ahead_from;
    if (!read_before) ahead = 0;
    const int32_t count_before = w->count;
    const uint8_t* buffer_before = w->buffer;
    int32_t position = memo_no_block;
    uint8_t* copy = memo_run_add(w, &position);
    if (copy == nullptr) {
      failed = true;
      break;
    }
    // A flush or a larger buffer in memo_run_add leaves nothing read ahead.
    if (w->count != count_before + 1 || w->buffer != buffer_before) ahead = 0;
    if (read_before && ahead > 0) {
      --ahead;   // its bytes are in the slot already
    } else if (view != nullptr) {
      // Out of the view, block by block: copying ahead would cost as much
      // as the copy itself when the chain turns elsewhere.
      if (!file_view_copy(view, source, copy, memo_block_size)) {
        failed = true;
        break;
      }
    } else {
      // The source block, and while the chain has gone on block after
      // block, the blocks after it, straight into the free slots.
      const int32_t room = w->capacity - w->count + 1;
      const int32_t blocks = want < room ? want : room;
      long bytes = file_io_pread(memo.fd, source, copy, static_cast<long>(blocks) * memo_block_size);
      // Short or failed: the block alone, so that a fault is met exactly
      // where it is.
      if (bytes < memo_block_size && blocks > 1) bytes = file_io_pread(memo.fd, source, copy, memo_block_size);
      if (bytes < memo_block_size) {
        failed = true;
        break;
      }
      ahead = static_cast<int32_t>(bytes / memo_block_size) - 1;
    }
    ahead_from = static_cast<int64_t>(source) + memo_block_size;
    const int32_t following = memo_get_i32(copy + memo_block_next);
    if (following == ahead_from) {
      want = want * 2 > copy_ahead_blocks ? copy_ahead_blocks : want * 2;
    } else {
      want = 1;
    }
    source = following;
    memo_put_i32(copy + memo_block_next, memo_no_block);
    if (copy_first == memo_no_block) copy_first = position;
    previous = copy;
    previous_position = position;
  } while (source != memo_no_block);
  if (failed) return memo_failure(message_disk_error);
  *last = previous_position;
  return memo_done(copy_first);
}

memo_result memo_copy_chain(int target, uint8_t* target_header, int32_t first, int32_t* last) {
  assert(memo.fd != -1 && memo.block_buffer != nullptr && target >= 0 && target_header != nullptr &&
         last != nullptr);
  memo_run_guard w;
  if (!memo_run_begin(&w.run, target, target_header)) return memo_system_failure(message_disk_error);
  memo_result copied = memo_copy_chain_run(&w.run, memo_walk_limit(memo.fd, memo.header), nullptr, first, last);
  if (memo_ok(copied) && (!memo_run_flush(&w.run) || !write_header_raw(target, target_header))) {
    return memo_system_failure(message_disk_error);
  }
  return copied;
}

// The in-memory directory after a save that changed no entry: as it was
// when it is current, else rebuilt from the file.  What the reload tells
// goes after what `failed` tells; the save stays not done.
static memo_result save_not_done(memo_result failed) {
  if (!memo_directory_can_follow()) memo_result_merge(&failed, memo_load_directory());
  failed.failed = true;
  return failed;
}

// The directory block that holds the entry at `position`.
static int32_t block_of_entry(int32_t position) {
  return memo_header_size + (position - memo_header_size) / memo_block_size * memo_block_size;
}

// The sector (512 bytes, the unit a disk writes whole) of file byte `at`.
static int64_t sector_of(int64_t at) { return at / 512; }


// The first free entry of the open file, found without writing anything,
// and not one that a record waiting in the group has taken.  When every
// entry is in use, a new directory block is appended (all zero but its
// link -1) that nothing names yet: the record's commit links it.  Fails
// with message_disk_error.
static memo_result plan_new_entry(entry_plan* plan) {
  uint8_t* block = memo.block_buffer;
  int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
  int32_t last = memo_no_block;
  // Without the entry index the free entries are found in the blocks on
  // the disk, where a record waiting in the group is not in use yet.
  if (!memo_index_kept() && memo_commit_count() > 0) {
    const memo_result committed = memo_commit_flush();
    if (!memo_ok(committed)) {
      memo_directory_mark_stale();
      return committed;
    }
  }
  const int32_t indexed = memo_index_first_free();
  if (indexed > 0) {
    uint8_t entry[memo_entry_size];
    if (read_entry_quietly(indexed, entry) && entry[memo_entry_name] == 0 && !memo_commit_holds_entry(indexed)) {
      plan->position = indexed;
      return memo_done();
    }
    memo_index_forget();
    if (memo_commit_count() > 0) {
      const memo_result committed = memo_commit_flush();
      if (!memo_ok(committed)) {
        memo_directory_mark_stale();
        return committed;
      }
    }
  } else if (indexed == 0) {
    const int32_t known_last = memo_index_last_block();
    if (known_last != -1 || position == memo_no_block) {
      position = memo_no_block;   // every entry in use
      last = known_last;
    }
  }
  {
    memo_walk_guard walk(memo.fd, memo.header);
    while (position != memo_no_block) {
      if (!memo_walk_visit(walk.get(), position)) return memo_failure(message_disk_error);
      const long got = file_io_pread(memo.fd, position, block, memo_block_size);
      if (got != memo_block_size) return memo_system_failure(message_disk_error, got);
      for (int j = 0; j < memo_entries_per_block; ++j) {
        const int32_t at = position + memo_first_entry_offset + memo_entry_size * j;
        if (block[at - position + memo_entry_name] == 0) {
          plan->position = at;
          return memo_done();
        }
      }
      last = position;
      position = memo_get_i32(block + memo_block_next);
    }
  }
  // Every entry in use: a new directory block, written whole (zero, link
  // -1) and named only when the record is committed.
  std::memset(block, 0, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  const int32_t fresh = memo_append_block(memo.fd, memo.header);
  if (fresh == -1) return memo_system_failure(message_disk_error);
  plan->new_block = fresh;
  plan->previous_block = last;
  plan->position = fresh + memo_first_entry_offset;
  // The chain holds one more directory block: a load counts it, and its
  // 30 entries are free.
  memo_directory_count_block();
  memo_index_new_block(fresh);
  return memo_done();
}

// Give up what a save wrote that nothing names: the header's file_length
// back to `length_before` (written and flushed first), then the file cut
// back to `size_before`.
static void save_undo(int32_t length_before, int64_t size_before, memo_result* result) {
  if (size_before < 0) return;
  if (header_file_length(memo.header) != length_before) {
    memo_put_i32(memo.header + memo_header_file_length, length_before);
    if (!write_header_raw(memo.fd, memo.header) || file_io.sync(memo.fd) != 0) {
      memo_result_add(result, message_disk_error);
      return;
    }
  }
  cut_back(memo.fd, size_before);
  memo_result_merge(result, memo_flush());
}

// How a replaced record's entry takes its new bytes once the new content
// is on the disk (see memo_save_record_fed).
enum switch_kind : int {
  switch_in_place = 0,   // the bytes that change lie in one sector: one write
  switch_moved = 1,      // to a free entry whose first name byte shares the old one's sector
  switch_copied = 2,     // a copy of the directory block, linked in place of the old one
};

// The directory block that links to `block` (-1 when the header names it),
// or -2 when the chain cannot be walked to it.
static int32_t directory_block_before(int32_t block) {
  int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
  if (position == block) return memo_no_block;
  memo_walk_guard walk(memo.fd, memo.header);
  while (position != memo_no_block && memo_walk_visit(walk.get(), position)) {
    uint8_t link[memo_link_size];
    if (file_io_pread(memo.fd, position, link, memo_link_size) != memo_link_size) return -2;
    const int32_t next = memo_get_i32(link);
    if (next == block) return position;
    position = next;
  }
  return -2;
}

// Write `count` bytes (no more than one sector) that switch an entry from
// its old bytes `before` to `after`.  A write that fails part way is made
// once more, and when that fails too the old bytes are put back, so that
// the entry is not left half switched when the operation returns.
static memo_result write_switch(int64_t at, const uint8_t* after, const uint8_t* before, long count) {
  long written = file_io_pwrite(memo.fd, at, after, count);
  if (written == count) return memo_done();
  const memo_result failed = memo_system_failure(message_disk_error, written);
  if (file_io_pwrite(memo.fd, at, after, count) == count) return memo_done();
  file_io_pwrite(memo.fd, at, before, count);
  return failed;
}

// Put the entry at `position` of the open file to the 68 bytes `fresh`,
// with no state between the old entry and the new one that a power cut,
// or a sector written only in part, can leave.  Everything written before
// (the new content and the header covering it) is made durable first.
// *entry_now is where the entry stands after (it moves for switch_moved).
static memo_result replace_switch(int32_t position, const uint8_t* fresh, int32_t* entry_now, switch_kind* kind) {
  const int32_t block_position = block_of_entry(position);
  uint8_t block[memo_block_size];
  *entry_now = position;
  const long got = file_io_pread(memo.fd, block_position, block, memo_block_size);
  if (got != memo_block_size) return memo_system_failure(message_disk_error, got);
  const int offset = position - block_position;
  int first_change = -1;
  int last_change = -1;
  for (int k = 0; k < memo_entry_size; ++k) {
    if (block[offset + k] != fresh[k]) {
      if (first_change == -1) first_change = k;
      last_change = k;
    }
  }
  if (first_change == -1) return memo_done();
  if (sector_of(position + first_change) == sector_of(position + last_change)) {
    *kind = switch_in_place;
    if (file_io.sync(memo.fd) != 0) return memo_system_failure(message_disk_error);
    const long span = last_change - first_change + 1;
    return write_switch(position + first_change, fresh + first_change, block + offset + first_change, span);
  }
  const int name_at = offset + memo_entry_name;
  for (int i = 0; i < memo_entries_per_block; ++i) {
    const int at = memo_first_entry_offset + memo_entry_size * i;
    if (at == offset || block[at + memo_entry_name] != 0) continue;
    if (sector_of(block_position + at + memo_entry_name) != sector_of(block_position + name_at)) continue;
    *kind = switch_moved;
    // The new entry, all but its first name byte, into the free one; on
    // the disk; then the two first name bytes in one write inside one
    // sector: the old entry out of use and the new one in use at once.
    std::memcpy(block + at, fresh, memo_entry_size);
    block[at + memo_entry_name] = 0;
    const long body = file_io_pwrite(memo.fd, block_position + at, block + at, memo_entry_size);
    if (body != memo_entry_size) return memo_system_failure(message_disk_error, body);
    if (file_io.sync(memo.fd) != 0) return memo_system_failure(message_disk_error);
    uint8_t before[memo_block_size];
    std::memcpy(before, block, memo_block_size);
    block[at + memo_entry_name] = fresh[memo_entry_name];
    block[name_at] = 0;
    const int from = name_at < at + memo_entry_name ? name_at : at + memo_entry_name;
    const int to = name_at < at + memo_entry_name ? at + memo_entry_name : name_at;
    const memo_result switched = write_switch(block_position + from, block + from, before + from, to - from + 1);
    if (memo_ok(switched)) *entry_now = block_position + at;
    return switched;
  }
  // A copy of the whole directory block with the new entry, at the end of
  // the file, and the one link that names the block turned to the copy.
  *kind = switch_copied;
  const int32_t before = directory_block_before(block_position);
  if (before == -2) return memo_failure(message_disk_error);
  std::memcpy(block + offset, fresh, memo_entry_size);
  std::memcpy(memo.block_buffer, block, memo_block_size);
  const int32_t copy = memo_append_block(memo.fd, memo.header);
  if (copy == -1) return memo_system_failure(message_disk_error);
  if (!write_header_raw(memo.fd, memo.header) || file_io.sync(memo.fd) != 0) {
    return memo_system_failure(message_disk_error);
  }
  if (before == memo_no_block) {
    memo_put_i32(memo.header + memo_header_directory_head, copy);
    if (!write_header_raw(memo.fd, memo.header)) return memo_system_failure(message_disk_error);
  } else if (!write_link(memo.fd, before, copy)) {
    return memo_system_failure(message_disk_error);
  }
  *entry_now = copy + offset;
  // The chain no longer runs forward through the file: the entry index
  // goes until a load finds it forward again (after a condense).
  memo_index_forget();
  return memo_done();
}

memo_result memo_save_record_fed(const uint8_t* name, const uint8_t* remark, int32_t existing_entry,
                                 memo_line_feed feed, void* context, int flags) {
  assert(memo.fd != -1 && name != nullptr && remark != nullptr && existing_entry >= 0 && feed != nullptr);
  const memo_change_guard change;   // readers wait until the file is whole again
  const bool flush = (flags & memo_save_no_flush) == 0;
  // A replace is committed on its own; a full group first goes to the disk.
  if (existing_entry > 0 || memo_commit_full()) {
    const memo_result committed = memo_commit_flush();
    if (!memo_ok(committed)) return save_not_done(committed);
  }
  memo_entry old;
  bool old_whole = false;
  int32_t old_blocks = 0;
  // The file as it is before anything of the record: what is not kept is
  // cut off again.
  memo_tidy_tail();
  const int32_t length_before = header_file_length(memo.header);
  const int64_t size_before = file_io.length(memo.fd);
  entry_plan plan;
  if (existing_entry > 0) {
    const memo_result read = memo_read_entry(existing_entry, &old);
    if (!memo_ok(read)) return save_not_done(read);
    old_whole = chain_reaches(old.first_block, old.last_block);
    // Counted while the chain is still the record's own, as the load counts it.
    if (memo_directory_can_follow()) old_blocks = memo_chain_bytes(old.first_block) / memo_block_size;
    plan.position = existing_entry;
  } else {
    const memo_result planned = plan_new_entry(&plan);
    if (!memo_ok(planned)) return save_not_done(planned);
  }
  int64_t content_size_before = -1;
  int32_t last = memo_no_block;
  bool complete = false;
  // leaves the header (in memory and in the file) covering the chain
  memo_content_writer writer;
  memo_result result = write_content_fed(feed, context, &writer, &last, &complete, &content_size_before);
  const int32_t first = memo_ok(result) ? result.value : -1;
  // No record is kept cut short by a failed write or a refused text, and a
  // replaced record is given up for the new one only when the new content
  // is there whole.  What was written of it (and a directory block made
  // for it) then names nothing: the header gives it up first, then the
  // file is cut back to its length before.
  // Only a new record whose lines stopped coming (its source could not be
  // read on) keeps what it has, as the import keeps what it could read.
  const bool keep_cut = existing_entry == 0 && writer.cut && !writer.write_failed && !writer.abandoned;
  if (first == -1 || (!complete && !keep_cut)) {
    save_undo(length_before, size_before, &result);
    if (plan.new_block != memo_no_block) memo_directory_mark_stale();
    return save_not_done(result);
  }
  uint8_t bytes[memo_entry_size];
  memo_entry_pack(first, last, name, remark, bytes);
  // The chain's blocks are consecutive: it was appended in one piece.
  const int32_t blocks = (last - first) / memo_block_size + 1;
  uint8_t folded[memo_name_size];
  fold_name(name, folded);
  if (existing_entry == 0) {
    // The entry with its first name byte still zero: out of use, whatever
    // part of it reaches the disk, until its commit writes that one byte.
    const uint8_t in_use = bytes[memo_entry_name];
    bytes[memo_entry_name] = 0;
    const long written = file_io_pwrite(memo.fd, plan.position, bytes, memo_entry_size);
    if (written != memo_entry_size) {
      memo_result_merge(&result, memo_system_failure(message_disk_error, written));
      save_undo(length_before, size_before, &result);
      if (plan.new_block != memo_no_block) memo_directory_mark_stale();
      return save_not_done(result);
    }
    if (plan.new_block != memo_no_block) {
      if (plan.previous_block == memo_no_block) memo_commit_set_directory_head(memo.header, plan.new_block);
      else memo_commit_add_link(plan.previous_block, plan.new_block);
    }
    memo_commit_add_entry(memo.fd, plan.position, in_use, folded);
    if (memo_directory_can_follow()) {
      memo_result_merge(&result, memo_directory_add(plan.position, first, name, remark, blocks));
    } else {
      memo_directory_mark_stale();
    }
    if (flush) {
      const memo_result committed = memo_commit_flush();
      if (!memo_ok(committed)) {
        memo_result_merge(&result, committed);
        memo_directory_mark_stale();
        memo_result_merge(&result, memo_load_directory());
        result.failed = true;
        return result;
      }
    }
    result.failed = false;
    result.value = 0;
    return result;
  }
  // A replace: the entry takes its new bytes in one step that cannot be
  // left half done, then the old content goes on the free chain.
  int32_t entry_now = plan.position;
  switch_kind kind = switch_in_place;
  const memo_result switched = replace_switch(plan.position, bytes, &entry_now, &kind);
  if (!memo_ok(switched)) {
    // What part of the entry reached the file is not known: read it again.
    memo_result_merge(&result, switched);
    memo_directory_mark_stale();
    memo_result_merge(&result, memo_load_directory());
    result.failed = true;
    return result;
  }
  if (file_io.sync_data(memo.fd) != 0) {
    memo_result_merge(&result, memo_system_failure(message_disk_error));
    memo_directory_mark_stale();
    memo_result_merge(&result, memo_load_directory());
    result.failed = true;
    return result;
  }
  // The entry names the new content now; the old content can go.  A
  // damaged old chain is left on no chain.  An entry that moved leaves its
  // old place all zero.
  if (kind == switch_moved) {
    uint8_t zero[memo_entry_size];
    std::memset(zero, 0, sizeof zero);
    const long zeroed = file_io_pwrite(memo.fd, plan.position, zero, memo_entry_size);
    if (zeroed != memo_entry_size) memo_result_merge(&result, memo_system_failure(message_disk_error, zeroed));
  }
  if (old_whole) {
    memo_result_merge(&result, memo_free_chain(old.first_block, old.last_block));
  } else if (kind == switch_moved) {
    memo_result_merge(&result, memo_flush());
  }
  if (memo_directory_can_follow()) {
    memo_result_merge(&result, memo_directory_remove(plan.position, old.first_block, old.name, old.remark, old_blocks));
    memo_result_merge(&result, memo_directory_add(entry_now, first, name, remark, blocks));
  } else {
    memo_result_merge(&result, memo_load_directory());
  }
  // The entry is written: the record is saved.
  result.failed = false;
  result.value = 0;
  return result;
}

memo_result memo_save_record(const uint8_t* name, const uint8_t* remark, int16_t lines, int32_t existing_entry) {
  return memo_save_record_fed(name, remark, existing_entry, content_feed_list, &lines, 0);
}

static int read_chain_lines(int32_t first_block, memo_walk* walk, memo_block_run* reader,
                            memo_line_callback callback, void* context);

memo_result memo_read_lines(int32_t first_block, memo_line_callback callback, void* context) {
  assert(memo.fd != -1 && memo.block_buffer != nullptr && callback != nullptr);
  memo_walk_guard walk(memo.fd, memo.header);
  memo_block_run_guard reader(memo.fd, memo_run_blocks);
  const int result = read_chain_lines(first_block, walk.get(), &reader.run, callback, context);
  if (result < 0) return memo_failure(message_disk_error);
  return memo_done(result);
}

// memo_read_lines along `walk`, the blocks read in runs through `reader`.
static int read_chain_lines(int32_t first_block, memo_walk* walk, memo_block_run* reader,
                            memo_line_callback callback, void* context) {
  int32_t position = first_block;
  uint8_t line[memo_block_size + 1];
  while (position != memo_no_block) {
    const uint8_t* block = memo_walk_block(reader, walk, position);
    if (block == nullptr) return -1;
    position = memo_get_i32(block + memo_block_next);
    int offset = memo_block_lines;
    int first_in_block = 1;
    while (offset < memo_block_size && block[offset] != memo_block_filler) {
      // A line missing its zero (a damaged block) ends at the block end.
      int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(block + offset),
                                            static_cast<size_t>(memo_block_size - offset)));
      // A line that ends with its zero inside the block is given where it
      // stands; only one cut by the block end is copied to get its zero.
      const uint8_t* text = block + offset;
      if (offset + length >= memo_block_size) {
        std::memcpy(line, block + offset, static_cast<size_t>(length));
        line[length] = 0;
        text = line;
      }
      int answer = callback(text, length, first_in_block, context);
      if (answer == memo_read_next_block) break;
      if (answer != memo_read_go_on) return 1;
      first_in_block = 0;
      offset += length + 1;
    }
  }
  return 0;
}
