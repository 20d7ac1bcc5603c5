// Expanded memory backend: pages written out into blocks of up to 8
// expanded-memory pages of 16 KB, reached through physical page 0 of the
// manager's page frame.
#pragma once

#include <cstdint>

#include "store/block_table.h"

// Store the page_size bytes of `buffer`.  0 with the place (block record and
// page in the block), or -1 when expanded memory declines the page: absent,
// unusable, or out of free pages (no status); out of memory for the block
// table (status -3, unusable from then on); block table full (status -5).
int expanded_memory_write(const uint8_t* buffer, int16_t* record, int16_t* page);

// Copy the page at (record, page) into `buffer` and release its place.
// 0, or -1 with status -1 when the manager cannot map the page (the place
// is kept).
int expanded_memory_read(int16_t record, int16_t page, uint8_t* buffer);

// Release the place without reading; the block is given back to the manager
// when it was its last page in use.
void expanded_memory_free(int16_t record, int16_t page);

// Mark expanded memory unusable until shutdown (pages above 16 KB).
void expanded_memory_disable();

// Shutdown: give back every block, free the table; untried again.
void expanded_memory_release();

// 0 untried, 1 in use, -1 unusable until shutdown.
int expanded_memory_state();

// The block table (records null before the first use).
const block_table* expanded_memory_blocks();
