// Extended memory backend: pages written out into driver blocks of up to
// 128 KB, copied with the driver's move function.
#pragma once

#include <cstdint>

#include "store/block_table.h"

// Store the page_size bytes of `buffer`.  0 with the place (block record and
// page in the block), or -1 when extended memory declines the page: absent,
// unusable, or out of free memory (no status); out of memory for the block
// table (status -3, unusable from then on); block table full (status -5).
int extended_memory_write(const uint8_t* buffer, int16_t* record, int16_t* page);

// Copy the page at (record, page) into `buffer` and release its place.
// 0, or -1 with status -1 when the driver cannot move it (the place is kept).
int extended_memory_read(int16_t record, int16_t page, uint8_t* buffer);

// Release the place without reading; the block is given back to the driver
// when it was its last page in use.
void extended_memory_free(int16_t record, int16_t page);

// Shutdown: give back every block, free the table; untried again.
void extended_memory_release();

// 0 untried, 1 in use, -1 unusable until shutdown.
int extended_memory_state();

// The block table (records null before the first use).
const block_table* extended_memory_blocks();
