// Block table of a memory backend (expanded or extended memory): one record
// per driver block the backend may hold, each with a usage bitmap of its
// pages (bit order in store_bitmap.h).
#pragma once

#include <cstdint>

struct block_record {
  int16_t handle;    // the driver's handle of the block; -1 = record free
  int16_t capacity;  // pages the block holds; -1 after the block was freed
  uint8_t* bitmap;   // bit p set = page p of the block holds a written-out page
};

struct block_table {
  block_record* records;  // null until the backend's first use
  int16_t count;
  int16_t bitmap_bytes;   // bytes of each record's bitmap
  int16_t hint;           // the search for a free page starts here: no record below it
                          // holds a block with a free page
};

// Make a table of `records` free records, each with a zeroed bitmap of
// `bitmap_bytes` bytes.  0, or -1 with nothing left allocated.
int block_table_make(block_table* table, int32_t records, int32_t bitmap_bytes);

// Free the bitmaps and the table (the blocks themselves are the caller's).
void block_table_destroy(block_table* table);

// The first free page of the blocks in use: records in index order, in each
// the first clear bit below its capacity.  0 with the place, or -1.
int block_table_find_page(block_table* table, int16_t* record, int16_t* page);

// A block was made in record `record`: its free pages count for the search.
void block_table_opened(block_table* table, int16_t record);

// The lowest free record, or -1 when every record holds a block.
int16_t block_table_free_record(const block_table* table);

// Clear bit `page` of record `record`; true when no bit of its bitmap is set
// any more.
bool block_table_clear(block_table* table, int16_t record, int16_t page);
