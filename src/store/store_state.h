// The list store's tables, shared by its modules (list_store, list_page,
// page_table, page_pool and the backends).  There is one store per process;
// callers outside the store use list_store.h only (tests also read these
// tables to check what the operations did).
#pragma once

#include <cstdint>

// page_kind: where a page is.
enum : uint8_t {
  page_resident = 0,   // in a page buffer; page_where = its slot, page_sub = -1
  page_expanded = 1,   // expanded memory; page_where = block record, page_sub = page in the block
  page_extended = 2,   // extended memory; as for expanded memory
  page_swapped = 4,    // swap file; page_where = page number in the file, page_sub = -1
  page_unused = 0xFF,  // element not in use (every byte of it 0xFF)
};

// One record of the list table, indexed by list handle.  A record whose
// bytes are all 0xFF is free (first_page -1).
struct list_record {
  int32_t first_page;   // page-table index of the list's first page; -1 = record free
  int32_t last_page;    // page-table index of its last page
  int32_t entry_count;  // entries in the list
};

// One record of the buffer slot table.
struct buffer_slot {
  int16_t stamp;    // use clock at the last use; -1 = slot free
  uint8_t* buffer;  // page_size bytes, allocated at set-up
  int32_t page;     // page-table index of the page the slot holds; -1 = none
};

// The sequential scan: valid from a successful list_scan_first until any
// other operation except list_count.
struct scan_cursor {
  int16_t list;
  int32_t page;    // page-table index of the page being scanned
  uint16_t head;   // that page's head offset
  uint16_t entry;  // offset of the current entry's record
  uint8_t valid;
};

// Where a recent position of a list was found, so that the next position
// near it (the one after, the one before) is found without a search.
struct position_cursor {
  int16_t list;   // -1 = cursor not in use
  int32_t page;   // page-table index of a page of the list
  int32_t base;   // list position of that page's first entry
  int32_t total;  // entries the list's pages held together when the cursor was set, kept
                  // current by appends (every other change to the list drops its cursor)
  uint32_t used;  // the index's use count at the last use (the oldest cursor is reused)
};

inline constexpr int position_cursor_count = 8;

// Invariants of the tables while the store runs (checked by
// list_store_check_invariants):
//  1. The pages of one list are the run first_page..last_page of the page
//     table, in list order; runs of different lists never overlap, and the
//     runs together cover 0..pages_used-1 with no gap.
//  2. A list in use has at least one page; only the single page of an empty
//     list holds no entries.
//  3. entry_count is the sum of page_count over the list's run.
//  4. Elements pages_used..page_capacity-1 hold 0xFF in every byte, and
//     page_capacity is at most page_limit.
//  5. Every slot in use holds exactly one resident page, and every resident
//     page names a slot in use.
//  6. Every page written out holds one bit in its backend's bitmap, and
//     every set bit belongs to one page.
//  7. A slot in use names its page: slots[s].page is the one page whose
//     page_kind is 0 and page_where is s; a free slot names none (-1).
//  8. page_prefix, when it is there, is a Fenwick tree of the page counts
//     over the elements 0..pages_used-1: for 1 <= i <= prefix_mended
//     (<= pages_used), page_prefix[i] is the sum of page_count over the
//     elements i - (i & -i) .. i - 1; the nodes above prefix_mended are
//     made again from the counts before the tree is asked.  It has
//     page_capacity + 1 elements.
//  9. A cursor in use names a list in use and a page p of its run, with base
//     the sum of page_count over first_page..p-1 and total the sum over the
//     whole run.
// 10. The searches for a free backend page skip only what is full: a
//     64-bit word of the swap bitmap is marked full exactly when its eight
//     bytes are 0xFF, and no record of a block table below its search hint
//     holds a block with a free page.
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
  // pages_used of them in use.  Page numbers and counts of pages are 32-bit;
  // an element's entry count and its page in a memory block stay 16-bit, as
  // a page holds at most (page_size - 4) / 6 entries and a block at most a
  // few hundred pages.
  int32_t page_capacity;
  int32_t pages_used;
  // The most elements the table grows to, set at set-up from the page size:
  // a full table of full pages holds no more than INT32_MAX entries, so
  // every count and sum of entries fits 32 bits (6,316,128 pages of 2048
  // bytes, some 12 GB of lists).
  int32_t page_limit;
  uint8_t* page_kind;
  int16_t* page_count;
  int32_t* page_where;
  int16_t* page_sub;
  // The page table lives only in the spill file: a growth freed the arrays
  // and even arrays of the old size could not be had again.  Every operation
  // that needs the table tries to read it back first.
  uint8_t page_table_spilled;
  // Prefix sums of page_count (invariant 8), or null when they could not be
  // had: positions are then found by summing the counts.
  int32_t* page_prefix;
  int32_t prefix_mended;  // nodes 1..prefix_mended of page_prefix are current
  position_cursor cursors[position_cursor_count];
  uint32_t cursor_clock;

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
