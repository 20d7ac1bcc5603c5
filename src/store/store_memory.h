// The one allocator of the list store: every table and buffer of the store
// is taken and given back here.  A test hook makes chosen allocations fail,
// so that the store's out-of-memory paths run for real.
#pragma once

#include <cstddef>
#include <cstdint>

// What an allocation is for; the test hook picks allocations by use.
enum store_use : int {
  store_use_list_table = 0,
  store_use_page_table = 1,   // each of the four page-table arrays
  store_use_slot_table = 2,   // the buffer slot table
  store_use_page_buffer = 3,  // one resident page buffer
  store_use_block_table = 4,  // expanded or extended memory block table
  store_use_block_bitmap = 5, // a block's usage bitmap
  store_use_swap_bitmap = 6,
  store_use_scratch = 7,      // the scratch page of a compaction
  store_use_copy_buffer = 8,  // the copy buffer of a swap file move
  store_use_position_index = 9,  // the prefix sums of the page counts
  store_use_count = 10,
};

// `bytes` bytes, uninitialised, or null when they cannot be had.
void* store_memory_alloc(int use, size_t bytes);

// Give a block back (null is ignored).
void store_memory_free(void* block);

// Test hook: let the next `skip` allocations for `use` succeed, then make
// the `count` after them fail (count -1: every one after them).
void store_memory_fail(int use, int32_t skip, int32_t count);

// Remove every fault set with store_memory_fail.
void store_memory_clear_faults();

// Blocks handed out and not given back.
int64_t store_memory_live();

// Allocations asked for `use` so far (granted or refused).
int64_t store_memory_requests(int use);
