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
static constexpr int32_t capacity_limit = 32767;

struct page_arrays {
  uint8_t* kind;
  int16_t* count;
  int16_t* where;
  int16_t* sub;
};

// The spill file while the old arrays live in it.
struct spill_file {
  int fd;
  int16_t capacity;  // elements it holds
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

// All four arrays for n elements, every byte 0xFF; or none of them (the
// allocation stops at the first array that cannot be had).
static int arrays_make(page_arrays* arrays, int32_t n) {
  size_t words = sizeof(int16_t) * static_cast<size_t>(n);
  *arrays = page_arrays{nullptr, nullptr, nullptr, nullptr};
  arrays->kind = static_cast<uint8_t*>(store_memory_alloc(store_use_page_table, static_cast<size_t>(n)));
  if (arrays->kind != nullptr) arrays->count = static_cast<int16_t*>(store_memory_alloc(store_use_page_table, words));
  if (arrays->count != nullptr) arrays->where = static_cast<int16_t*>(store_memory_alloc(store_use_page_table, words));
  if (arrays->where != nullptr) arrays->sub = static_cast<int16_t*>(store_memory_alloc(store_use_page_table, words));
  if (arrays->sub == nullptr) {
    arrays_free(arrays);
    return -1;
  }
  std::memset(arrays->kind, 0xFF, static_cast<size_t>(n));
  std::memset(arrays->count, 0xFF, words);
  std::memset(arrays->where, 0xFF, words);
  std::memset(arrays->sub, 0xFF, words);
  return 0;
}

static void arrays_install(const page_arrays& arrays, int32_t n) {
  store.page_kind = arrays.kind;
  store.page_count = arrays.count;
  store.page_where = arrays.where;
  store.page_sub = arrays.sub;
  store.page_capacity = static_cast<int16_t>(n);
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

// Write the installed arrays to a new spill file: page_kind (page_capacity
// bytes), then page_count, page_where and page_sub (2 * page_capacity bytes
// each).  0, or -1 with no file left behind.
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
  long n = store.page_capacity;
  long words = n * static_cast<long>(sizeof(int16_t));
  if (file_io.write(spill.fd, store.page_kind, n) != n || file_io.write(spill.fd, store.page_count, words) != words ||
      file_io.write(spill.fd, store.page_where, words) != words || file_io.write(spill.fd, store.page_sub, words) != words) {
    spill_delete();
    return -1;
  }
  spill.capacity = store.page_capacity;
  return 0;
}

// Read the spilled arrays into the first spill.capacity elements of
// `arrays`.  0, or -1.
static int spill_read(const page_arrays& arrays) {
  long n = spill.capacity;
  long words = n * static_cast<long>(sizeof(int16_t));
  if (file_io.seek(spill.fd, 0) != 0) return -1;
  if (file_io.read(spill.fd, arrays.kind, n) != n || file_io.read(spill.fd, arrays.count, words) != words ||
      file_io.read(spill.fd, arrays.where, words) != words || file_io.read(spill.fd, arrays.sub, words) != words) {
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

int page_table_make() {
  assert(store.page_kind == nullptr && store.page_capacity > 0);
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

void page_table_open(int16_t r) {
  assert(store.page_kind != nullptr);
  assert(store.pages_used < store.page_capacity && r >= 0 && r <= store.pages_used);
  size_t moved = static_cast<size_t>(store.pages_used - r);
  std::memmove(store.page_kind + r + 1, store.page_kind + r, moved);
  std::memmove(store.page_count + r + 1, store.page_count + r, moved * sizeof(int16_t));
  std::memmove(store.page_where + r + 1, store.page_where + r, moved * sizeof(int16_t));
  std::memmove(store.page_sub + r + 1, store.page_sub + r, moved * sizeof(int16_t));
  ++store.pages_used;
  page_index_opened(r);
}

void page_table_set_count(int16_t r, int16_t count) {
  assert(r >= 0 && r < store.pages_used);
  int32_t delta = count - store.page_count[r];
  store.page_count[r] = count;
  page_index_count_changed(r, delta);
}

void page_table_close(int16_t r, int16_t n) {
  assert(store.page_kind != nullptr);
  assert(r >= 0 && n >= 1 && r + n <= store.pages_used);
  size_t moved = static_cast<size_t>(store.pages_used - r - n);
  std::memmove(store.page_kind + r, store.page_kind + r + n, moved);
  std::memmove(store.page_count + r, store.page_count + r + n, moved * sizeof(int16_t));
  std::memmove(store.page_where + r, store.page_where + r + n, moved * sizeof(int16_t));
  std::memmove(store.page_sub + r, store.page_sub + r + n, moved * sizeof(int16_t));
  int16_t end = static_cast<int16_t>(store.pages_used - n);
  size_t freed = static_cast<size_t>(n);
  std::memset(store.page_kind + end, 0xFF, freed);
  std::memset(store.page_count + end, 0xFF, freed * sizeof(int16_t));
  std::memset(store.page_where + end, 0xFF, freed * sizeof(int16_t));
  std::memset(store.page_sub + end, 0xFF, freed * sizeof(int16_t));
  store.pages_used = end;
  page_index_closed(r, n);
}

void page_table_shift_runs(int16_t after, int16_t delta, int16_t except) {
  for (int16_t i = 0; i < store.list_slots; ++i) {
    list_record& list = store.lists[i];
    if (i == except || list.first_page == -1 || list.first_page <= after) continue;
    list.first_page = static_cast<int16_t>(list.first_page + delta);
    list.last_page = static_cast<int16_t>(list.last_page + delta);
  }
}

int page_table_grow() {
  assert(store.page_kind != nullptr && store.pages_used == store.page_capacity);
  int32_t step = growth_step;
  if (store.page_capacity + step > capacity_limit) step = capacity_limit - store.page_capacity;
  if (step == 0) {
    list_status = list_out_of_memory;
    return -1;
  }
  int32_t n = store.page_capacity + step;
  size_t old = static_cast<size_t>(store.page_capacity);

  page_arrays arrays;
  if (arrays_make(&arrays, n) == 0) {
    std::memcpy(arrays.kind, store.page_kind, old);
    std::memcpy(arrays.count, store.page_count, old * sizeof(int16_t));
    std::memcpy(arrays.where, store.page_where, old * sizeof(int16_t));
    std::memcpy(arrays.sub, store.page_sub, old * sizeof(int16_t));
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
  int16_t capacity = spill.capacity;
  spill_delete();
  store.page_table_spilled = 0;
  arrays_install(arrays, capacity);
  page_index_make();
  return 0;
}
