#include "store/page_pool.h"

#include <cassert>
#include <cstring>

#include "store/expanded_memory.h"
#include "store/extended_memory.h"
#include "store/list_status.h"
#include "store/page_table.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"

static constexpr int16_t clock_limit = 32000;
static constexpr int16_t clock_aging = 25000;

int page_pool_make() {
  assert(store.slots == nullptr && store.buffer_count >= 2);
  size_t bytes = sizeof(buffer_slot) * static_cast<size_t>(store.buffer_count);
  buffer_slot* slots = static_cast<buffer_slot*>(store_memory_alloc(store_use_slot_table, bytes));
  if (slots == nullptr) return -1;
  for (int16_t s = 0; s < store.buffer_count; ++s) slots[s] = buffer_slot{-1, nullptr, -1};
  for (int16_t s = 0; s < store.buffer_count; ++s) {
    uint8_t* buffer = static_cast<uint8_t*>(store_memory_alloc(store_use_page_buffer, store.page_size));
    if (buffer == nullptr) {
      if (s >= 2) {
        store.buffer_count = s;
        break;
      }
      for (int16_t t = 0; t < s; ++t) store_memory_free(slots[t].buffer);
      store_memory_free(slots);
      return -1;
    }
    std::memset(buffer, 0, store.page_size);
    slots[s].buffer = buffer;
  }
  store.slots = slots;
  store.current_slot = -1;
  store.current = nullptr;
  return 0;
}

void page_pool_destroy() {
  if (store.slots != nullptr) {
    for (int16_t s = 0; s < store.buffer_count; ++s) store_memory_free(store.slots[s].buffer);
    store_memory_free(store.slots);
  }
  store.slots = nullptr;
  store.current_slot = -1;
  store.current = nullptr;
}

int16_t page_pool_tick() {
  ++store.use_clock;
  if (store.use_clock > clock_limit) {
    for (int16_t s = 0; s < store.buffer_count; ++s) {
      buffer_slot& slot = store.slots[s];
      if (slot.stamp == -1) continue;
      slot.stamp = static_cast<int16_t>(slot.stamp - clock_aging);
      if (slot.stamp < 0) slot.stamp = s;
    }
    store.use_clock = static_cast<int16_t>(store.use_clock - clock_aging);
  }
  return store.use_clock;
}

static void make_current(int16_t s) {
  store.current_slot = s;
  store.current = store.slots[s].buffer;
  store.slots[s].stamp = page_pool_tick();
}

static int32_t holder_of(int16_t slot);

// The newest pages are never written out with the victim: a caller may be
// working on one or two of them (a page being split and its new half).
static const int16_t group_spared = 4;

// Write out the victim's page together with the next least recently used
// pages, with one write to the swap file, when only the swap file takes
// pages (both memories are unusable) and there are pages enough that the
// newest stay: pages written out while a list is filled or read in order
// are the oldest ones, and a write of many costs little more than one.
// The others' slots become free.  True when the victim's page went out so.
static bool write_out_group(int16_t victim) {
  const int16_t most = static_cast<int16_t>(store.buffer_count - group_spared);
  if (most < 2 || expanded_memory_state() != -1 || extended_memory_state() != -1) return false;
  int16_t chosen[swap_file_group_most];
  int count = 0;
  chosen[count++] = victim;
  // The oldest slots after the victim, oldest first, `most` in all (so the
  // group_spared newest stay), and never the current one.
  while (count < swap_file_group_most && count < most) {
    int16_t next = -1;
    for (int16_t s = 0; s < store.buffer_count; ++s) {
      const buffer_slot& slot = store.slots[s];
      if (slot.stamp == -1 || s == store.current_slot) continue;
      bool taken = false;
      for (int i = 0; i < count && !taken; ++i) taken = chosen[i] == s;
      if (taken) continue;
      if (next == -1 || slot.stamp < store.slots[next].stamp) next = s;
    }
    if (next == -1) break;
    chosen[count++] = next;
  }
  if (count < 2) return false;
  int32_t holders[swap_file_group_most];
  const uint8_t* buffers[swap_file_group_most];
  for (int i = 0; i < count; ++i) {
    holders[i] = holder_of(chosen[i]);
    if (holders[i] < 0) return false;   // the single write-out tells of it
    buffers[i] = store.slots[chosen[i]].buffer;
  }
  int32_t places[swap_file_group_most];
  const int written = swap_file_write_group(buffers, count, places);
  if (written == 0) return false;
  for (int i = 0; i < written; ++i) {
    const int32_t page = holders[i];
    store.page_kind[page] = page_swapped;
    store.page_where[page] = places[i];
    store.page_sub[page] = -1;
    store.slots[chosen[i]].page = -1;
    if (i > 0) store.slots[chosen[i]].stamp = -1;   // free now; the victim's is taken at once
  }
  return true;
}

