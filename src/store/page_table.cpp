#include "store/page_table.h"

#include <cassert>
#include <cstring>

#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "store/list_status.h"
#include "store/page_index.h"
#include "store/store_file.h"
#include "store/store_memory.h"
#include "store/store_state.h"

static constexpr int32_t growth_step = 256;

struct page_arrays {
  uint8_t* kind;
  int16_t* count;
  int32_t* where;
  int16_t* sub;
};

// The spill file while the old arrays live in it.
struct spill_file {
  int fd;
  int32_t capacity;  // elements it holds
  char path[store_file_path_size];
};

constinit static spill_file spill = {-1, 0, {0}};

static void arrays_free(page_arrays* arrays) {
  store_memory_free(arrays->kind);
  store_memory_free(arrays->count);
  store_memory_free(arrays->where);
  store_memory_free(arrays->sub);
  *arrays = page_arrays{nullptr, nullptr, nullptr, nullptr};
}

// Bytes of each array for n elements.
static size_t kind_bytes(int32_t n) { return static_cast<size_t>(n); }
static size_t count_bytes(int32_t n) { return sizeof(int16_t) * static_cast<size_t>(n); }
static size_t where_bytes(int32_t n) { return sizeof(int32_t) * static_cast<size_t>(n); }
static size_t sub_bytes(int32_t n) { return sizeof(int16_t) * static_cast<size_t>(n); }

// All four arrays for n elements, every byte 0xFF; or none of them (the
// allocation stops at the first array that cannot be had).
static int arrays_make(page_arrays* arrays, int32_t n) {
  *arrays = page_arrays{nullptr, nullptr, nullptr, nullptr};
  arrays->kind = static_cast<uint8_t*>(store_memory_alloc(store_use_page_table, kind_bytes(n)));
  if (arrays->kind != nullptr) arrays->count = static_cast<int16_t*>(store_memory_alloc(store_use_page_table, count_bytes(n)));
  if (arrays->count != nullptr) arrays->where = static_cast<int32_t*>(store_memory_alloc(store_use_page_table, where_bytes(n)));
  if (arrays->where != nullptr) arrays->sub = static_cast<int16_t*>(store_memory_alloc(store_use_page_table, sub_bytes(n)));
  if (arrays->sub == nullptr) {
    arrays_free(arrays);
    return -1;
  }
  std::memset(arrays->kind, 0xFF, kind_bytes(n));
  std::memset(arrays->count, 0xFF, count_bytes(n));
  std::memset(arrays->where, 0xFF, where_bytes(n));
  std::memset(arrays->sub, 0xFF, sub_bytes(n));
  return 0;
}

static void arrays_install(const page_arrays& arrays, int32_t n) {
  store.page_kind = arrays.kind;
  store.page_count = arrays.count;
  store.page_where = arrays.where;
  store.page_sub = arrays.sub;
  store.page_capacity = n;
}

static void arrays_free_installed() {
  store_memory_free(store.page_kind);
  store_memory_free(store.page_count);
  store_memory_free(store.page_where);
  store_memory_free(store.page_sub);
  store.page_kind = nullptr;
  store.page_count = nullptr;
  store.page_where = nullptr;
  store.page_sub = nullptr;
}

static void spill_delete() {
  file_io.close(spill.fd);
  // The name went when the file was made, unless it could not be removed.
  if (spill.path[0] != '\0') {
    leftover_files_drop(spill.path);
    file_io.remove(spill.path);
  }
  spill.fd = -1;
  spill.capacity = 0;
  spill.path[0] = '\0';
}

// One array to (`out`) or from the spill file at its offset, with one call:
// true when every byte moved.
static bool spill_transfer(bool out, void* bytes, size_t size) {
  const long count = static_cast<long>(size);
  return (out ? file_io.write(spill.fd, bytes, count) : file_io.read(spill.fd, bytes, count)) == count;
}

// Write the installed arrays to a new spill file: page_kind (page_capacity
// bytes), then page_count (2 * page_capacity bytes), page_where
// (4 * page_capacity bytes) and page_sub (2 * page_capacity bytes).  0, or
// -1 with no file left behind.
static int spill_write() {
  spill.fd = store_file_create(".", ".WB#", spill.path);
  if (spill.fd < 0) {
    spill.path[0] = '\0';
    return -1;
  }
  // Used only through its descriptor: without a name a killed run leaves
  // nothing behind.
  if (file_io.remove(spill.path) == 0) {
    leftover_files_drop(spill.path);  // nothing left for a signal handler to remove
    spill.path[0] = '\0';
  }
  const int32_t n = store.page_capacity;
  if (!spill_transfer(true, store.page_kind, kind_bytes(n)) || !spill_transfer(true, store.page_count, count_bytes(n)) ||
      !spill_transfer(true, store.page_where, where_bytes(n)) || !spill_transfer(true, store.page_sub, sub_bytes(n))) {
    spill_delete();
    return -1;
  }
  spill.capacity = store.page_capacity;
  return 0;
}

// Read the spilled arrays into the first spill.capacity elements of
// `arrays`.  0, or -1.
static int spill_read(const page_arrays& arrays) {
  const int32_t n = spill.capacity;
  if (file_io.seek(spill.fd, 0) != 0) return -1;
  if (!spill_transfer(false, arrays.kind, kind_bytes(n)) || !spill_transfer(false, arrays.count, count_bytes(n)) ||
      !spill_transfer(false, arrays.where, where_bytes(n)) || !spill_transfer(false, arrays.sub, sub_bytes(n))) {
    return -1;
  }
  return 0;
}

