// Deleted records on the free chain: the split of the free chain into
// records, reading them and copying one back as a new record.
#include "memo/memo_deleted.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_block_run.h"
#include "memo/memo_file.h"
#include "memo/memo_walk.h"
#include "platform/file_io.h"

// Text handed to the callback points into the block itself when the line's zero lies inside it,
// else into the local copy, so it holds only during the call.
int memo_deleted_block_lines(const uint8_t* block, memo_line_callback callback, void* context) {
  uint8_t line[memo_block_size + 1];
  int offset = memo_block_lines;
  int first_in_block = 1;
  // The filler ends the lines only where a line would start; the same byte inside a line is text.
  while (offset < memo_block_size && block[offset] != memo_block_filler) {
    const int length = static_cast<int>(
        strnlen(reinterpret_cast<const char*>(block + offset), static_cast<size_t>(memo_block_size - offset)));
    const uint8_t* text = block + offset;
    // A line at offset 2040 with no zero in its 8 bytes has length 8 and 2040 + 8 = 2048, so
    // strnlen stopped at the block end, not at a zero.
    if (offset + length >= memo_block_size) {   // cut by the block end: copied to get its zero
      std::memcpy(line, block + offset, static_cast<size_t>(length));
      line[length] = 0;
      text = line;
    }
    const int answer = callback(text, length, first_in_block, context);
    // Turned into go-on so that callers walking several blocks carry on with the next one.
    if (answer == memo_read_next_block) return memo_read_go_on;
    if (answer != memo_read_go_on) return answer;
    first_in_block = 0;
    // Steps over the zero; after a cut line this passes the block end and the loop stops.
    offset += length + 1;
  }
  return memo_read_go_on;
}

namespace {

// Counts the lines of a deleted record as its blocks go by.
int count_line(const uint8_t* line, int length, int, void* context) {
  memo_deleted_record* record = static_cast<memo_deleted_record*>(context);
  // Tested on the line count, not on the stored length, so an empty first line remains the first
  // line.
  if (record->lines == 0) {
    std::memcpy(record->first_line, line, static_cast<size_t>(length));
    record->first_line[length] = 0;
    record->first_line_length = length;
  }
  ++record->lines;
  record->bytes += length;
  return memo_read_go_on;
}

// The block count starts at 0 because memo_deleted_list counts the first block along with the
// others.
void start_record(memo_deleted_record* record, int32_t number, int32_t first) {
  record->number = number;
  record->first_block = first;
  record->last_block = first;
  record->blocks = 0;
  record->lines = 0;
  record->bytes = 0;
  record->first_line_length = 0;
  record->first_line[0] = 0;
}

}  // namespace

// One pass over the free chain, gathering a record until a link breaks the run. With links 6272 to
// 8320 to 128 to -1, record 1 is 6272..8320 (2 blocks) and record 2 is block 128 alone.
memo_result memo_deleted_list(memo_deleted_callback callback, void* context) {
  assert(memo.fd != -1 && callback != nullptr);
  memo_walk_guard walk(memo.fd, memo.header);
  memo_block_run_guard reader(memo.fd, memo_run_blocks);
  memo_deleted_record record{};
  int32_t given = 0;
  bool in_record = false;
  int32_t position = memo_get_i32(memo.header + memo_header_free_head);
  while (position != memo_no_block) {
    const uint8_t* block = memo_walk_block(&reader.run, walk.get(), position);
    if (block == nullptr) {
      // A record still open here is given with the blocks read so far and counted; the callback's
      // answer no longer matters.
      memo_result damaged = memo_done(given + (in_record ? 1 : 0));
      memo_result_add(&damaged, message_disk_error);
      if (in_record) callback(&record, context);
      return damaged;
    }
    if (!in_record) start_record(&record, given + 1, position);
    in_record = true;
    record.last_block = position;
    ++record.blocks;
    const int32_t next = memo_get_i32(block + memo_block_next);
    memo_deleted_block_lines(block, count_line, &record);
    // Compared in 64 bits, as position + 2048 could overflow near the end of the int32_t range. A
    // link of -1 never matches, so no record is left open when the loop ends.
    if (static_cast<int64_t>(next) != static_cast<int64_t>(position) + memo_block_size) {
      ++given;
      in_record = false;
      if (callback(&record, context) != memo_read_go_on) return memo_done(given);
    }
    position = next;
  }
  return memo_done(given);
}

