#include "memo/memo_block_run.h"

#include <cassert>

#include "memo/memo_format.h"
#include "platform/allocator.h"
#include "platform/file_io.h"

// Blocks of the first window after a jump.
static const int32_t first_window_blocks = 4;

void memo_block_run_begin(memo_block_run* run, int fd, int32_t capacity) {
  assert(run != nullptr && fd >= 0 && capacity >= 1);
  run->fd = fd;
  run->window = nullptr;
  run->allocated = 0;
  run->capacity = capacity;
  run->no_memory = false;
  run->next_size = capacity < first_window_blocks ? capacity : first_window_blocks;
  run->start = -1;
  run->held = 0;
}

long memo_block_run_read(memo_block_run* run, int64_t position, long want, const uint8_t** bytes) {
  assert(run != nullptr && bytes != nullptr && want > 0 && want <= memo_block_size && position >= 0);
  if (run->start >= 0 && position >= run->start && position < run->start + run->held) {
    const int64_t inside = run->start + run->held - position;
    // A block cut by the window's end (a read that came back short) is
    // read again from its own start below.
    if (inside >= want) {
      *bytes = run->window + (position - run->start);
      return want;
    }
  }
  if (run->no_memory) {
    long got = file_io_pread(run->fd, position, run->single, want);
    *bytes = run->single;
    return got < 0 ? 0 : got;
  }
  // Forward past the window: a longer window; anywhere else: a short one.
  const bool onward = run->start >= 0 && position >= run->start + run->held &&
                      position < run->start + run->held + static_cast<int64_t>(run->capacity) * memo_block_size;
  if (onward) {
    run->next_size = run->next_size * 2 > run->capacity ? run->capacity : run->next_size * 2;
  } else {
    run->next_size = run->capacity < first_window_blocks ? run->capacity : first_window_blocks;
  }
  if (run->allocated < run->next_size) {
    // The window grows: its old bytes are of no more use.
    uint8_t* bigger = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(run->next_size) * memo_block_size));
    if (bigger != nullptr) {
      allocator.release(run->window);
      run->window = bigger;
      run->allocated = run->next_size;
    } else if (run->window != nullptr) {
      run->next_size = run->allocated;
    } else {
      run->no_memory = true;
      return memo_block_run_read(run, position, want, bytes);
    }
  }
  long size = static_cast<long>(run->next_size) * memo_block_size;
  long got = file_io_pread(run->fd, position, run->window, size);
  if (got < want) {
    // Short or failed: the block alone, as a walk of single reads would
    // read it, so a fault is met exactly where it is.
    got = file_io_pread(run->fd, position, run->window, want);
    if (got < 0) got = 0;
  }
  run->start = position;
  run->held = got;
  *bytes = run->window;
  return got < want ? got : want;
}

void memo_block_run_forget(memo_block_run* run) {
  assert(run != nullptr);
  run->start = -1;
  run->held = 0;
}

void memo_block_run_end(memo_block_run* run) {
  assert(run != nullptr);
  allocator.release(run->window);
  run->window = nullptr;
  run->allocated = 0;
  memo_block_run_forget(run);
}
