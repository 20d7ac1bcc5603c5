// Page residency: the pool of buffer_count page buffers, the choice of the
// least recently used page by a 16-bit use clock, write-out to the first
// backend that takes the page (expanded memory, extended memory, swap file),
// and suspending and resuming the pool.
#pragma once

#include <cstdint>

// Make the slot table for store.buffer_count slots, all free, and the
// buffers one by one, zeroed.  When buffer i cannot be had and i >= 2,
// buffer_count becomes i.  0, or -1 with nothing left allocated.
int page_pool_make();

// Free every buffer and the slot table.
void page_pool_destroy();

// Advance the use clock by one and give its new value.  Above 32000 every
// stamp in use drops by 25000 (a stamp that would go negative takes its
// slot's index) and so does the clock.
int16_t page_pool_tick();

// Make a buffer current for a new or incoming page: the first free slot, or
// else the slot with the smallest stamp (lowest index on ties) after its
// page was written out.  When only the swap file takes pages (both memories
// unusable) and there are more than 5 buffers, the next least recently used
// pages go out with it in one write (up to swap_file_group_most in all,
// never the 4 most recently used nor the current one) and their slots
// become free.  The buffer still holds what it held.  0, or -1 with the
// status of the failed write-out.
int page_pool_obtain_buffer();

// Make page i's bytes the current buffer, reading it back from its backend
// when it was written out.  0, or -1 (status as the failure left it).
int page_pool_make_resident(int32_t page);

// Move the page held by slot s to a backend.  0, or -1 with a non-zero
// status: the last code a backend set (-3, -4, -5), -4 when none set one, or
// -1 when no page holds the slot.
int page_pool_write_out(int16_t slot);

// Give back the storage of page i: its slot, or its place in a backend.
void page_pool_free_page_storage(int32_t page);

// Write every resident page out and let the buffers go (list_store_suspend);
// make the pool again with `buffer_count` buffers (list_store_resume).
int page_pool_suspend();
int page_pool_resume(int16_t buffer_count);
