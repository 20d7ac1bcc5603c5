// Paged lists: the page layout and the entry operations (insert, append,
// fetch, scan, delete, replace) with the page splits and compactions they
// need.  Every page edit works on the current buffer, made current by the
// page pool just before.
#include <cassert>
#include <cstring>

#include "store/list_store.h"
#include "store/page_index.h"
#include "store/page_pool.h"
#include "store/page_table.h"
#include "store/store_memory.h"
#include "store/store_state.h"

// Page layout (page_size bytes; every field unsigned 16-bit, low byte first):
//
//   offset 0  end offset   first byte after the last record written into the
//                          page; 0 = the page is empty (every byte of it 0)
//   offset 2  head offset  record of the page's first entry in list order
//   offset 4  entry records
//
// Entry record at offset e:
//
//   e + 0  next    record of the next entry in list order; the last entry's
//                  next is the head offset
//   e + 2  back    record of the previous entry, plus 2; the first entry's
//                  back is the last entry's record plus 2
//   e + 4  length  number of data bytes
//   e + 6  data
//
// The records form a circular doubly linked chain in list order; their
// physical order may differ (an entry inserted in the middle is written at
// the end offset) until a split or a compaction packs them again.  Removed
// or shortened entries leave dead bytes that only a compaction reclaims.

static constexpr uint16_t records_start = 4;
static constexpr uint16_t record_header = 6;

static uint16_t get16(const uint8_t* page, uint32_t at) {
  return static_cast<uint16_t>(page[at] | (page[at + 1] << 8));
}

static void set16(uint8_t* page, uint32_t at, uint32_t value) {
  assert(value <= 0xFFFF);
  page[at] = static_cast<uint8_t>(value & 0xFF);
  page[at + 1] = static_cast<uint8_t>(value >> 8);
}

static uint16_t page_end(const uint8_t* page) { return get16(page, 0); }
static uint16_t page_head(const uint8_t* page) { return get16(page, 2); }
static uint16_t record_next(const uint8_t* page, uint16_t e) { return get16(page, e); }
static uint16_t record_back(const uint8_t* page, uint16_t e) { return get16(page, e + 2u); }
static uint16_t record_length(const uint8_t* page, uint16_t e) { return get16(page, e + 4u); }

// The record of the k-th entry: k links followed from the head.
static uint16_t page_walk(const uint8_t* page, int32_t k) {
  uint16_t e = page_head(page);
  for (int32_t i = 0; i < k; ++i) e = record_next(page, e);
  return e;
}

// Page size less 4 less every entry's length + 6.
static int32_t page_room_in_all(const uint8_t* page) {
  int32_t room = store.page_size - records_start;
  if (page_end(page) == 0) return room;
  uint16_t head = page_head(page);
  uint16_t e = head;
  do {
    room -= record_length(page, e) + record_header;
    e = record_next(page, e);
  } while (e != head);
  return room;
}

// Copy the entry at record `from` of `source` and every one after it in list
// order (up to the source's head) into the zeroed page `target`, as records
// packed from offset 4 in list order.
static void page_pack(const uint8_t* source, uint16_t from, uint8_t* target) {
  uint16_t head = page_head(source);
  uint32_t at = records_start;
  uint32_t previous = 0;
  uint16_t e = from;
  do {
    uint16_t length = record_length(source, e);
    set16(target, at + 4, length);
    if (length > 0) std::memcpy(target + at + record_header, source + e + record_header, length);
    set16(target, at, at + record_header + length);
    if (at != records_start) set16(target, at + 2, previous + 2);
    previous = at;
    at += record_header + length;
    e = record_next(source, e);
  } while (e != head);
  set16(target, 0, at);
  set16(target, 2, records_start);
  set16(target, records_start + 2, previous + 2);
  set16(target, previous, records_start);
}

// Rewrite the page with its entries packed in list order.  0, or -1 when the
// scratch page cannot be had (the page is unchanged).
static int page_compact(uint8_t* page) {
  uint8_t* scratch = static_cast<uint8_t*>(store_memory_alloc(store_use_scratch, store.page_size));
  if (scratch == nullptr) return -1;
  std::memset(scratch, 0, store.page_size);
  page_pack(page, page_head(page), scratch);
  std::memcpy(page, scratch, store.page_size);
  store_memory_free(scratch);
  return 0;
}

