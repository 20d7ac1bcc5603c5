// The list store's tables, shared by its modules (list_store, list_page,
// page_table, page_pool and the backends).  There is one store per process;
// callers outside the store use list_store.h only (tests also read these
// tables to check what the operations did).
#pragma once

#include <cstdint>

// page_kind: where a page is.
enum : uint8_t {
  page_resident = 0,   // in a page buffer; page_where = its slot
  page_expanded = 1,   // expanded memory; page_where = block record, page_sub = page in the block
  page_extended = 2,   // extended memory; as for expanded memory
  page_swapped = 4,    // swap file; page_where = page number in the file, page_sub = -1
  page_unused = 0xFF,  // element not in use (every byte of it 0xFF)
};

// One record of the list table, indexed by list handle.  A record whose
// bytes are all 0xFF is free (first_page -1).
struct list_record {
  int16_t first_page;   // page-table index of the list's first page; -1 = record free
  int16_t last_page;    // page-table index of its last page
  int32_t entry_count;  // entries in the list
};

// One record of the buffer slot table.
struct buffer_slot {
  int16_t stamp;    // use clock at the last use; -1 = slot free
  uint8_t* buffer;  // page_size bytes, allocated at set-up
};

// The sequential scan: valid from a successful list_scan_first until any
// other operation except list_count.
struct scan_cursor {
  int16_t list;
  int16_t page;    // page-table index of the page being scanned
  uint16_t head;   // that page's head offset
  uint16_t entry;  // offset of the current entry's record
  uint8_t valid;
};

// Invariants of the tables while the store runs (checked by
// list_store_check_invariants):
//  1. The pages of one list are the run first_page..last_page of the page
//     table, in list order; runs of different lists never overlap, and the
//     runs together cover 0..pages_used-1 with no gap.
//  2. A list in use has at least one page; only the single page of an empty
//     list holds no entries.
//  3. entry_count is the sum of page_count over the list's run.
//  4. Elements pages_used..page_capacity-1 hold 0xFF in every byte.
//  5. Every slot in use holds exactly one resident page, and every resident
//     page names a slot in use.
//  6. Every page written out holds one bit in its backend's bitmap, and
//     every set bit belongs to one page.
struct store_tables {
  uint8_t running;    // set up and not shut down since
  uint8_t suspended;  // buffer pool given up by list_store_suspend

  // Configuration.
  uint16_t page_size;    // a multiple of 128
  int16_t buffer_count;  // at least 2 while running

  // List table.
  int16_t list_slots;
  list_record* lists;

  // Page table: four parallel arrays of page_capacity elements, the first
  // pages_used of them in use.
  int16_t page_capacity;
  int16_t pages_used;
  uint8_t* page_kind;
  int16_t* page_count;
  int16_t* page_where;
  int16_t* page_sub;
  // The page table lives only in the spill file: a growth freed the arrays
  // and even arrays of the old size could not be had again.  Every operation
  // that needs the table tries to read it back first.
  uint8_t page_table_spilled;

  // Buffer pool.
  buffer_slot* slots;
  int16_t use_clock;
  int16_t current_slot;  // -1 = none
  uint8_t* current;      // the buffer of current_slot: the page being worked on

  scan_cursor scan;
};

extern store_tables store;

// Shared checks of the list operations (list_store.cpp).
// True when the store runs and `list` names a list record in use.
bool list_store_in_use(int16_t list);
// End the sequential scan, if any.
void list_store_end_scan();
