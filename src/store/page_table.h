// The page table: four parallel arrays (page_kind, page_count, page_where,
// page_sub) in store_state.h, their element moves, and their growth with the
// spill file "<name>.WB#" in the current directory.  Element moves and count
// changes keep the position index (page_index.h) and the slots' page
// numbers current.
#pragma once

#include <cstdint>

// Allocate the four arrays for store.page_capacity elements, every byte
// 0xFF, pages_used 0, and set store.page_limit for store.page_size (see
// page_table_limit).  0, or -1 with none of them left allocated.
int page_table_make();

// The most elements a table of pages of `page_size` bytes grows to: as many
// as keep the entries of a full table of full pages (each entry takes at
// least its 6-byte record) within INT32_MAX.
int32_t page_table_limit(uint16_t page_size);

// Free the four arrays (and delete the spill file when the table lives
// there).
void page_table_destroy();

// Open a place at element r: elements r .. pages_used - 1 move one place up
// (element r stays as a copy of what was there); pages_used + 1.
void page_table_open(int32_t r);

// Set the page count of element r (every change of a count goes through
// here, so that the prefix sums follow).
void page_table_set_count(int32_t r, int16_t count);

// Remove elements r .. r + n - 1: the later elements move down n places and
// the freed elements at the end get 0xFF; pages_used - n.
void page_table_close(int32_t r, int32_t n);

// Add `delta` to first_page and last_page of every list other than `except`
// whose first_page is greater than `after`.
void page_table_shift_runs(int32_t after, int32_t delta, int16_t except);

// Grow the table by 256 elements, or by an eighth of its size when that is
// more (so that a table of many pages is copied a few times, not once per
// 256 pages), but not past store.page_limit; spilling it to a file when the
// larger arrays cannot be had next to the old ones.  0, or -1 with status
// -3 (page_capacity unchanged; also at the limit).
int page_table_grow();

// Make sure the arrays are in memory: after a growth that could not even
// get arrays of the old size back, read the table back from the spill file.
// 0, or -1 with status -3.
int page_table_ready();
