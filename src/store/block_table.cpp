/*
 * Keeps track of which pages of which blocks are taken, purely in memory: making and freeing the
 * driver's blocks is left to the caller. A search only reports a place, so the caller sets the bit
 * itself, and after filling in a free record it calls block_table_opened. The hint links the
 * functions: searches raise it, while opening a block or clearing a page lowers it.
 */
#include "store/block_table.h"

#include <cassert>
#include <cstring>

#include "store/store_bitmap.h"
#include "store/store_memory.h"

int block_table_make(block_table* table, int32_t records, int32_t bitmap_bytes) {
  assert(table != nullptr && table->records == nullptr);
  assert(records > 0 && records <= INT16_MAX && bitmap_bytes > 0 && bitmap_bytes <= INT16_MAX);
  size_t bytes = sizeof(block_record) * static_cast<size_t>(records);
  block_record* made = static_cast<block_record*>(store_memory_alloc(store_use_block_table, bytes));
  if (made == nullptr) return -1;
  // All bits set reads as -1 in both handle and capacity, which marks every record free. The
  // bitmap pointers must be set to null after this.
  std::memset(made, 0xFF, bytes);
  for (int32_t i = 0; i < records; ++i) made[i].bitmap = nullptr;
  for (int32_t i = 0; i < records; ++i) {
    uint8_t* bitmap = static_cast<uint8_t*>(store_memory_alloc(store_use_block_bitmap, static_cast<size_t>(bitmap_bytes)));
    if (bitmap == nullptr) {
      for (int32_t j = 0; j < i; ++j) store_memory_free(made[j].bitmap);
      store_memory_free(made);
      return -1;
    }
    std::memset(bitmap, 0, static_cast<size_t>(bitmap_bytes));
    made[i].bitmap = bitmap;
  }
  // The table is written only once every allocation has succeeded, so a failed call leaves it as
  // it was.
  table->records = made;
  table->count = static_cast<int16_t>(records);
  table->bitmap_bytes = static_cast<int16_t>(bitmap_bytes);
  table->hint = 0;
  return 0;
}

void block_table_destroy(block_table* table) {
  assert(table != nullptr);
  if (table->records != nullptr) {
    for (int16_t i = 0; i < table->count; ++i) store_memory_free(table->records[i].bitmap);
    store_memory_free(table->records);
  }
  table->records = nullptr;
  table->count = 0;
  table->bitmap_bytes = 0;
  table->hint = 0;
}

int block_table_find_page(block_table* table, int16_t* record, int16_t* page) {
  assert(table != nullptr && table->records != nullptr && record != nullptr && page != nullptr);
  for (int16_t i = table->hint; i < table->count; ++i) {
    const block_record& r = table->records[i];
    if (r.handle == -1) continue;
    int32_t p = store_bitmap_first_clear(r.bitmap, table->bitmap_bytes, r.capacity);
    if (p < 0) continue;
    // The hint stops at this record, not after it, because the block may have more free pages.
    table->hint = i;
    *record = i;
    *page = static_cast<int16_t>(p);
    return 0;
  }
  // Later searches now fail at once, until an opened block or a cleared page lowers the hint.
  table->hint = table->count;
  return -1;
}

void block_table_opened(block_table* table, int16_t record) {
  assert(table != nullptr && record >= 0 && record < table->count);
  if (record < table->hint) table->hint = record;
}

int16_t block_table_free_record(const block_table* table) {
  assert(table != nullptr && table->records != nullptr);
  // Starts at 0 rather than at the hint, since searches move the hint past free records too.
  for (int16_t i = 0; i < table->count; ++i) {
    if (table->records[i].handle == -1) return i;
  }
  return -1;
}

bool block_table_clear(block_table* table, int16_t record, int16_t page) {
  assert(table != nullptr && table->records != nullptr);
  assert(record >= 0 && record < table->count && table->records[record].handle != -1);
  assert(page >= 0 && page < table->records[record].capacity);
  block_record& r = table->records[record];
  assert(store_bitmap_test(r.bitmap, page));
  store_bitmap_clear(r.bitmap, page);
  if (record < table->hint) table->hint = record;
  return store_bitmap_empty(r.bitmap, table->bitmap_bytes);
}
