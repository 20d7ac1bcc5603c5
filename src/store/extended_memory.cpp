/*
 * Keeps written-out store pages in driver blocks, each page at its page number times the page
 * size. A write takes the first free place in the block table and allocates another block only
 * when there is none; the record and page it returns are what a later read or free needs. A read
 * copies the page back and clears its bit, while a free clears the bit without copying. All of
 * them share one static state and table, set up by the first write, so reading or freeing before a
 * successful write trips an assertion.
 */
#include "store/extended_memory.h"

#include <cassert>

#include "platform/xms_driver.h"
#include "store/list_status.h"
#include "store/store_bitmap.h"
#include "store/store_state.h"

static constexpr int32_t block_bytes_max = 131072;  // 128 KB per driver block
static constexpr int32_t block_kb_max = 128;

struct extended_memory_backend {
  int state;  // 0 untried, 1 in use, -1 unusable until shutdown
  block_table blocks;
};

constinit static extended_memory_backend extended = {};

// First use: probe the driver and make the block table, one record per
// 128 KB of free memory (rounded up), each bitmap one bit per store page of
// a 128 KB block.
static int extended_first_use() {
  // Each failure here sets -1, so later writes return at once without probing again until the
  // release sets the state back to 0.
  if (xms_driver.present() != 1) {
    extended.state = -1;
    return -1;
  }
  uint16_t largest_kb = 0;
  uint16_t total_kb = 0;
  if (xms_driver.query_free(&largest_kb, &total_kb) != 0 || largest_kb == 0 ||
      static_cast<uint32_t>(total_kb) * 1024u < store.page_size) {
    extended.state = -1;
    return -1;
  }
  // With 300 KB free, (300 + 127) / 128 gives 3 records, the last for a block of the remaining 44
  // KB.
  int32_t records = (static_cast<int32_t>(total_kb) + block_kb_max - 1) / block_kb_max;
  // With pages of 4096 bytes a full block holds 32 pages, so its bitmap takes 4 bytes.
  int32_t bitmap_bytes = (block_bytes_max / store.page_size + 7) / 8;
  if (block_table_make(&extended.blocks, records, bitmap_bytes) != 0) {
    extended.state = -1;
    list_status = list_out_of_memory;
    return -1;
  }
  extended.state = 1;
  return 0;
}

// Copy one page between conventional memory and a block.
static int extended_move_out(const uint8_t* buffer, int16_t handle, int16_t page) {
  xms_move move{};
  move.length = store.page_size;
  move.source_handle = 0;
  move.source_offset = reinterpret_cast<uintptr_t>(buffer);
  move.dest_handle = static_cast<uint16_t>(handle);
  move.dest_offset = static_cast<uintptr_t>(page) * store.page_size;
  return xms_driver.move(&move);
}

static int extended_move_in(int16_t handle, int16_t page, uint8_t* buffer) {
  xms_move move{};
  move.length = store.page_size;
  move.source_handle = static_cast<uint16_t>(handle);
  move.source_offset = static_cast<uintptr_t>(page) * store.page_size;
  move.dest_handle = 0;
  move.dest_offset = reinterpret_cast<uintptr_t>(buffer);
  return xms_driver.move(&move);
}

int extended_memory_write(const uint8_t* buffer, int16_t* record, int16_t* page) {
  assert(buffer != nullptr && record != nullptr && page != nullptr);
  if (extended.state == -1) return -1;
  if (extended.state == 0 && extended_first_use() != 0) return -1;

  int16_t r;
  int16_t p;
  if (block_table_find_page(&extended.blocks, &r, &p) == 0) {
    block_record& found = extended.blocks.records[r];
    // The bit is set only after the copy succeeds, so a refused move leaves nothing to undo.
    if (extended_move_out(buffer, found.handle, p) != 0) {
      // The driver would not take the copy: the page goes to the next
      // backend instead.
      return -1;
    }
    store_bitmap_set(found.bitmap, p);
    *record = r;
    *page = p;
    return 0;
  }

  r = block_table_free_record(&extended.blocks);
  if (r < 0) {
    list_status = list_block_table_full;
    return -1;
  }
  uint16_t largest_kb = 0;
  uint16_t total_kb = 0;
  if (xms_driver.query_free(&largest_kb, &total_kb) != 0) return -1;
  int32_t kb = total_kb > block_kb_max ? block_kb_max : total_kb;
  // A block smaller than one page could hold nothing.
  if (kb <= 0 || kb * 1024 < store.page_size) return -1;
  int32_t handle = xms_driver.allocate(static_cast<uint16_t>(kb));
  if (handle < 0) return -1;
  // The record is still untouched here, so on failure giving back the handle is enough.
  if (extended_move_out(buffer, static_cast<int16_t>(handle), 0) != 0) {
    xms_driver.free(handle);
    return -1;
  }
  block_record& made = extended.blocks.records[r];
  made.handle = static_cast<int16_t>(handle);
  // The division rounds down: 50 KB with 4096-byte pages gives 12 pages, and the last 2 KB stay
  // unused.
  made.capacity = static_cast<int16_t>(kb * 1024 / store.page_size);
  block_table_opened(&extended.blocks, r);
  store_bitmap_set(made.bitmap, 0);
  *record = r;
  *page = 0;
  return 0;
}

int extended_memory_read(int16_t record, int16_t page, uint8_t* buffer) {
  assert(extended.state == 1 && buffer != nullptr);
  assert(record >= 0 && record < extended.blocks.count);
  if (extended_move_in(extended.blocks.records[record].handle, page, buffer) != 0) {
    list_status = list_internal_failure;
    return -1;
  }
  // The result is ignored: a block emptied by reading stays allocated, and later writes can fill
  // it again.
  block_table_clear(&extended.blocks, record, page);
  return 0;
}

void extended_memory_free(int16_t record, int16_t page) {
  assert(extended.state == 1);
  if (!block_table_clear(&extended.blocks, record, page)) return;
  block_record& r = extended.blocks.records[record];
  xms_driver.free(r.handle);
  // A handle of -1 marks the record free, so a later write can put a new block there and the
  // release skips it.
  r.handle = -1;
  r.capacity = -1;
}

void extended_memory_release() {
  // In the other states no table was made, so there are no blocks to give back.
  if (extended.state == 1) {
    for (int16_t i = 0; i < extended.blocks.count; ++i) {
      if (extended.blocks.records[i].handle != -1) xms_driver.free(extended.blocks.records[i].handle);
    }
  }
  block_table_destroy(&extended.blocks);
  extended.state = 0;
}

int extended_memory_state() { return extended.state; }

const block_table* extended_memory_blocks() { return &extended.blocks; }
