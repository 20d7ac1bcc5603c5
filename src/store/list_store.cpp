/*
 * Sets up and shuts down the store, and creates, counts and releases the lists in it. A list is a
 * record in store.lists that names a run of consecutive page-table elements, and the record's
 * index is the handle callers hold. Set-up has to come first: it builds the list table, the page
 * table and the page pool, and the list calls here are refused until store.running is 1. Outcomes
 * travel through list_status next to the return value.
 */
#include "store/list_store.h"

#include <cassert>
#include <cstring>

#include "store/expanded_memory.h"
#include "store/extended_memory.h"
#include "store/list_store_check.h"
#include "store/store_file.h"
#include "store/page_index.h"
#include "store/page_pool.h"
#include "store/page_table.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"


// Before the first set-up: 20 list records and 512 page-table elements.  A
// set-up after a shutdown starts from the smaller values of the shutdown.
constinit store_tables store = {
    .running = 0,
    .suspended = 0,
    .page_size = 2048,
    .buffer_count = 10,
    .list_slots = 20,
    .lists = nullptr,
    .page_capacity = 512,
    .pages_used = 0,
    .page_limit = 0,            // set at set-up
    .page_kind = nullptr,
    .page_count = nullptr,
    .page_where = nullptr,
    .page_sub = nullptr,
    .page_table_spilled = 0,
    .page_prefix = nullptr,
    .prefix_mended = 0,
    .cursors = {position_cursor{-1, -1, 0, 0, 0}, position_cursor{-1, -1, 0, 0, 0}, position_cursor{-1, -1, 0, 0, 0},
                position_cursor{-1, -1, 0, 0, 0}, position_cursor{-1, -1, 0, 0, 0}, position_cursor{-1, -1, 0, 0, 0},
                position_cursor{-1, -1, 0, 0, 0}, position_cursor{-1, -1, 0, 0, 0}},
    .cursor_clock = 0,
    .slots = nullptr,
    .use_clock = 0,
    .current_slot = -1,
    .current = nullptr,
    .scan = scan_cursor{-1, -1, 0, 0, 0},
};

static constexpr int16_t list_table_step = 10;

// The tests run left to right, so store.lists is read only once the store runs and the index is in
// range. A negative or too large handle gives false without touching the table.
bool list_store_in_use(int16_t list) {
  return store.running && list >= 0 && list < store.list_slots && store.lists[list].first_page != -1;
}

void list_store_end_scan() { store.scan.valid = 0; }

// A list table of `slots` records, every byte 0xFF (every record free), or
// null.
static list_record* make_list_table(int32_t slots) {
  // Bytes of 0xFF make first_page read as -1, the mark of a free record.
  size_t bytes = sizeof(list_record) * static_cast<size_t>(slots);
  list_record* table = static_cast<list_record*>(store_memory_alloc(store_use_list_table, bytes));
  if (table != nullptr) std::memset(table, 0xFF, bytes);
  return table;
}

// Free every table, buffer and backend; reset the configuration.
static void release_everything() {
  store.scan.valid = 0;
  expanded_memory_release();
  extended_memory_release();
  store_memory_free(store.lists);
  store.lists = nullptr;
  page_table_destroy();
  page_pool_destroy();
  swap_file_release();
  store.running = 0;
  store.suspended = 0;
  // The next set-up takes its table sizes from here, so it makes 5 list records where the first
  // one made 20.
  store.list_slots = 5;
  store.page_capacity = 256;
  store.page_size = 2048;
  store.buffer_count = 10;
  store.pages_used = 0;
  store.use_clock = 0;
}

int list_store_setup(uint16_t page_size, int16_t buffer_count) {
  assert(!store.running && "the store is set up once");
  // Sizes that are 0 or would round up past 65535 are never asked for.
  assert(page_size > 0 && page_size <= 65408);
  store.scan.valid = 0;
  store.buffer_count = buffer_count < 2 ? 2 : buffer_count;
  // Rounds up to a multiple of 128: 2048 stays, while 2000 is 80 past 1920 and gains 48 to become
  // 2048. The largest size accepted above, 65408, is itself a multiple, so the sum fits in 16
  // bits.
  store.page_size = page_size % 128 == 0 ? page_size : static_cast<uint16_t>(page_size + (128 - page_size % 128));
  // An expanded-memory page of 16 KB cannot hold a larger page.
  if (store.page_size > 16384) expanded_memory_disable();
  store.lists = make_list_table(store.list_slots);
  // The chain stops at the first failure, and the release then takes down what was built before
  // it. store.running is still 0 at that point, so set-up may be tried again.
  if (store.lists == nullptr || page_table_make() != 0 || page_pool_make() != 0) {
    release_everything();
    list_status = list_out_of_memory;
    return -1;
  }
  store.running = 1;
  store.suspended = 0;
  list_status = list_ok;
  return 0;
}