namespace {

struct find_context {
  int32_t number;
  memo_deleted_record* out;
  bool found;
};

// The record is copied out because the list reuses it for the next one.
int find_one(const memo_deleted_record* record, void* context) {
  find_context* f = static_cast<find_context*>(context);
  if (record->number != f->number) return memo_read_go_on;
  *f->out = *record;
  f->found = true;
  return memo_read_stop;
}

}  // namespace

memo_result memo_deleted_find(int32_t number, memo_deleted_record* record) {
  assert(record != nullptr);
  find_context f{number, record, false};
  if (number < 1) return memo_failure(message_record_not_found);
  memo_result listed = memo_deleted_list(find_one, &f);
  // Reaching the record is enough: the walk stopped there, and its messages are not passed on.
  if (f.found) return memo_done(number);
  memo_result missing = memo_failure(message_record_not_found);
  // The walk's messages go along, so that a number not reached because of damage can be told from
  // one that does not exist.
  memo_result_merge(&missing, listed);
  return missing;
}

memo_result memo_deleted_read_lines(int32_t number, memo_line_callback callback, void* context) {
  assert(callback != nullptr);
  memo_deleted_record record{};
  memo_result found = memo_deleted_find(number, &record);
  if (!memo_ok(found)) return found;
  uint8_t block[memo_block_size];
  for (int32_t k = 0; k < record.blocks; ++k) {
    // Blocks are found by counting from the first, not by links: the split rule put them in one
    // consecutive run.
    const int64_t position = static_cast<int64_t>(record.first_block) + static_cast<int64_t>(k) * memo_block_size;
    if (file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size)
      return memo_system_failure(message_disk_error);
    if (memo_deleted_block_lines(block, callback, context) != memo_read_go_on) return memo_done(1);
  }
  return memo_done(0);
}

namespace {

// Feeds the lines of a deleted record's run of blocks to a save.
struct restore_feed {
  const memo_deleted_record* record;
  memo_content_writer* writer;
  // Kept here because feed_record returns nothing; memo_deleted_restore looks at it after the
  // save.
  bool read_failed;
};

int feed_line(const uint8_t* line, int length, int, void* context) {
  restore_feed* f = static_cast<restore_feed*>(context);
  return memo_content_line(f->writer, line, length) ? memo_read_go_on : memo_read_stop;
}

void feed_record(memo_content_writer* writer, void* context) {
  restore_feed* f = static_cast<restore_feed*>(context);
  f->writer = writer;
  uint8_t block[memo_block_size];
  for (int32_t k = 0; k < f->record->blocks; ++k) {
    const int64_t position =
        static_cast<int64_t>(f->record->first_block) + static_cast<int64_t>(k) * memo_block_size;
    if (file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) {
      f->read_failed = true;
      memo_content_cut(writer);
      return;
    }
    // The writer took no more lines: this is no read failure, so the outcome is left to the save's
    // own result.
    if (memo_deleted_block_lines(block, feed_line, f) != memo_read_go_on) return;
  }
}

}  // namespace

memo_result memo_deleted_restore(int32_t number, const uint8_t* name, const uint8_t* remark) {
  assert(memo.fd != -1 && name != nullptr && remark != nullptr);
  // The name is checked before the free chain is walked, and the save starts only once both
  // lookups have succeeded.
  const memo_result taken = memo_find_record(name);
  if (!memo_ok(taken)) return taken;
  if (taken.value != 0) return memo_failure(message_record_existing);
  memo_deleted_record record{};
  const memo_result found = memo_deleted_find(number, &record);
  if (!memo_ok(found)) return found;
  restore_feed feed{&record, nullptr, false};
  memo_result saved = memo_save_record_fed(name, remark, 0, feed_record, &feed, 0);
  if (feed.read_failed) memo_result_add(&saved, message_disk_error);
  return saved;
}
