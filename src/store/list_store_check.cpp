/*
 * Checks the store's tables against each other and returns the text of the first broken rule, or
 * null when none is found. list_store_check_invariants goes from the page table's bounds to the
 * list runs, the resident pages and slots, the prefix sums and cursors, and last the bitmaps of
 * the swap file and the two memory backends. The order matters, because later stages index with
 * values that earlier ones have proved to be in range. The store itself is only read; the one
 * thing written is the problem text.
 */
#include "store/list_store_check.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "store/block_table.h"
#include "store/expanded_memory.h"
#include "store/extended_memory.h"
#include "store/store_bitmap.h"
#include "store/store_state.h"
#include "store/swap_file.h"

// The module's state: the text of the last problem found.
struct list_store_check_state {
  // A longer message is cut to 255 characters and a terminating zero.
  char problem[256] = {};
};

constinit static list_store_check_state check;

void list_store_check_reset() { check = list_store_check_state{}; }

// The result is not null, so a caller can report a problem and leave in one return statement. It
// points into the shared buffer, so the next failure or a reset overwrites the text.
static const char* fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(check.problem, sizeof check.problem, format, arguments);
  va_end(arguments);
  return check.problem;
}

// Reads the low byte first: bytes 0x34 0x12 give 0x1234. Going byte by byte also allows odd
// offsets, which occur because entries can have any length.
static uint16_t get16(const uint8_t* page, uint32_t at) {
  return static_cast<uint16_t>(page[at] | (page[at + 1] << 8));
}

// The record chain of a resident page holding `count` entries.
static const char* check_page(int32_t i, const uint8_t* page, int32_t count) {
  // A page starts with two 16-bit words, the end offset of its used part and the offset of its
  // first entry. Each entry has a header of 6 bytes, holding the next link, the back link and the
  // length, followed by its data.
  uint16_t end = get16(page, 0);
  if (count == 0) {
    for (uint32_t b = 0; b < store.page_size; ++b) {
      if (page[b] != 0) return fail("page %d: empty but byte %u is not 0", i, b);
    }
    return nullptr;
  }
  // The smallest page in use holds one entry of length 0: 4 bytes of page header and 6 of entry
  // header make 10.
  if (end < 10 || end > store.page_size) return fail("page %d: end offset %u", i, end);
  uint16_t head = get16(page, 2);
  uint16_t e = head;
  int32_t used = 0;
  for (int32_t n = 0; n < count; ++n) {
    // The whole entry header must lie inside the used part before its length and links are read.
    if (e < 4 || e + 6u > end) return fail("page %d: entry %d at %u outside 4..%u", i, n, e, end);
    uint16_t length = get16(page, e + 4u);
    if (e + 6u + length > end) return fail("page %d: entry %d of %u bytes passes the end", i, n, length);
    used += length + 6;
    uint16_t next = get16(page, e);
    // The next entry's offset is tested here because its back link is read on the following line.
    if (next < 4 || next + 6u > end) return fail("page %d: entry %d links to %u", i, n, next);
    // A back link holds the offset of the previous entry's back-link word, not of the entry's
    // start. With entries at 4 and 20, the word at 22 must be 6. A lone entry at 4 links to
    // itself, so its word at 6 is 6.
    if (get16(page, next + 2u) != e + 2u) return fail("page %d: back link of entry %d", i, n + 1);
    e = next;
    // The chain is a ring, so being back at the head is right only after the last entry. A ring of
    // 2 on a page with count 3 fails here at n = 1.
    if (e == head && n + 1 < count) return fail("page %d: chain of %d entries, count %d", i, n + 1, count);
  }
  // The loop takes exactly count steps, so a damaged ring cannot hold it forever; a ring with more
  // entries than that has not reached the head yet.
  if (e != head) return fail("page %d: chain longer than its count %d", i, count);
  // Catches entries that overlap although each one lies within bounds. One entry of the greatest
  // length just fits: on a page of 2048 bytes, 2038 + 6 = 2044 = 2048 - 4.
  if (used > store.page_size - 4) return fail("page %d: entries take %d bytes", i, used);
  return nullptr;
}

