/*
 * Callers reach one of two sets of functions through the record xms_driver, which starts out
 * holding the set that reports no driver. xms_driver_emulate swaps in the other set, whose
 * functions share one static state: the free KB, the blocks and two counts of failures still to
 * come. An allocation takes KB from the free amount and hands out a handle, a move turns the
 * handle and offset of each side into a pointer and copies, and a free returns the KB.
 * xms_driver_reset puts the first set back and empties the state.
 */
#include "platform/xms_driver.h"

#include <cassert>
#include <cstring>
#include <vector>


// The emulated driver.  Handle h names blocks[h - 1]; a freed handle is
// reused by the next allocation, lowest first.
struct xms_block {
  bool used;
  uint16_t kb;
  std::vector<uint8_t> bytes;  // kb * 1024
};

struct xms_emulation_state {
  // Plus the KB of the used blocks this stays equal to the amount given to xms_driver_emulate, so
  // adding a freed block back cannot overflow 16 bits.
  uint16_t free_kb;
  std::vector<xms_block> blocks;
  int32_t failing_allocations;
  int32_t failing_moves;
};

constinit static xms_emulation_state emulation = {};

static int absent_present() { return 0; }
static int absent_query_free(uint16_t* largest_kb, uint16_t* total_kb) {
  *largest_kb = 0;
  *total_kb = 0;
  return -1;
}
static int32_t absent_allocate(uint16_t) { return -1; }
static int absent_move(const xms_move*) { return -1; }
static int absent_free(int32_t) { return -1; }

static constexpr xms_driver_methods absent_methods = {
    absent_present, absent_query_free, absent_allocate, absent_move, absent_free,
};

static xms_block* emulated_block(int32_t handle) {
  if (handle < 1 || handle > static_cast<int32_t>(emulation.blocks.size())) return nullptr;
  xms_block* block = &emulation.blocks[static_cast<size_t>(handle - 1)];
  return block->used ? block : nullptr;
}

static int emulated_present() { return 1; }

static int emulated_query_free(uint16_t* largest_kb, uint16_t* total_kb) {
  assert(largest_kb != nullptr && total_kb != nullptr);
  // The emulated memory never fragments: the largest block is all of it.
  *largest_kb = emulation.free_kb;
  *total_kb = emulation.free_kb;
  return emulation.free_kb == 0 ? -1 : 0;
}

static int32_t emulated_allocate(uint16_t kb) {
  if (emulation.failing_allocations > 0) {
    --emulation.failing_allocations;
    return -1;
  }
  if (kb == 0 || kb > emulation.free_kb) return -1;
  size_t index = 0;
  while (index < emulation.blocks.size() && emulation.blocks[index].used) ++index;
  if (index == emulation.blocks.size()) emulation.blocks.push_back(xms_block{});
  // Taken only after the push_back above, which may move the vector's elements and leave an
  // earlier reference dangling.
  xms_block& block = emulation.blocks[index];
  block.used = true;
  block.kb = kb;
  block.bytes.assign(static_cast<size_t>(kb) * 1024, 0);
  emulation.free_kb = static_cast<uint16_t>(emulation.free_kb - kb);
  return static_cast<int32_t>(index) + 1;
}

// The bytes a side of a move names: conventional memory for handle 0, else
// the block's bytes from the offset, checked against the block's size.
static uint8_t* move_side(uint16_t handle, uintptr_t offset, uint32_t length) {
  if (handle == 0) return reinterpret_cast<uint8_t*>(offset);
  xms_block* block = emulated_block(handle);
  if (block == nullptr) return nullptr;
  // The offset is tested first so that the subtraction cannot wrap. In a 1 KB block, offset 1000
  // leaves 24 bytes: length 24 passes and length 26 fails.
  if (offset > block->bytes.size() || length > block->bytes.size() - offset) return nullptr;
  return block->bytes.data() + offset;
}

static int emulated_move(const xms_move* move) {
  assert(move != nullptr);
  // A requested failure is used up before the record is looked at, so a move that would fail
  // anyway still counts.
  if (emulation.failing_moves > 0) {
    --emulation.failing_moves;
    return -1;
  }
  if (move->length % 2 != 0) return -1;
  uint8_t* source = move_side(move->source_handle, move->source_offset, move->length);
  uint8_t* dest = move_side(move->dest_handle, move->dest_offset, move->length);
  if (source == nullptr || dest == nullptr) return -1;
  // Both sides may lie in the same block and overlap, which memcpy does not allow.
  std::memmove(dest, source, move->length);
  return 0;
}

static int emulated_free(int32_t handle) {
  xms_block* block = emulated_block(handle);
  if (block == nullptr) return -1;
  emulation.free_kb = static_cast<uint16_t>(emulation.free_kb + block->kb);
  block->used = false;
  block->kb = 0;
  block->bytes.clear();
  block->bytes.shrink_to_fit();
  return 0;
}

static constexpr xms_driver_methods emulated_methods = {
    emulated_present, emulated_query_free, emulated_allocate, emulated_move, emulated_free,
};

constinit xms_driver_methods xms_driver = absent_methods;

void xms_driver_reset() {
  xms_driver = absent_methods;
  emulation.blocks.clear();
  emulation.free_kb = 0;
  emulation.failing_allocations = 0;
  emulation.failing_moves = 0;
}

void xms_driver_emulate(uint16_t free_kb) {
  // The reset also zeroes the failure counts, so a test must request failures after this call.
  xms_driver_reset();
  emulation.free_kb = free_kb;
  xms_driver = emulated_methods;
}

void xms_driver_fail_allocations(int32_t count) {
  assert(count >= 0);
  emulation.failing_allocations = count;
}

void xms_driver_fail_moves(int32_t count) {
  assert(count >= 0);
  emulation.failing_moves = count;
}

int32_t xms_driver_blocks() {
  int32_t used = 0;
  for (const xms_block& block : emulation.blocks) used += block.used ? 1 : 0;
  return used;
}

int32_t xms_driver_block_kb(int32_t handle) {
  const xms_block* block = emulated_block(handle);
  return block == nullptr ? -1 : block->kb;
}
