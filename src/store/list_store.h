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

// Outcomes left in list_status.
inline constexpr int16_t list_ok = 0;
// A position not found in the page counts, a page that cannot be split, a
// page to write out not found, the fetch inside list_replace failed.
inline constexpr int16_t list_internal_failure = -1;
// Store suspended or not set up, a list handle out of range or free, an
// entry longer than the limit, a scan step without a scan, shutdown while
// suspended.
inline constexpr int16_t list_refused = -2;
inline constexpr int16_t list_out_of_memory = -3;
// The swap file cannot be created, a page read back short, or a write
// failed even after the file was moved.
inline constexpr int16_t list_swap_failure = -4;
inline constexpr int16_t list_block_table_full = -5;   // expanded or extended memory
inline constexpr int16_t list_past_end = -6;           // position not below the entry count; end of a scan

// Bytes of a page that no entry can use: an entry holds at most
// page_size - list_page_reserve bytes.
inline constexpr uint16_t list_page_reserve = 10;

// The page size and buffer count the program sets the store up with, and
// the longest entry that page size allows (2038 bytes).
inline constexpr uint16_t list_store_page_size = 2048;
inline constexpr int16_t list_store_buffer_count = 20;
inline constexpr uint16_t list_entry_limit = list_store_page_size - list_page_reserve;

extern int16_t list_status;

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