// Write an entry of n bytes into the page before its k-th entry (k = -1:
// after the last).  True when it fitted; false, with the page unchanged
// (unless compacted), when it did not.
static bool page_put(uint8_t* page, int32_t k, const uint8_t* data, uint16_t n) {
  uint32_t need = static_cast<uint32_t>(n) + record_header;
  uint16_t end = page_end(page);
  if (end != 0 && static_cast<uint32_t>(store.page_size - end) < need) {
    if (page_room_in_all(page) < static_cast<int32_t>(need)) return false;
    if (page_compact(page) != 0) return false;
    end = page_end(page);
  }
  if (end == 0) {
    set16(page, 0, records_start + need);
    set16(page, 2, records_start);
    set16(page, records_start, records_start);
    set16(page, records_start + 2, records_start + 2);
    set16(page, records_start + 4, n);
    if (n > 0) std::memcpy(page + records_start + record_header, data, n);
    return true;
  }
  uint16_t e = end;
  set16(page, e + 4u, n);
  if (n > 0) std::memcpy(page + e + record_header, data, n);
  set16(page, 0, e + need);
  uint16_t head = page_head(page);
  if (k == -1) {
    uint16_t last = static_cast<uint16_t>(record_back(page, head) - 2);
    set16(page, e, head);
    set16(page, e + 2u, last + 2u);
    set16(page, head + 2u, e + 2u);
    set16(page, last, e);
  } else {
    uint16_t c = page_walk(page, k);
    uint16_t back = record_back(page, c);
    set16(page, back - 2u, e);
    set16(page, c + 2u, e + 2u);
    set16(page, e, c);
    set16(page, e + 2u, back);
    if (k == 0) set16(page, 2, e);
  }
  return true;
}

// Unlink the k-th entry; the page becomes empty (all zeros) when it was the
// only one.  The record's bytes stay where they are.
static void page_remove(uint8_t* page, int32_t k) {
  uint16_t c = page_walk(page, k);
  uint16_t next = record_next(page, c);
  uint16_t back = record_back(page, c);
  if (next == c && back == c + 2) {
    std::memset(page, 0, store.page_size);
    return;
  }
  set16(page, back - 2u, next);
  set16(page, next + 2u, back);
  if (c == page_head(page)) set16(page, 2, next);
}

// True when the page has more than `keep` entries.
static bool page_can_split(const uint8_t* page, int32_t keep) {
  return keep >= 1 && page_end(page) != 0 && page_walk(page, keep) != page_head(page);
}

// Move every entry after the first `keep` of `source` into the empty page
// `target`; the source keeps its end offset (the moved records become dead).
static void page_split_move(uint8_t* source, uint8_t* target, int32_t keep) {
  assert(page_can_split(source, keep));
  uint16_t head = page_head(source);
  uint16_t c = page_walk(source, keep);
  uint16_t last_kept = static_cast<uint16_t>(record_back(source, c) - 2);
  page_pack(source, c, target);
  set16(source, last_kept, head);
  set16(source, head + 2u, last_kept + 2u);
}

// True when [data, data + n) lies inside one of the store's page buffers: a
// pointer handed out by the store is valid only until the next call, so it
// must never be passed back in.
static bool inside_buffers(const uint8_t* data, uint16_t n) {
  if (data == nullptr || store.slots == nullptr) return false;
  for (int16_t s = 0; s < store.buffer_count; ++s) {
    const uint8_t* buffer = store.slots[s].buffer;
    if (buffer != nullptr && data + n > buffer && data < buffer + store.page_size) return true;
  }
  return false;
}

static void set_element(int32_t r, int16_t count, int16_t slot) {
  store.page_kind[r] = page_resident;
  page_table_set_count(r, count);
  store.page_where[r] = slot;
  store.page_sub[r] = -1;
  store.slots[slot].page = r;
}

static int append(int16_t list, const uint8_t* data, uint16_t n) {
  int32_t r = store.lists[list].last_page;
  if (page_pool_make_resident(r) != 0) return -1;
  if (page_put(store.current, -1, data, n)) {
    page_table_set_count(r, static_cast<int16_t>(store.page_count[r] + 1));
    ++store.lists[list].entry_count;
    page_index_appended(list);
    list_status = list_ok;
    return 0;
  }
  if (store.pages_used == store.page_capacity && page_table_grow() != 0) return -1;
  if (page_pool_obtain_buffer() != 0) return -1;
  std::memset(store.current, 0, store.page_size);
  ++store.lists[list].last_page;
  page_table_shift_runs(r, 1, list);
  page_table_open(r + 1);
  page_put(store.current, -1, data, n);
  set_element(r + 1, 1, store.current_slot);
  ++store.lists[list].entry_count;
  page_index_appended(list);
  list_status = list_ok;
  return 0;
}