// A backend's pages: every page of that kind holds a set bit of its own,
// and no other bit is set.
static const char* check_blocks(const char* name, uint8_t kind, const block_table* table) {
  // One bit vector for each block record, given its size only when the first page in that record
  // turns up. Without a record table there are none, and a page of this kind then fails the null
  // test below.
  std::vector<std::vector<bool>> taken(static_cast<size_t>(table->records == nullptr ? 0 : table->count));
  int32_t pages = 0;
  for (int32_t i = 0; i < store.pages_used; ++i) {
    if (store.page_kind[i] != kind) continue;
    ++pages;
    int32_t r = store.page_where[i];
    int16_t p = store.page_sub[i];
    if (table->records == nullptr || r < 0 || r >= table->count) return fail("page %d: %s record %d", i, name, r);
    const block_record& record = table->records[r];
    // A handle of -1 marks a free record, which cannot hold pages. The place is held against the
    // capacity before it is used as a bit number.
    if (record.handle == -1 || p < 0 || p >= record.capacity) return fail("page %d: %s place %d/%d", i, name, r, p);
    if (!store_bitmap_test(record.bitmap, p)) return fail("page %d: %s bit %d/%d clear", i, name, r, p);
    std::vector<bool>& bits = taken[static_cast<size_t>(r)];
    if (bits.empty()) bits.assign(static_cast<size_t>(record.capacity), false);
    // Two pages in one place would both find their bit set, so sharing has to be tracked
    // separately.
    if (bits[static_cast<size_t>(p)]) return fail("page %d: %s place %d/%d taken twice", i, name, r, p);
    bits[static_cast<size_t>(p)] = true;
  }
  int32_t set = 0;
  if (table->records != nullptr) {
    for (int16_t r = 0; r < table->count; ++r) {
      const block_record& record = table->records[r];
      int32_t population = store_bitmap_population(record.bitmap, table->bitmap_bytes);
      if (record.handle == -1 && population != 0) return fail("%s record %d: free with bits set", name, r);
      if (record.handle != -1) {
        // The bitmap can have more bits than the record has places. Bits past the capacity stand
        // for no place and must stay clear.
        for (int32_t p = record.capacity; p < table->bitmap_bytes * 8; ++p) {
          if (store_bitmap_test(record.bitmap, p)) return fail("%s record %d: bit %d beyond capacity", name, r, p);
        }
      }
      set += population;
    }
  }
  // Each page has been shown to own a different set bit, so equal totals mean that no other bit is
  // set. With 5 pages and 6 bits, one place is marked as taken but used by no page.
  if (set != pages) return fail("%s: %d bits set for %d pages", name, set, pages);
  if (table->records != nullptr) {
    if (table->hint < 0 || table->hint > table->count) return fail("%s search hint %d of %d records", name, table->hint, table->count);
    // Records below the hint must be free or full, since a search that starts at the hint would
    // pass over a place there. A hint equal to the record count is valid and says that no record
    // in use has room.
    for (int16_t r = 0; r < table->hint; ++r) {
      const block_record& record = table->records[r];
      if (record.handle == -1) continue;
      if (store_bitmap_first_clear(record.bitmap, table->bitmap_bytes, record.capacity) >= 0) {
        return fail("%s record %d below the search hint %d has a free page", name, r, table->hint);
      }
    }
  }
  return nullptr;
}

