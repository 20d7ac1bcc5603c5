// The outcome word of the list store and its codes, and the sizes that the
// store's parts share.  Every module of the store leaves its outcome here;
// the store's callers read it through store/list_store.h.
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
