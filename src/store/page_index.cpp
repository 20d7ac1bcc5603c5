#include "store/page_index.h"

#include <cassert>

#include "store/list_status.h"
#include "store/store_memory.h"
#include "store/store_state.h"

// The tree is 1-based: node i (1 <= i <= pages_used) holds the sum of the
// counts of elements i - low(i) .. i - 1, low(i) being the lowest set bit of
// i.  Only nodes 1 .. store.prefix_mended are current: opening or removing
// element r lowers that to r, and the first query after it mends the nodes
// up to pages_used in one pass.  So a run of page openings (appends to a
// list with other lists behind it, while those are read through their
// cursors) costs one mend, not one each.  Nodes above pages_used are never
// read.

static int32_t low_bit(int32_t i) { return i & -i; }

// Sum of the counts of elements 0 .. n - 1.
static int64_t tree_prefix(int32_t n) {
  const int32_t* tree = store.page_prefix;
  int64_t sum = 0;
  for (int32_t i = n; i > 0; i -= low_bit(i)) sum += tree[i];
  return sum;
}

// Recompute nodes from + 1 .. pages_used from the counts, the nodes below
// from + 1 being right.  Each node is its own count plus its children (the
// nodes i - 1, i - 2, i - 4, ... below i - low(i) + 1), so the pass costs
// about one step per node.
static void tree_mend_from(int32_t from) {
  int32_t* tree = store.page_prefix;
  for (int32_t i = from + 1; i <= store.pages_used; ++i) {
    int32_t sum = store.page_count[i - 1];
    for (int32_t step = 1; step < low_bit(i); step <<= 1) sum += tree[i - step];
    tree[i] = sum;
  }
}

// The largest n (0 <= n <= pages_used) whose prefix sum is at most x
// (x >= 0), and x less that sum in *rest.
static int32_t tree_descend(int64_t x, int64_t* rest) {
  const int32_t* tree = store.page_prefix;
  int32_t n = 0;
  int32_t step = 1;
  while (step * 2 <= store.pages_used) step *= 2;
  for (; step > 0; step /= 2) {
    if (n + step <= store.pages_used && tree[n + step] <= x) {
      n += step;
      x -= tree[n];
    }
  }
  *rest = x;
  return n;
}

// Make every node up to pages_used current before a query.
static void tree_ready() {
  if (store.prefix_mended >= store.pages_used) return;
  tree_mend_from(store.prefix_mended);
  store.prefix_mended = store.pages_used;
}

static void forget_all_cursors() {
  for (position_cursor& cursor : store.cursors) cursor = position_cursor{-1, -1, 0, 0, 0};
  store.cursor_clock = 0;
}

void page_index_make() {
  assert(store.page_prefix == nullptr && store.page_kind != nullptr);
  forget_all_cursors();
  size_t bytes = sizeof(int32_t) * (static_cast<size_t>(store.page_capacity) + 1);
  store.page_prefix = static_cast<int32_t*>(store_memory_alloc(store_use_position_index, bytes));
  if (store.page_prefix == nullptr) return;
  store.page_prefix[0] = 0;
  store.prefix_mended = 0;
}

void page_index_destroy() {
  store_memory_free(store.page_prefix);
  store.page_prefix = nullptr;
  forget_all_cursors();
}

void page_index_count_changed(int32_t r, int32_t delta) {
  assert(r >= 0 && r < store.pages_used);
  if (store.page_prefix == nullptr || delta == 0) return;
  // Nodes above prefix_mended are made again from the counts when needed.
  for (int32_t i = r + 1; i <= store.prefix_mended; i += low_bit(i)) store.page_prefix[i] += delta;
}

static void move_slot_pages(int32_t r, int32_t removed, int32_t delta) {
  if (store.slots == nullptr) return;
  for (int16_t s = 0; s < store.buffer_count; ++s) {
    int32_t& page = store.slots[s].page;
    if (page < r) continue;
    if (page - r < removed) {
      page = -1;
    } else {
      page += delta;
    }
  }
}

void page_index_opened(int32_t r) {
  for (position_cursor& cursor : store.cursors) {
    if (cursor.list != -1 && cursor.page >= r) ++cursor.page;
  }
  move_slot_pages(r, 0, 1);
  if (store.prefix_mended > r) store.prefix_mended = r;
}

void page_index_closed(int32_t r, int32_t n) {
  for (position_cursor& cursor : store.cursors) {
    if (cursor.list == -1 || cursor.page < r) continue;
    if (cursor.page - r < n) {
      cursor.list = -1;
    } else {
      cursor.page -= n;
    }
  }
  move_slot_pages(r, n, -n);
  if (store.prefix_mended > r) store.prefix_mended = r;
}

void page_index_forget(int16_t list) {
  for (position_cursor& cursor : store.cursors) {
    if (cursor.list == list) cursor.list = -1;
  }
}

