// Reading the blocks of a memo file in runs: one large read brings in a
// window of consecutive blocks, and the blocks a walk asks for next are
// served from it while they fall inside.  Most chains this program writes
// lie in consecutive blocks, and the directory blocks sit among the
// content blocks they name, so a walk in file order reads the file once,
// in large pieces, instead of once per block.
//
// The window grows (doubling up to its capacity) while the walk goes on
// forward past it, and starts small again after a jump elsewhere, so a
// walk over scattered blocks reads little more than the blocks it visits.
// Its memory grows with the window, up to the capacity given at the
// start, so a short walk takes little.  The reader does no bounds
// checking of its own: the walks that use it (memo_walk) decide which
// positions are visited.
#pragma once

#include <cstdint>

struct memo_block_run {
  int fd;
  uint8_t* window;      // allocated blocks, or null
  int32_t allocated;    // blocks the window's memory holds
  int32_t capacity;     // blocks the window may grow to
  bool no_memory;       // the window could not be had: every read is a single read
  int32_t next_size;    // blocks the next window read asks for
  int64_t start;        // file offset of the window's first byte; -1 while empty
  int64_t held;         // bytes the window holds from start
  uint8_t single[2048]; // a block read alone, without a window
};

// Start reading `fd` with a window of up to `capacity` blocks (at least 1).
// Without memory for a window, every read is a read of its own.
void memo_block_run_begin(memo_block_run* run, int fd, int32_t capacity);

// The bytes of the file from `position` on: *bytes points at them (valid
// until the next call), the result is how many there are, at most `want`
// (4 for a link, 2048 for a whole block).  Fewer than `want` only where the
// file ends or cannot be read (0 or more; never negative).
long memo_block_run_read(memo_block_run* run, int64_t position, long want, const uint8_t** bytes);

// Forget the window (the file changed under it).
void memo_block_run_forget(memo_block_run* run);

// Let the window's memory go.
void memo_block_run_end(memo_block_run* run);

// A reader that lets its window go when it goes out of scope.
struct memo_block_run_guard {
  memo_block_run run;
  memo_block_run_guard(int fd, int32_t capacity) { memo_block_run_begin(&run, fd, capacity); }
  ~memo_block_run_guard() { memo_block_run_end(&run); }
  memo_block_run_guard(const memo_block_run_guard&) = delete;
  memo_block_run_guard& operator=(const memo_block_run_guard&) = delete;
};