// Insert after the checks of list_insert.  A page too full for the entry is
// split in two halves by count and the insert runs again.
static int insert(int16_t list, int32_t position, const uint8_t* data, uint16_t n) {
  for (;;) {
    list_record& record = store.lists[list];
    if (position < -1 || position >= record.entry_count) position = -1;
    if (position == -1) return append(list, data, n);

    int32_t r;
    int32_t k;
    // The list changes before its end: its cursor goes.
    page_index_forget(list);
    if (page_index_locate(list, position, &r, &k, false) != 0) return -1;
    if (page_pool_make_resident(r) != 0) return -1;
    if (page_put(store.current, k, data, n)) {
      page_table_set_count(r, static_cast<int16_t>(store.page_count[r] + 1));
      ++record.entry_count;
      list_status = list_ok;
      return 0;
    }
    if (store.pages_used == store.page_capacity && page_table_grow() != 0) return -1;

    // At the start of a page the entry may as well end the previous page.
    if (k == 0 && r > record.first_page) {
      if (page_pool_make_resident(r - 1) != 0) return -1;
      if (page_put(store.current, -1, data, n)) {
        page_table_set_count(r - 1, static_cast<int16_t>(store.page_count[r - 1] + 1));
        ++record.entry_count;
        list_status = list_ok;
        return 0;
      }
      if (page_pool_make_resident(r) != 0) return -1;
    }

    int16_t c = store.page_count[r];
    int32_t keep = c - c / 2;
    if (k != 0 && !page_can_split(store.current, keep)) {
      list_status = list_internal_failure;
      return -1;
    }
    // Page r is the most recently used, so obtaining a buffer leaves it.
    uint8_t* old_buffer = store.current;
    if (page_pool_obtain_buffer() != 0) return -1;
    ++record.last_page;
    std::memset(store.current, 0, store.page_size);
    page_table_shift_runs(r, 1, list);
    page_table_open(r);

    if (k == 0) {
      // A new page in front of page r holds only the new entry.
      page_put(store.current, -1, data, n);
      set_element(r, 1, store.current_slot);
      ++record.entry_count;
      list_status = list_ok;
      return 0;
    }
    page_split_move(old_buffer, store.current, keep);
    page_table_set_count(r, static_cast<int16_t>(keep));
    // Element r stays the old page (the opening moved its slot's number up).
    store.slots[store.page_where[r]].page = r;
    set_element(r + 1, static_cast<int16_t>(c / 2), store.current_slot);
    list_status = list_ok;
  }
}