void page_index_appended(int16_t list) {
  for (position_cursor& cursor : store.cursors) {
    if (cursor.list == list) ++cursor.total;
  }
}

int64_t page_index_prefix(int32_t n) {
  if (store.page_prefix == nullptr) return -1;
  assert(n >= 0 && n <= store.pages_used);
  tree_ready();
  return tree_prefix(n);
}

static position_cursor* cursor_of(int16_t list) {
  for (position_cursor& cursor : store.cursors) {
    if (cursor.list == list) return &cursor;
  }
  return nullptr;
}

// The cursor's page or one next to it when it holds the position.  Only a
// cursor whose list's pages hold entry_count entries is asked: then both
// walks find what the sum from the first page finds.
static bool cursor_locate(const position_cursor& cursor, int32_t position, int32_t* r, int32_t* k) {
  const list_record& record = store.lists[cursor.list];
  if (cursor.total != record.entry_count) return false;
  int32_t page = cursor.page;
  int32_t base = cursor.base;
  if (position >= base) {
    for (int step = 0; step < 2 && page <= record.last_page; ++step) {
      int32_t count = store.page_count[page];
      if (position < base + count) {
        *r = page;
        *k = position - base;
        return true;
      }
      base += count;
      ++page;
    }
    return false;
  }
  for (int step = 0; step < 2 && page > record.first_page; ++step) {
    --page;
    base -= store.page_count[page];
    if (position >= base) {
      *r = page;
      *k = position - base;
      return true;
    }
  }
  return false;
}

// The walks over the page counts, one element at a time.
static int walk_locate(const list_record& record, int32_t position, int32_t* r, int32_t* k) {
  if (position < record.entry_count / 2) {
    int32_t total = 0;
    for (int32_t i = record.first_page; i <= record.last_page; ++i) {
      total += store.page_count[i];
      if (position < total) {
        *r = i;
        *k = position - (total - store.page_count[i]);
        return 0;
      }
    }
  } else {
    int32_t remainder = record.entry_count;
    for (int32_t i = record.last_page; i >= record.first_page; --i) {
      remainder -= store.page_count[i];
      if (position >= remainder) {
        *r = i;
        *k = position - remainder;
        return 0;
      }
    }
  }
  return -1;
}

// The same walks answered by the tree.  Forward: the first page whose
// running total passes P is the element where the prefix sum from the
// run's start passes P.  Backward: the first page from the end whose
// remainder (entry_count less the counts from it to the end) is at most P
// is the last element i of the run whose prefix sum up to i is at most
// prefix(last + 1) - entry_count + P.
static int tree_locate(const list_record& record, int32_t position, int32_t* r, int32_t* k) {
  tree_ready();
  int64_t x;
  if (position < record.entry_count / 2) {
    x = tree_prefix(record.first_page) + position;
  } else {
    x = tree_prefix(record.last_page + 1) - record.entry_count + position;
    if (x < 0) return -1;
  }
  int64_t rest;
  int32_t n = tree_descend(x, &rest);
  if (n < record.first_page || n > record.last_page) return -1;
  *r = n;
  *k = static_cast<int32_t>(rest);
  return 0;
}

// Entries the list's pages hold together.
static int32_t run_total(const list_record& record) {
  if (store.page_prefix != nullptr) {
    tree_ready();
    return static_cast<int32_t>(tree_prefix(record.last_page + 1) - tree_prefix(record.first_page));
  }
  int32_t total = 0;
  for (int32_t i = record.first_page; i <= record.last_page; ++i) total += store.page_count[i];
  return total;
}

int page_index_locate(int16_t list, int32_t position, int32_t* r, int32_t* k, bool keep) {
  const list_record& record = store.lists[list];
  assert(position >= 0 && position < record.entry_count);
  position_cursor* cursor = cursor_of(list);
  bool found = cursor != nullptr && cursor_locate(*cursor, position, r, k);
  if (!found) {
    int located = store.page_prefix != nullptr ? tree_locate(record, position, r, k) : walk_locate(record, position, r, k);
    if (located != 0) {
      list_status = list_internal_failure;
      return -1;
    }
  }
  if (!keep) return 0;
  // A cursor is kept only while the pages hold entry_count entries, so that
  // its base is the sum from the first page whichever walk found it.
  int32_t total = found ? cursor->total : run_total(record);
  if (total != record.entry_count) {
    if (cursor != nullptr) cursor->list = -1;
    return 0;
  }
  if (cursor == nullptr) {
    // A free cursor, or else the one used longest ago.
    cursor = &store.cursors[0];
    for (position_cursor& other : store.cursors) {
      if (other.list == -1) {
        cursor = &other;
        break;
      }
      if (other.used < cursor->used) cursor = &other;
    }
  }
  *cursor = position_cursor{list, *r, position - *k, total, ++store.cursor_clock};
  return 0;
}