// The prefix sums for the new capacity (the cursors stay: no element moved).
static void index_remake() {
  position_cursor kept[position_cursor_count];
  uint32_t clock = store.cursor_clock;
  for (int c = 0; c < position_cursor_count; ++c) kept[c] = store.cursors[c];
  page_index_destroy();
  page_index_make();
  for (int c = 0; c < position_cursor_count; ++c) store.cursors[c] = kept[c];
  store.cursor_clock = clock;
}

int32_t page_table_limit(uint16_t page_size) {
  assert(page_size >= 128);
  const int32_t entries_most = (page_size - 4) / 6;   // records of 6 bytes and no data
  return INT32_MAX / entries_most;
}

int page_table_make() {
  assert(store.page_kind == nullptr && store.page_capacity > 0);
  store.page_limit = page_table_limit(store.page_size);
  assert(store.page_capacity <= store.page_limit);
  page_arrays arrays;
  if (arrays_make(&arrays, store.page_capacity) != 0) return -1;
  arrays_install(arrays, store.page_capacity);
  store.pages_used = 0;
  page_index_make();
  return 0;
}

void page_table_destroy() {
  page_index_destroy();
  arrays_free_installed();
  if (store.page_table_spilled) spill_delete();
  store.page_table_spilled = 0;
  store.pages_used = 0;
}

void page_table_open(int32_t r) {
  assert(store.page_kind != nullptr);
  assert(store.pages_used < store.page_capacity && r >= 0 && r <= store.pages_used);
  const int32_t moved = store.pages_used - r;
  std::memmove(store.page_kind + r + 1, store.page_kind + r, kind_bytes(moved));
  std::memmove(store.page_count + r + 1, store.page_count + r, count_bytes(moved));
  std::memmove(store.page_where + r + 1, store.page_where + r, where_bytes(moved));
  std::memmove(store.page_sub + r + 1, store.page_sub + r, sub_bytes(moved));
  ++store.pages_used;
  page_index_opened(r);
}

void page_table_set_count(int32_t r, int16_t count) {
  assert(r >= 0 && r < store.pages_used);
  int32_t delta = count - store.page_count[r];
  store.page_count[r] = count;
  page_index_count_changed(r, delta);
}

void page_table_close(int32_t r, int32_t n) {
  assert(store.page_kind != nullptr);
  assert(r >= 0 && n >= 1 && r <= store.pages_used - n);
  const int32_t moved = store.pages_used - r - n;
  std::memmove(store.page_kind + r, store.page_kind + r + n, kind_bytes(moved));
  std::memmove(store.page_count + r, store.page_count + r + n, count_bytes(moved));
  std::memmove(store.page_where + r, store.page_where + r + n, where_bytes(moved));
  std::memmove(store.page_sub + r, store.page_sub + r + n, sub_bytes(moved));
  const int32_t end = store.pages_used - n;
  std::memset(store.page_kind + end, 0xFF, kind_bytes(n));
  std::memset(store.page_count + end, 0xFF, count_bytes(n));
  std::memset(store.page_where + end, 0xFF, where_bytes(n));
  std::memset(store.page_sub + end, 0xFF, sub_bytes(n));
  store.pages_used = end;
  page_index_closed(r, n);
}

void page_table_shift_runs(int32_t after, int32_t delta, int16_t except) {
  for (int16_t i = 0; i < store.list_slots; ++i) {
    list_record& list = store.lists[i];
    if (i == except || list.first_page == -1 || list.first_page <= after) continue;
    list.first_page += delta;
    list.last_page += delta;
  }
}

int page_table_grow() {
  assert(store.page_kind != nullptr && store.pages_used == store.page_capacity);
  int32_t step = store.page_capacity / 8 > growth_step ? store.page_capacity / 8 : growth_step;
  if (step > store.page_limit - store.page_capacity) step = store.page_limit - store.page_capacity;
  if (step <= 0) {
    list_status = list_out_of_memory;
    return -1;
  }
  const int32_t n = store.page_capacity + step;
  const int32_t old = store.page_capacity;

  page_arrays arrays;
  if (arrays_make(&arrays, n) == 0) {
    std::memcpy(arrays.kind, store.page_kind, kind_bytes(old));
    std::memcpy(arrays.count, store.page_count, count_bytes(old));
    std::memcpy(arrays.where, store.page_where, where_bytes(old));
    std::memcpy(arrays.sub, store.page_sub, sub_bytes(old));
    arrays_free_installed();
    arrays_install(arrays, n);
    index_remake();
    return 0;
  }

  // Not enough memory for both: park the old arrays in the spill file, free
  // them, and try again with their room.
  if (spill_write() != 0) {
    list_status = list_out_of_memory;
    return -1;
  }
  // The prefix sums are made again from the counts: their room goes too.
  page_index_destroy();
  arrays_free_installed();
  store.page_table_spilled = 1;
  if (arrays_make(&arrays, n) == 0) {
    if (spill_read(arrays) == 0) {
      spill_delete();
      store.page_table_spilled = 0;
      arrays_install(arrays, n);
      page_index_make();
      return 0;
    }
    arrays_free(&arrays);
  }
  // Still missing: the old size again.  When even that cannot be had, the
  // table stays in the spill file and the next operation tries again.
  page_table_ready();
  list_status = list_out_of_memory;
  return -1;
}

int page_table_ready() {
  if (!store.page_table_spilled) return 0;
  page_arrays arrays;
  if (arrays_make(&arrays, spill.capacity) != 0) {
    list_status = list_out_of_memory;
    return -1;
  }
  if (spill_read(arrays) != 0) {
    arrays_free(&arrays);
    list_status = list_out_of_memory;
    return -1;
  }
  const int32_t capacity = spill.capacity;
  spill_delete();
  store.page_table_spilled = 0;
  arrays_install(arrays, capacity);
  page_index_make();
  return 0;
}
