#include "store/expanded_memory.h"

#include <cassert>
#include <cstring>

#include "platform/ems_driver.h"
#include "store/list_status.h"
#include "store/store_bitmap.h"
#include "store/store_state.h"

struct expanded_memory_backend {
  int state;             // 0 untried, 1 in use, -1 unusable until shutdown
  uint8_t* frame;        // the page frame; physical page 0 is its first 16 KB
  int32_t pages_per_unit;  // store pages per 16 KB expanded-memory page
  block_table blocks;
};

constinit static expanded_memory_backend expanded = {};

// First use: probe the manager and make the block table, one record per 8
// free expanded-memory pages (rounded up), each record's bitmap one bit per
// store page of 8 expanded-memory pages.
static int expanded_first_use() {
  if (ems_driver.present() != 1) {
    expanded.state = -1;
    return -1;
  }
  expanded.frame = ems_driver.page_frame();
  int32_t free_pages = ems_driver.free_pages();
  if (expanded.frame == nullptr || free_pages <= 0) {
    expanded.state = -1;
    return -1;
  }
  expanded.pages_per_unit = ems_page_bytes / store.page_size;
  assert(expanded.pages_per_unit >= 1);
  int32_t records = (free_pages + 7) / 8;
  if (records > INT16_MAX) records = INT16_MAX;
  int32_t bitmap_bytes = (8 * expanded.pages_per_unit + 7) / 8;
  if (block_table_make(&expanded.blocks, records, bitmap_bytes) != 0) {
    expanded.state = -1;
    list_status = list_out_of_memory;
    return -1;
  }
  expanded.state = 1;
  return 0;
}

// Map the expanded-memory page that holds store page `page` of the block of
// `record` into physical page 0; the address of the store page in the frame,
// or null when the manager refuses.
static uint8_t* expanded_map(int16_t record, int16_t page) {
  const block_record& r = expanded.blocks.records[record];
  if (ems_driver.map(r.handle, page / expanded.pages_per_unit, 0) != 0) return nullptr;
  return expanded.frame + static_cast<size_t>(page % expanded.pages_per_unit) * store.page_size;
}

int expanded_memory_write(const uint8_t* buffer, int16_t* record, int16_t* page) {
  assert(buffer != nullptr && record != nullptr && page != nullptr);
  if (expanded.state == -1) return -1;
  if (expanded.state == 0 && expanded_first_use() != 0) return -1;

  int16_t r;
  int16_t p;
  if (block_table_find_page(&expanded.blocks, &r, &p) == 0) {
    block_record& found = expanded.blocks.records[r];
    store_bitmap_set(found.bitmap, p);
    uint8_t* place = expanded_map(r, p);
    if (place == nullptr) {
      // The manager would not show the page: the copy cannot be made, so
      // the page goes to the next backend instead.
      store_bitmap_clear(found.bitmap, p);
      return -1;
    }
    std::memcpy(place, buffer, store.page_size);
    *record = r;
    *page = p;
    return 0;
  }

  r = block_table_free_record(&expanded.blocks);
  if (r < 0) {
    list_status = list_block_table_full;
    return -1;
  }
  int32_t pages = ems_driver.free_pages();
  if (pages > 8) pages = 8;
  if (pages <= 0) return -1;
  int32_t handle = ems_driver.allocate(pages);
  if (handle < 0) return -1;
  block_record& made = expanded.blocks.records[r];
  made.handle = static_cast<int16_t>(handle);
  made.capacity = static_cast<int16_t>(pages * expanded.pages_per_unit);
  block_table_opened(&expanded.blocks, r);
  store_bitmap_set(made.bitmap, 0);
  uint8_t* place = expanded_map(r, 0);
  if (place == nullptr) {
    store_bitmap_clear(made.bitmap, 0);
    ems_driver.deallocate(made.handle);
    made.handle = -1;
    made.capacity = -1;
    return -1;
  }
  std::memcpy(place, buffer, store.page_size);
  *record = r;
  *page = 0;
  return 0;
}

int expanded_memory_read(int16_t record, int16_t page, uint8_t* buffer) {
  assert(expanded.state == 1 && buffer != nullptr);
  assert(record >= 0 && record < expanded.blocks.count);
  const uint8_t* place = expanded_map(record, page);
  if (place == nullptr) {
    list_status = list_internal_failure;
    return -1;
  }
  std::memcpy(buffer, place, store.page_size);
  block_table_clear(&expanded.blocks, record, page);
  return 0;
}

void expanded_memory_free(int16_t record, int16_t page) {
  assert(expanded.state == 1);
  if (!block_table_clear(&expanded.blocks, record, page)) return;
  block_record& r = expanded.blocks.records[record];
  ems_driver.deallocate(r.handle);
  r.handle = -1;
  r.capacity = -1;
}

void expanded_memory_disable() { expanded.state = -1; }

void expanded_memory_release() {
  if (expanded.state == 1) {
    for (int16_t i = 0; i < expanded.blocks.count; ++i) {
      if (expanded.blocks.records[i].handle != -1) ems_driver.deallocate(expanded.blocks.records[i].handle);
    }
  }
  block_table_destroy(&expanded.blocks);
  expanded.state = 0;
  expanded.frame = nullptr;
  expanded.pages_per_unit = 0;
}

int expanded_memory_state() { return expanded.state; }

const block_table* expanded_memory_blocks() { return &expanded.blocks; }
