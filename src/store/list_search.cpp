#include "store/list_search.h"

#include <cassert>
#include <cstring>

#include "store/list_store.h"

int compare_key_bytes(const uint8_t* a, const uint8_t* b, int offset, int length) {
  assert(a != nullptr && b != nullptr && offset >= 0 && length >= 0);
  for (int i = offset; i < offset + length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Outcome of comparing the new entry with a stored one.
enum insert_order { goes_before, goes_equal, goes_after };

// Fetch stored entry `position` and compare the new entry with it.  False
// when the fetch fails.
static bool insert_compare(int16_t list, int32_t position, const uint8_t* entry, int key_offset, int key_length,
                           bool descending, insert_order* order) {
  uint16_t length = 0;
  const uint8_t* stored = list_fetch(list, position, &length);
  if (stored == nullptr || list_status != list_ok) return false;
  int c;
  if (length == 0 || length - 1 <= key_offset) {
    c = 1;   // its text ends before the key: the new entry is greater
  } else if (length < key_offset + key_length) {
    // Compare a zero-padded copy so that no byte past the entry is read.
    uint8_t padded[4096];
    assert(key_offset + key_length <= static_cast<int>(sizeof padded));
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, stored, length);
    c = compare_key_bytes(entry, padded, key_offset, key_length);
  } else {
    c = compare_key_bytes(entry, stored, key_offset, key_length);
  }
  if (c == 0) {
    *order = goes_equal;
  } else if ((!descending && c < 0) || (descending && c > 0)) {
    *order = goes_before;
  } else {
    *order = goes_after;
  }
  return true;
}

int32_t list_find_insert_position(int16_t list, const uint8_t* entry, int key_offset, int key_length, bool descending) {
  assert(entry != nullptr && key_offset >= 0 && key_length >= 0);
  if (std::strlen(reinterpret_cast<const char*>(entry)) <= static_cast<size_t>(key_offset)) {
    return descending ? -1 : 0;
  }
  int32_t n = list_count(list);
  if (n <= 0) return -1;
  insert_order order;
  // Entries that arrive in order are appended after one comparison.
  if (!insert_compare(list, n - 1, entry, key_offset, key_length, descending, &order)) return -1;
  if (order != goes_before) return -1;
  if (!insert_compare(list, 0, entry, key_offset, key_length, descending, &order)) return -1;
  if (order == goes_before) return 0;
  // Bisection over numbers 1..n, number p standing for position p - 1.
  // Here the entry does not go before position 0 and goes before n - 1.
  int32_t lo = 1;
  int32_t hi = n;
  for (;;) {
    int32_t mid = lo + (hi - lo) / 2;
    if (mid == lo) {
      for (int32_t p = mid; p <= n; ++p) {
        if (!insert_compare(list, p - 1, entry, key_offset, key_length, descending, &order)) return -1;
        if (order == goes_before) return p - 1;
      }
      return -1;
    }
    if (!insert_compare(list, mid - 1, entry, key_offset, key_length, descending, &order)) return -1;
    if (order == goes_equal) return mid;
    if (order == goes_before) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
}

