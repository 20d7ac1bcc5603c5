// The list store: numbered lists of variable-length entries (0 to
// page_size - list_page_reserve bytes) kept in fixed-size pages, a small pool of resident
// page buffers, and write-out of the other pages to expanded memory,
// extended memory or a swap file.
//
// Every operation leaves its outcome in list_status, one of the list_
// status codes below.  A pointer handed out by a fetch or scan is valid
// only until the next call into the store.
#pragma once

#include <cstdint>

#include "store/list_status.h"


int list_store_setup(uint16_t page_size, int16_t buffer_count);
int list_store_shutdown();
// Shut the store down (a suspended store is let go without being used
// again), and put every record of the store back to its initial state:
// the status word, the checker, the swap file's name source and the
// allocator's faults.  For tests, between one and the next.
void list_store_reset();
int16_t list_create();
int list_release(int16_t list);
int32_t list_count(int16_t list);
int list_insert(int16_t list, int32_t position, const void* data, uint16_t length);
uint8_t* list_fetch(int16_t list, int32_t position, uint16_t* length);
uint8_t* list_scan_first(int16_t list, int32_t position, uint16_t* length);
uint8_t* list_scan_next(uint16_t* length);
int list_delete(int16_t list, int32_t position);
int list_replace(int16_t list, int32_t position, const void* data, uint16_t length);
int list_store_suspend();
int list_store_resume(int16_t buffer_count);