int list_store_shutdown() {
  // A suspended store is left as it is; the refusal comes before anything is freed.
  if (store.suspended) {
    list_status = list_refused;
    return -1;
  }
  release_everything();
  list_status = list_ok;
  return 0;
}

// The lowest free list record, growing the table by 10 records when every
// record is in use.  -1 with status -3 when the table cannot grow.
static int16_t take_list_record() {
  // Growth is followed by another pass, which finds the first new record: with 20 records in use
  // the table becomes 30 long and the pass returns 20. The record is not marked here, so it stays
  // free until the caller sets first_page.
  for (;;) {
    for (int16_t i = 0; i < store.list_slots; ++i) {
      if (store.lists[i].first_page == -1) return i;
    }
    // Handles are int16_t, so the count must not pass 32767; a table of more than 32757 records is
    // not grown.
    if (store.list_slots > INT16_MAX - list_table_step) {
      list_status = list_out_of_memory;
      return -1;
    }
    int32_t slots = store.list_slots + list_table_step;
    list_record* table = make_list_table(slots);
    if (table == nullptr) {
      list_status = list_out_of_memory;
      return -1;
    }
    // Records past the old count keep their 0xFF bytes and so are free. Handles are indexes and
    // survive the move, but a pointer or reference into the old table does not.
    std::memcpy(table, store.lists, sizeof(list_record) * static_cast<size_t>(store.list_slots));
    store_memory_free(store.lists);
    store.lists = table;
    store.list_slots = static_cast<int16_t>(slots);
  }
}

// A new list gets one empty page, placed after the last used page-table element. The list record
// is written last, so a failure in an earlier step returns with the record still free.
int16_t list_create() {
  if (store.suspended || !store.running) {
    list_status = list_refused;
    return -1;
  }
  list_store_end_scan();
  if (page_table_ready() != 0) return -1;
  int16_t list = take_list_record();
  if (list < 0) return -1;
  if (store.pages_used == store.page_capacity && page_table_grow() != 0) return -1;
  if (page_pool_obtain_buffer() != 0) return -1;
  // A page without entries must be zero in every byte; list_store_check_invariants tests for it.
  std::memset(store.current, 0, store.page_size);
  int32_t r = store.pages_used;
  page_table_open(r);
  store.page_kind[r] = page_resident;
  page_table_set_count(r, 0);
  store.page_where[r] = store.current_slot;
  store.page_sub[r] = -1;
  store.slots[store.current_slot].page = r;
  store.lists[list] = list_record{r, r, 0};
  list_status = list_ok;
  return list;
}

int list_release(int16_t list) {
  if (store.suspended || !list_store_in_use(list)) {
    list_status = list_refused;
    return -1;
  }
  list_store_end_scan();
  if (page_table_ready() != 0) return -1;
  list_record& record = store.lists[list];
  int32_t first = record.first_page;
  int32_t last = record.last_page;
  // Both ends belong to the run: pages 4..6 give 3.
  int32_t n = last - first + 1;
  // The record is free now; entry_count is reset by the next list_create.
  record.first_page = -1;
  record.last_page = -1;
  page_index_forget(list);
  // Storage is given back while first..last still index this list's elements, before
  // page_table_close is called on them.
  for (int32_t i = first; i <= last; ++i) page_pool_free_page_storage(i);
  page_table_shift_runs(last, -n, -1);
  page_table_close(first, n);
  list_status = list_ok;
  return 0;
}

// An empty list gives 0 and a handle not in use gives -1. Only the list record is read, and the
// suspended flag is not tested.
int32_t list_count(int16_t list) {
  if (!list_store_in_use(list)) {
    list_status = list_refused;
    return -1;
  }
  list_status = list_ok;
  return store.lists[list].entry_count;
}

void list_store_reset() {
  store_memory_clear_faults();
  list_store_shutdown();
  list_status = list_ok;
  list_store_check_reset();
  store_file_reset();
}

int list_store_suspend() { return page_pool_suspend(); }

int list_store_resume(int16_t buffer_count) { return page_pool_resume(buffer_count); }