// Returns null also when there is nothing to check. A text it returns stays valid until the next
// problem is reported or list_store_check_reset is called.
const char* list_store_check_invariants() {
  if (!store.running) return nullptr;
  // The table lives in the spill file until an operation reads it back.
  if (store.page_table_spilled) return nullptr;
  // This bound comes first because pages_used limits the loops below and sizes their vectors.
  if (store.pages_used < 0 || store.pages_used > store.page_capacity) {
    return fail("pages_used %d of %d", store.pages_used, store.page_capacity);
  }
  // 4. Unused elements are all 0xFF, and the table is within its limit.
  if (store.page_capacity > store.page_limit) {
    return fail("page_capacity %d past the limit %d", store.page_capacity, store.page_limit);
  }
  for (int32_t i = store.pages_used; i < store.page_capacity; ++i) {
    if (store.page_kind[i] != 0xFF || store.page_count[i] != -1 || store.page_where[i] != -1 || store.page_sub[i] != -1) {
      return fail("unused element %d not 0xFF", i);
    }
  }
  // 1-3. Runs, their coverage and the counts.
  std::vector<int16_t> owner(static_cast<size_t>(store.pages_used), -1);
  // Fills owner with the list that claims each page, which shows overlapping runs at once and
  // unclaimed pages afterwards.
  for (int16_t l = 0; l < store.list_slots; ++l) {
    const list_record& list = store.lists[l];
    if (list.first_page == -1) continue;
    // The run must lie within the used pages before its numbers index owner and page_count.
    if (list.first_page < 0 || list.last_page < list.first_page || list.last_page >= store.pages_used) {
      return fail("list %d: run %d..%d of %d pages", l, list.first_page, list.last_page, store.pages_used);
    }
    int32_t sum = 0;
    for (int32_t i = list.first_page; i <= list.last_page; ++i) {
      if (owner[static_cast<size_t>(i)] != -1) return fail("page %d in lists %d and %d", i, owner[static_cast<size_t>(i)], l);
      owner[static_cast<size_t>(i)] = l;
      int16_t count = store.page_count[i];
      // An empty list keeps a single page with 0 entries, as list_create makes it. Elsewhere a
      // page must hold at least 1, so a list whose two pages hold 3 and 0 entries fails.
      bool only_page_of_empty = list.first_page == list.last_page && list.entry_count == 0;
      if (count < (only_page_of_empty ? 0 : 1)) return fail("list %d: page %d holds %d entries", l, i, count);
      sum += count;
    }
    if (sum != list.entry_count) return fail("list %d: entry_count %d, pages hold %d", l, list.entry_count, sum);
  }
  for (int32_t i = 0; i < store.pages_used; ++i) {
    if (owner[static_cast<size_t>(i)] == -1) return fail("page %d belongs to no list", i);
  }
  // 5. Resident pages and slots.
  std::vector<int32_t> slot_page(static_cast<size_t>(store.slots == nullptr ? 0 : store.buffer_count), -1);
  int32_t swapped = 0;
  std::vector<bool> swap_taken;
  for (int32_t i = 0; i < store.pages_used; ++i) {
    uint8_t kind = store.page_kind[i];
    if (kind == page_resident) {
      // The meaning of page_where depends on the kind: a buffer slot for a resident page, a page
      // number in the swap file for a swapped one, a block record for the two memory backends.
      int32_t s = store.page_where[i];
      // When there are no slots, slot_page is empty, so the null test must come before it is
      // indexed.
      if (store.slots == nullptr || s < 0 || s >= store.buffer_count) return fail("page %d: slot %d", i, s);
      if (store.slots[s].stamp == -1) return fail("page %d: slot %d is free", i, s);
      if (slot_page[static_cast<size_t>(s)] != -1) return fail("slot %d holds pages %d and %d", s, slot_page[static_cast<size_t>(s)], i);
      slot_page[static_cast<size_t>(s)] = i;
      if (store.page_sub[i] != -1) return fail("page %d: resident with page_sub %d", i, store.page_sub[i]);
      // Only resident pages have their entries examined; the contents of the others are not
      // brought in for it.
      const char* page_problem = check_page(i, store.slots[s].buffer, store.page_count[i]);
      if (page_problem != nullptr) return page_problem;
    } else if (kind == page_swapped) {
      ++swapped;
      int32_t p = store.page_where[i];
      const uint8_t* bitmap = swap_file_bitmap();
      if (bitmap == nullptr || p < 0 || p >= swap_file_bits()) return fail("page %d: swap page %d", i, p);
      if (!store_bitmap_test(bitmap, p)) return fail("page %d: swap bit %d clear", i, p);
      if (store.page_sub[i] != -1) return fail("page %d: swapped with page_sub %d", i, store.page_sub[i]);
      // Sized at the first swapped page, once the bitmap is known to exist.
      if (swap_taken.empty()) swap_taken.assign(static_cast<size_t>(swap_file_bits()), false);
      if (swap_taken[static_cast<size_t>(p)]) return fail("swap page %d taken twice", p);
      swap_taken[static_cast<size_t>(p)] = true;
    } else if (kind != page_expanded && kind != page_extended) {
      return fail("page %d: kind %d", i, kind);
    }
  }
  if (store.slots != nullptr) {
    for (int16_t s = 0; s < store.buffer_count; ++s) {
      int16_t stamp = store.slots[s].stamp;
      if (stamp == -1) continue;
      if (slot_page[static_cast<size_t>(s)] == -1) return fail("slot %d in use without a page", s);
      // A stamp may be above the clock as long as it is below the buffer count. With clock 3 and
      // 10 buffers, stamp 7 passes and stamp 12 fails.
      if (stamp < 0 || (stamp > store.use_clock && stamp >= store.buffer_count)) {
        return fail("slot %d: stamp %d, clock %d", s, stamp, store.use_clock);
      }
    }
  }
  // 7. Each slot names its page.
  if (store.slots != nullptr) {
    for (int16_t s = 0; s < store.buffer_count; ++s) {
      int32_t named = store.slots[s].page;
      // A free slot must name no page. A slot in use has a page in slot_page by now, or the loop
      // above would have returned.
      int32_t expected = store.slots[s].stamp == -1 ? -1 : slot_page[static_cast<size_t>(s)];
      if (named != expected) return fail("slot %d names page %d, holds %d", s, named, expected);
    }
  }
  // 8, 9. The prefix sums and the cursors, against sums of the counts.
  std::vector<int64_t> before(static_cast<size_t>(store.pages_used) + 1, 0);
  // before[i] is the number of entries in the pages ahead of page i: counts 3, 5, 2 give 0, 3, 8,
  // 10. The entries in pages a..b are then before[b + 1] - before[a].
  for (int32_t i = 0; i < store.pages_used; ++i) {
    before[static_cast<size_t>(i) + 1] = before[static_cast<size_t>(i)] + store.page_count[i];
  }
  if (store.page_prefix != nullptr) {
    if (store.prefix_mended < 0 || store.prefix_mended > store.pages_used) {
      return fail("prefix sums mended to %d of %d elements", store.prefix_mended, store.pages_used);
    }
    // The sums form a Fenwick tree numbered from 1, in which node i covers the i & -i elements
    // that end with element i - 1. Node 6 covers two, so it must equal before[6] - before[4].
    // Nodes past prefix_mended are not compared.
    for (int32_t i = 1; i <= store.prefix_mended; ++i) {
      int64_t expected = before[static_cast<size_t>(i)] - before[static_cast<size_t>(i - (i & -i))];
      if (store.page_prefix[i] != expected) return fail("prefix node %d: %d, counts give %lld", i, store.page_prefix[i], static_cast<long long>(expected));
    }
  }
  for (int c = 0; c < position_cursor_count; ++c) {
    const position_cursor& cursor = store.cursors[c];
    // A list of -1 marks an unused cursor.
    if (cursor.list == -1) continue;
    if (cursor.list < 0 || cursor.list >= store.list_slots || store.lists[cursor.list].first_page == -1) {
      return fail("cursor %d: list %d not in use", c, cursor.list);
    }
    const list_record& list = store.lists[cursor.list];
    if (cursor.page < list.first_page || cursor.page > list.last_page) {
      return fail("cursor %d: page %d outside list %d's run %d..%d", c, cursor.page, cursor.list, list.first_page, list.last_page);
    }
    // base counts the list's entries ahead of the cursor's page, and total counts those of the
    // whole run. With counts 3, 5, 2, a run of pages 1..2 and the cursor on page 2, base is 8 - 3
    // = 5 and total is 10 - 3 = 7.
    int64_t base = before[static_cast<size_t>(cursor.page)] - before[static_cast<size_t>(list.first_page)];
    int64_t total = before[static_cast<size_t>(list.last_page) + 1] - before[static_cast<size_t>(list.first_page)];
    if (cursor.base != base) return fail("cursor %d: base %d, the counts give %lld", c, cursor.base, static_cast<long long>(base));
    if (cursor.total != total) return fail("cursor %d: total %d, the counts give %lld", c, cursor.total, static_cast<long long>(total));
  }
  // 6. Backend bitmaps.
  const uint8_t* bitmap = swap_file_bitmap();
  int32_t swap_bits = bitmap == nullptr ? 0 : store_bitmap_population(bitmap, swap_file_bits() / 8);
  // Swapped pages were shown above to own separate set bits, so equal totals rule out a bit
  // without a page.
  if (swap_bits != swapped) return fail("swap file: %d bits set for %d pages", swap_bits, swapped);
  // 10. The searches' hints.
  if (bitmap != nullptr) {
    if (swap_file_summary_words() < swap_file_bits() / 64) {
      return fail("swap bitmap summary of %d words for %d bits", swap_file_summary_words(), swap_file_bits());
    }
    for (int32_t word = 0; word < swap_file_summary_words(); ++word) {
      // A summary word stands for 64 bits, or 8 bytes: word 2 covers bytes 16..23. For words past
      // the bitmap, full starts as false, which keeps the loop from reading beyond it and requires
      // those words to be unmarked.
      bool full = word < swap_file_bits() / 64;
      for (int32_t b = word * 8; full && b < word * 8 + 8; ++b) full = bitmap[b] == 0xFF;
      if (swap_file_word_marked_full(word) != full) return fail("swap bitmap word %d marked %d", word, swap_file_word_marked_full(word) ? 1 : 0);
    }
  }
  const char* block_problem = check_blocks("expanded", page_expanded, expanded_memory_blocks());
  if (block_problem != nullptr) return block_problem;
  return check_blocks("extended", page_extended, extended_memory_blocks());
}
