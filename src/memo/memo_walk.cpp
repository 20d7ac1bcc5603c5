/*
 * Bounds a walk along a chain of blocks by the smaller of what the header claims and what the file
 * really holds. A walk is begun with these bounds, asked about each position before its block is
 * read, and ended to release its bitmap. Up to memo_walk_kept positions are compared one by one,
 * so short chains need no allocation; longer ones move to the bitmap, or to a plain count when
 * memory is short.
 */
#include "memo/memo_walk.h"

#include <cassert>

#include "memo/memo_format.h"
#include "platform/allocator.h"
#include "platform/file_io.h"

// The first block boundary at or above `size` (the header alone is 128).
static int64_t round_up_to_block(int64_t size) {
  if (size <= memo_header_size) return memo_header_size;
  // Rounds up, so a last block held in part still counts: 5000 bytes give (4872 + 2047) / 2048 = 3
  // blocks, a boundary of 6272.
  int64_t blocks = (size - memo_header_size + memo_block_size - 1) / memo_block_size;
  return memo_header_size + blocks * memo_block_size;
}

static int32_t header_file_length(const uint8_t* header) {
  return memo_get_i32(header + memo_header_file_length);
}

int32_t memo_walk_limit(int fd, const uint8_t* header) {
  assert(fd >= 0 && header != nullptr);
  int32_t blocks = memo_blocks_below(header_file_length(header));
  int64_t size = file_io.length(fd);
  // When the length cannot be had, the header's claim alone is the bound.
  if (size >= 0) {
    int32_t present = memo_blocks_below(round_up_to_block(size));
    if (present < blocks) blocks = present;
  }
  return blocks;
}

void memo_walk_begin(memo_walk* walk, int fd, const uint8_t* header) {
  assert(walk != nullptr);
  memo_walk_begin_within(walk, header_file_length(header), memo_walk_limit(fd, header));
}

void memo_walk_begin_within(memo_walk* walk, int32_t file_length, int32_t limit) {
  assert(walk != nullptr);
  walk->file_length = file_length;
  walk->limit = limit;
  walk->count = 0;
  walk->seen = nullptr;
  walk->no_memory = false;
}

static void memo_walk_mark(uint8_t* seen, int32_t index) { seen[index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }

bool memo_walk_visit(memo_walk* walk, int32_t position) {
  assert(walk != nullptr);
  if (!memo_is_block_position(position, walk->file_length)) return false;
  const int32_t index = (position - memo_header_size) / memo_block_size;
  if (index >= walk->limit) return false;   // past the end of what the file holds
  if (walk->count < memo_walk_kept) {
    for (int32_t i = 0; i < walk->count; ++i) {
      if (walk->kept[i] == position) return false;
    }
    walk->kept[walk->count++] = position;
    return true;
  }
  if (walk->seen == nullptr && !walk->no_memory) {
    walk->seen = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(walk->limit) / 8 + 1));
    if (walk->seen == nullptr) {
      walk->no_memory = true;
    } else {
      // The positions kept so far must go into the bitmap, or a loop back to one of them would
      // pass as new.
      for (int32_t i = 0; i < memo_walk_kept; ++i) {
        memo_walk_mark(walk->seen, (walk->kept[i] - memo_header_size) / memo_block_size);
      }
    }
  }
  if (walk->seen == nullptr) {
    // Without a bitmap a repeat can pass, but the count still ends the walk after `limit` blocks.
    if (walk->count >= walk->limit) return false;
  } else {
    if ((walk->seen[index / 8] & (1u << (index % 8))) != 0) return false;
    memo_walk_mark(walk->seen, index);
  }
  ++walk->count;
  return true;
}

void memo_walk_end(memo_walk* walk) {
  assert(walk != nullptr);
  allocator.release(walk->seen);
  walk->seen = nullptr;
}

const uint8_t* memo_walk_block(memo_block_run* run, memo_walk* walk, int32_t position) {
  assert(run != nullptr && walk != nullptr);
  if (!memo_walk_visit(walk, position)) return nullptr;
  const uint8_t* bytes = nullptr;
  if (memo_block_run_read(run, position, memo_block_size, &bytes) != memo_block_size) return nullptr;
  return bytes;
}