int list_insert(int16_t list, int32_t position, const void* data, uint16_t length) {
  if (store.suspended) {
    list_status = list_refused;
    return -1;
  }
  list_store_end_scan();
  if (!list_store_in_use(list) || length > store.page_size - list_page_reserve) {
    list_status = list_refused;
    return -1;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  assert(bytes != nullptr || length == 0);
  assert(!inside_buffers(bytes, length) && "an entry passed back into the store");
  if (page_table_ready() != 0) return -1;
  return insert(list, position, bytes, length);
}

// Locate position P and make its page current: the record of the entry, or
// 0 on failure (records start at offset 4).
static uint16_t find_entry(int16_t list, int32_t position, int32_t* r, int32_t* k) {
  if (page_table_ready() != 0) return 0;
  if (page_index_locate(list, position, r, k, true) != 0) return 0;
  if (page_pool_make_resident(*r) != 0) return 0;
  return page_walk(store.current, *k);
}

// The checks and the locating shared by fetch and scan-first: the record of
// the entry in the current buffer, or 0 with the status and length set.
static uint16_t fetch_entry(int16_t list, int32_t position, uint16_t* length, int32_t* r) {
  assert(length != nullptr);
  if (!list_store_in_use(list) || position < 0) {
    *length = 0;
    list_status = list_refused;
    return 0;
  }
  if (position >= store.lists[list].entry_count) {
    *length = 0;
    list_status = list_past_end;
    return 0;
  }
  int32_t k;
  uint16_t e = find_entry(list, position, r, &k);
  if (e == 0) {
    *length = 0;
    return 0;
  }
  *length = record_length(store.current, e);
  list_status = list_ok;
  return e;
}

uint8_t* list_fetch(int16_t list, int32_t position, uint16_t* length) {
  assert(length != nullptr);
  if (store.suspended) {
    list_status = list_refused;
    return nullptr;
  }
  list_store_end_scan();
  int32_t r;
  uint16_t e = fetch_entry(list, position, length, &r);
  return e == 0 ? nullptr : store.current + e + record_header;
}

uint8_t* list_scan_first(int16_t list, int32_t position, uint16_t* length) {
  assert(length != nullptr);
  store.scan.valid = 0;
  if (store.suspended) {
    list_status = list_refused;
    return nullptr;
  }
  int32_t r;
  uint16_t e = fetch_entry(list, position, length, &r);
  if (e == 0) return nullptr;
  store.scan = scan_cursor{list, r, page_head(store.current), e, 1};
  return store.current + e + record_header;
}

uint8_t* list_scan_next(uint16_t* length) {
  assert(length != nullptr);
  if (store.suspended) {
    list_status = list_refused;
    return nullptr;
  }
  scan_cursor& scan = store.scan;
  if (!scan.valid) {
    *length = 0;
    list_status = list_refused;
    return nullptr;
  }
  const list_record& record = store.lists[scan.list];
  // Once the end was reported the cursor stays past the last page, and
  // every further call reports the end again.
  if (scan.page > record.last_page) {
    *length = 0;
    list_status = list_past_end;
    return nullptr;
  }
  uint16_t e = record_next(store.current, scan.entry);
  if (e == scan.head) {
    ++scan.page;
    if (scan.page > record.last_page) {
      *length = 0;
      list_status = list_past_end;
      return nullptr;
    }
    if (page_pool_make_resident(scan.page) != 0) {
      scan.valid = 0;
      *length = 0;
      return nullptr;
    }
    scan.head = page_head(store.current);
    e = scan.head;
  }
  scan.entry = e;
  *length = record_length(store.current, e);
  list_status = list_ok;
  return store.current + e + record_header;
}

// Remove entry k of page r (the current page) from list L.  The last entry
// of a page that is not the list's only page takes the page with it.
static void delete_located(int16_t list, int32_t r, int32_t k) {
  list_record& record = store.lists[list];
  page_index_forget(list);
  if (store.page_count[r] > 1) {
    page_remove(store.current, k);
    page_table_set_count(r, static_cast<int16_t>(store.page_count[r] - 1));
    --record.entry_count;
  } else if (record.first_page == record.last_page) {
    page_table_set_count(r, 0);
    record.entry_count = 0;
    std::memset(store.current, 0, store.page_size);
  } else {
    store.slots[store.page_where[r]].stamp = -1;
    store.slots[store.page_where[r]].page = -1;
    page_table_close(r, 1);
    --record.last_page;
    page_table_shift_runs(r, -1, list);
    --record.entry_count;
  }
}

// The checks shared by delete and replace.  True when the call may go on;
// false with the status set.
static bool position_usable(int16_t list, int32_t position, bool length_ok) {
  if (!list_store_in_use(list) || !length_ok || position < 0) {
    list_status = list_refused;
    return false;
  }
  if (position >= store.lists[list].entry_count) {
    list_status = list_past_end;
    return false;
  }
  return true;
}

int list_delete(int16_t list, int32_t position) {
  if (store.suspended) {
    list_status = list_refused;
    return -1;
  }
  list_store_end_scan();
  if (!position_usable(list, position, true)) return -1;
  int32_t r;
  int32_t k;
  if (find_entry(list, position, &r, &k) == 0) return -1;
  delete_located(list, r, k);
  list_status = list_ok;
  return 0;
}

int list_replace(int16_t list, int32_t position, const void* data, uint16_t length) {
  if (store.suspended) {
    list_status = list_refused;
    return -1;
  }
  list_store_end_scan();
  if (!position_usable(list, position, length <= store.page_size - list_page_reserve)) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  assert(bytes != nullptr || length == 0);
  assert(!inside_buffers(bytes, length) && "an entry passed back into the store");
  int32_t r;
  int32_t k;
  uint16_t e = find_entry(list, position, &r, &k);
  if (e == 0) {
    list_status = list_internal_failure;
    return -1;
  }
  if (record_length(store.current, e) >= length) {
    if (length > 0) std::memcpy(store.current + e + record_header, bytes, length);
    set16(store.current, e + 4u, length);
    list_status = list_ok;
    return 0;
  }
  delete_located(list, r, k);
  return insert(list, position, bytes, length);
}
