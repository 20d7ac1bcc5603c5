#include "memo/memo_condense.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_commit.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_walk.h"
#include "platform/file_io.h"
#include "platform/file_view.h"
#include "store/list_store.h"

int32_t memo_condense_entries_on_disk() {
  // Records waiting in the group are counted once they are in the file.
  if (memo_commit_count() > 0 && !memo_ok(memo_commit_flush())) return -1;
  uint8_t* block = memo.block_buffer;
  memo_walk_guard walk(memo.fd, memo.header);
  int32_t entries = 0;
  for (int32_t position = memo_get_i32(memo.header + memo_header_directory_head); position != memo_no_block;
       position = memo_get_i32(block + memo_block_next)) {
    if (!memo_walk_visit(walk.get(), position) ||
        file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) {
      entries = -1;
      break;
    }
    for (int j = 0; j < memo_entries_per_block; ++j) {
      if (block[memo_first_entry_offset + memo_entry_size * j + memo_entry_name] != 0) ++entries;
    }
  }
  return entries;
}

// The directory block being filled (its entries kept here until its 30
// records are copied) and where it goes.
struct condense_directory_block {
  uint8_t block[memo_block_size];
  int32_t position;   // -1: none yet
};

// Put the directory block being filled at its place, linked to `next`:
// into the run buffer while its place is still there (it goes out with its
// records' content), else written after the run that holds the rest of
// that content, so that it names only blocks already written.  Fails with
// message_disk_error.
static memo_result condense_put_directory(memo_run_writer* w, condense_directory_block* d, int32_t next) {
  memo_put_i32(d->block + memo_block_next, next);
  if (d->position >= w->run_first) {
    std::memcpy(w->buffer + (d->position - w->run_first), d->block, memo_block_size);
    return memo_done();
  }
  if (!memo_run_flush(w)) return memo_system_failure(message_disk_error);
  const long written = file_io_pwrite(w->fd, d->position, d->block, memo_block_size);
  if (written != memo_block_size) return memo_system_failure(message_disk_error, written);
  return memo_done();
}

void memo_condense_directory_begin(memo_condense_directory* d, int32_t count) {
  d->list = -1;
  if (count > 0 && memo_directory_can_follow()) {
    d->list = list_create();
    if (d->list != -1 && list_status != list_ok) {
      list_release(d->list);
      d->list = -1;
    }
  }
}

void memo_condense_directory_drop(memo_condense_directory* d) {
  if (d->list != -1) list_release(d->list);
  d->list = -1;
}

// Image `i` of the old directory, copied to `first`.
static void condense_directory_add(memo_condense_directory* d, int32_t i, const uint8_t* image, int32_t first) {
  if (d->list == -1) return;
  if (i > 0 && std::memcmp(d->previous + memo_image_name, image + memo_image_name,
                           memo_image_size - memo_image_name) == 0) {
    memo_condense_directory_drop(d);
    return;
  }
  std::memcpy(d->previous, image, memo_image_size);
  memo_put_i32(d->previous + memo_image_first_block, first);
  if (list_insert(d->list, i, d->previous, memo_image_size) != 0 || list_status != list_ok) {
    memo_condense_directory_drop(d);
  }
}

// The copy of memo_condense_copy.
memo_result memo_condense_copy(memo_condense_target* target, int32_t count, memo_condense_progress progress,
                               void (*tick)(void* context), void* context, memo_condense_directory* built) {
  assert(target != nullptr && target->fd >= 0 && built != nullptr && memo.fd != -1);
  memo_run_guard run;
  memo_run_writer& w = run.run;
  if (!memo_run_begin(&w, target->fd, target->header)) return memo_system_failure(message_disk_error);
  w.tick = tick;
  w.tick_context = context;
  const int32_t limit = memo_walk_limit(memo.fd, memo.header);
  // The records come in the order of their names, from all over the file:
  // each block is copied out of a view of the file where there can be one,
  // rather than read with a call of its own.
  const file_view_guard view(memo.fd, memo_get_i32(memo.header + memo_header_file_length));
  condense_directory_block directory;
  directory.position = memo_no_block;
  for (int32_t i = 0; i < count; ++i) {
    const int j = i % memo_entries_per_block;
    if (j == 0) {
      // The next directory block: its place is taken in the run now, its
      // bytes come when its records are done.
      const int64_t next = memo_run_next_position(&w);
      if (directory.position != memo_no_block) {
        const memo_result put = condense_put_directory(&w, &directory, static_cast<int32_t>(next));
        if (!memo_ok(put)) return put;
      }
      int32_t position = memo_no_block;
      uint8_t* slot = memo_run_add(&w, &position);
      if (slot == nullptr) return memo_system_failure(message_disk_error);
      std::memset(directory.block, 0, memo_block_size);
      memo_put_i32(directory.block + memo_block_next, memo_no_block);
      std::memcpy(slot, directory.block, memo_block_size);
      if (directory.position == memo_no_block) memo_put_i32(target->header + memo_header_directory_head, position);
      directory.position = position;
    }
    uint8_t image[memo_image_size];
    // Said aloud: a silent stop would look like a finished condense.
    if (memo_directory_image(i, image) != 0) return memo_failure(message_no_list_memory);
    if (progress != nullptr) progress(i + 1, count, image + memo_image_name, context);
    int32_t last = memo_no_block;
    const memo_result copied =
        memo_copy_chain_run(&w, limit, view.get(), memo_get_i32(image + memo_image_first_block), &last);
    if (!memo_ok(copied)) return copied;
    const int32_t first = copied.value;
    // Entry: first_block, last_block, name (image 4..19), remark (image 21..64).
    condense_directory_add(built, i, image, first);
    memo_entry_pack(first, last, image + memo_image_name, image + memo_image_remark,
                    directory.block + memo_first_entry_offset + memo_entry_size * j);
  }
  if (directory.position != memo_no_block) {
    const memo_result put = condense_put_directory(&w, &directory, memo_no_block);
    if (!memo_ok(put)) return put;
  }
  if (!memo_run_flush(&w)) return memo_system_failure(message_disk_error);
  return memo_done();
}
