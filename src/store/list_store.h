// The list store: numbered lists of variable-length entries (0 to
// page_size - 10 bytes) kept in fixed-size pages, a small pool of resident
// page buffers, and write-out of the other pages to expanded memory,
// extended memory or a swap file.
//
// Every operation leaves its outcome in list_status (0 success; -1 internal,
// -2 refused, -3 out of memory, -4 swap file, -5 block table full, -6 past
// the end).  A pointer handed out by a fetch or scan is valid only until the
// next call into the store.
#pragma once

#include <cstdint>

extern int16_t list_status;

int list_store_setup(uint16_t page_size, int16_t buffer_count);
int list_store_shutdown();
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