int page_pool_obtain_buffer() {
  assert(store.slots != nullptr);
  for (int16_t s = 0; s < store.buffer_count; ++s) {
    if (store.slots[s].stamp == -1) {
      make_current(s);
      return 0;
    }
  }
  int16_t victim = 0;
  for (int16_t s = 1; s < store.buffer_count; ++s) {
    if (store.slots[s].stamp < store.slots[victim].stamp) victim = s;
  }
  if (!write_out_group(victim) && page_pool_write_out(victim) != 0) return -1;
  make_current(victim);
  return 0;
}

int page_pool_make_resident(int32_t page) {
  assert(page >= 0 && page < store.pages_used);
  uint8_t kind = store.page_kind[page];
  if (kind == page_resident) {
    make_current(static_cast<int16_t>(store.page_where[page]));
    return 0;
  }
  assert(kind == page_expanded || kind == page_extended || kind == page_swapped);
  if (page_pool_obtain_buffer() != 0) return -1;
  int read;
  if (kind == page_expanded) {
    read = expanded_memory_read(static_cast<int16_t>(store.page_where[page]), store.page_sub[page], store.current);
  } else if (kind == page_extended) {
    read = extended_memory_read(static_cast<int16_t>(store.page_where[page]), store.page_sub[page], store.current);
  } else {
    read = swap_file_read(store.page_where[page], store.current);
  }
  if (read != 0) {
    // The page stays where it was; the buffer obtained for it holds no page.
    store.slots[store.current_slot].stamp = -1;
    return -1;
  }
  store.page_kind[page] = page_resident;
  store.page_where[page] = store.current_slot;
  store.page_sub[page] = -1;
  store.slots[store.current_slot].page = page;
  return 0;
}

// The page held by slot s: the one the slot names, or else (the slot's
// number does not match the page table) the first resident page that names
// the slot; -1 for none.
static int32_t holder_of(int16_t slot) {
  int32_t page = store.slots[slot].page;
  if (page >= 0 && page < store.pages_used && store.page_kind[page] == page_resident && store.page_where[page] == slot) {
    return page;
  }
  for (int32_t i = 0; i < store.pages_used; ++i) {
    if (store.page_kind[i] == page_resident && store.page_where[i] == slot) return i;
  }
  return -1;
}

int page_pool_write_out(int16_t slot) {
  assert(slot >= 0 && slot < store.buffer_count && store.slots[slot].stamp != -1);
  const uint8_t* buffer = store.slots[slot].buffer;
  list_status = list_ok;
  uint8_t kind;
  int32_t where;
  int16_t record;
  int16_t sub;
  if (expanded_memory_write(buffer, &record, &sub) == 0) {
    kind = page_expanded;
    where = record;
  } else if (extended_memory_write(buffer, &record, &sub) == 0) {
    kind = page_extended;
    where = record;
  } else if (swap_file_write(buffer, &where) == 0) {
    kind = page_swapped;
    sub = -1;
  } else {
    if (list_status == list_ok) list_status = list_swap_failure;
    return -1;
  }
  int32_t page = holder_of(slot);
  if (page >= 0) {
    store.page_kind[page] = kind;
    store.page_where[page] = where;
    store.page_sub[page] = sub;
    store.slots[slot].page = -1;
    return 0;
  }
  // No page holds the slot: give the place just taken back.
  if (kind == page_expanded) {
    expanded_memory_free(record, sub);
  } else if (kind == page_extended) {
    extended_memory_free(record, sub);
  } else {
    swap_file_free(where);
  }
  list_status = list_internal_failure;
  return -1;
}

void page_pool_free_page_storage(int32_t page) {
  assert(page >= 0 && page < store.pages_used);
  switch (store.page_kind[page]) {
    case page_resident:
      store.slots[store.page_where[page]].stamp = -1;
      store.slots[store.page_where[page]].page = -1;
      break;
    case page_expanded:
      expanded_memory_free(static_cast<int16_t>(store.page_where[page]), store.page_sub[page]);
      break;
    case page_extended:
      extended_memory_free(static_cast<int16_t>(store.page_where[page]), store.page_sub[page]);
      break;
    case page_swapped: swap_file_free(store.page_where[page]); break;
    default: assert(false && "page element not in use");
  }
}

int page_pool_suspend() {
  if (!store.running || store.suspended) {
    list_status = list_refused;
    return -1;
  }
  store.scan.valid = 0;
  if (page_table_ready() != 0) return -1;
  for (int16_t s = 0; s < store.buffer_count; ++s) {
    if (store.slots[s].stamp == -1) continue;
    if (page_pool_write_out(s) != 0) return -5;
    store.slots[s].stamp = -1;
    store.slots[s].page = -1;
  }
  page_pool_destroy();
  store.suspended = 1;
  list_status = list_ok;
  return 0;
}

int page_pool_resume(int16_t buffer_count) {
  if (!store.suspended) {
    int suspended = page_pool_suspend();
    if (suspended != 0) return suspended;
  }
  store.buffer_count = buffer_count < 2 ? 2 : buffer_count;
  if (page_pool_make() != 0) {
    list_status = list_out_of_memory;
    return -1;
  }
  store.suspended = 0;
  list_status = list_ok;
  return 0;
}
