// Walks along chains of blocks of a memo file, with the bounds that keep
// a walk of a damaged file finite: every position a walk lets pass is a
// block inside the file, visited once.
#pragma once

#include <cstdint>

#include "memo/memo_block_run.h"

// One walk along a chain of blocks.  It lets a position pass only when it
// is a block of the file (inside file_length and the file's real size) that
// this walk has not visited yet: a loop ends at its first repeat, and no
// walk reads more blocks than the file holds.  The first positions are
// kept in the record itself; a longer walk marks a bitmap of one bit per
// block of the file (without memory for it, the number of blocks the file
// holds bounds the walk instead).
inline constexpr int memo_walk_kept = 32;

struct memo_walk {
  int32_t file_length;
  int32_t limit;                    // blocks the file holds (memo_walk_limit)
  int32_t count;                    // blocks visited
  int32_t kept[memo_walk_kept];     // the first positions visited
  uint8_t* seen;                    // the bitmap, once needed; null before
  bool no_memory;                   // the bitmap could not be had
};

// Start a walk of a chain of `fd` (header image `header`).
void memo_walk_begin(memo_walk* walk, int fd, const uint8_t* header);

// Start a walk with the file's bounds already at hand: file_length and
// memo_walk_limit of the file (many walks of one file need them once).
void memo_walk_begin_within(memo_walk* walk, int32_t file_length, int32_t limit);

// True when `position` is a block of the file this walk has not visited
// (it counts as visited now); false for anything else (-1 included).
bool memo_walk_visit(memo_walk* walk, int32_t position);

// Let the walk's memory go.
void memo_walk_end(memo_walk* walk);

// Most blocks a chain of `fd` can have: the blocks below both the header's
// file_length and the file's real size rounded up to a block boundary.  A
// walk that has read this many blocks and is told to go on is in a loop.
int32_t memo_walk_limit(int fd, const uint8_t* header);

// The 2048 bytes of block `position` read through `run` (see
// memo/memo_block_run.h), when `walk` lets it pass (see memo_walk_visit)
// and it can be read whole; valid until the next read of `run`.  nullptr
// otherwise (no message).
const uint8_t* memo_walk_block(memo_block_run* run, memo_walk* walk, int32_t position);

// A walk that ends itself when it goes out of scope, on every path.
struct memo_walk_guard {
  memo_walk walk;
  memo_walk_guard(int fd, const uint8_t* header) { memo_walk_begin(&walk, fd, header); }
  memo_walk_guard(int32_t file_length, int32_t limit) { memo_walk_begin_within(&walk, file_length, limit); }
  ~memo_walk_guard() { memo_walk_end(&walk); }
  memo_walk_guard(const memo_walk_guard&) = delete;
  memo_walk_guard& operator=(const memo_walk_guard&) = delete;
  memo_walk* operator->() { return &walk; }
  memo_walk* get() { return &walk; }
};
