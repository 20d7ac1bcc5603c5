// The list store on operation sequences, checked against plain in-memory
// lists after every step and by the store's own consistency check.  A
// small page size and few resident buffers make pages go out to the swap
// file and come back all the time.  Each input is one run from set-up to
// shut-down; the bytes are read as operations:
//   op byte % 8: 0 create, 1 release, 2 insert, 3 fetch, 4 delete,
//                5 replace, 6 scan of a whole list, 7 count
//   then a list byte and, where needed, a position byte and a length byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "store/list_store.h"
#include "store/list_store_check.h"

namespace {

constexpr uint16_t page_size = 256;
constexpr int16_t buffers = 3;
// The longest entry an insert may carry. The run also offers one byte more and expects that to be
// refused.
constexpr uint16_t longest = page_size - list_page_reserve;

struct input {
  const uint8_t* data;
  size_t size;
  size_t at;
  // Gives 0 once the bytes run out, so an operation cut off by the end of the input still has
  // defined operands.
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// Both vectors grow together. A released handle keeps its place, with in_use false and its list
// emptied, so handle h stays index h and can be given out again.
struct model {
  std::vector<std::vector<std::string>> lists;  // by handle
  std::vector<bool> in_use;
};

// The bytes follow from id and index, so an entry that lands in the wrong place shows: id 1 begins
// 131, 160 and id 2 begins 6, 35. Zero bytes occur, so entries must be compared by length.
std::string make_entry(uint32_t id, uint16_t length) {
  std::string bytes(length, '\0');
  for (uint16_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((id * 131u + i * 29u) & 0xFF);
  return bytes;
}

bool live(const model& m, int16_t list) {
  return list >= 0 && static_cast<size_t>(list) < m.in_use.size() && m.in_use[static_cast<size_t>(list)];
}

void require_entry(const uint8_t* bytes, uint16_t length, const std::string& expected, const char* what) {
  // Null fails even when an entry of length 0 is expected: an empty entry must still come with a
  // pointer, as null stands for no entry.
  fuzz_require(bytes != nullptr, what);
  fuzz_require(length == expected.size(), what);
  fuzz_require(length == 0 || std::memcmp(bytes, expected.data(), length) == 0, what);
}

void check(const model& m) {
  const char* broken = list_store_check_invariants();
  if (broken != nullptr) fuzz_require(false, broken);
  for (size_t h = 0; h < m.in_use.size(); ++h) {
    // The status tested below belongs to this call, so no other store call may come between.
    const int32_t count = list_count(static_cast<int16_t>(h));
    if (m.in_use[h]) fuzz_require(count == static_cast<int32_t>(m.lists[h].size()), "count differs from the model");
    else fuzz_require(count == -1 && list_status == list_refused, "a free handle has a count");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_scratch_enter();  // the swap file goes to TEMP, a private folder
  // The model starts empty, so lists kept from an earlier input would make the first create give a
  // handle other than 0.
  list_store_reset();
  fuzz_require(list_store_setup(page_size, buffers) == 0, "store set-up failed");
  model m;
  input in{data, size, 0};
  // Counts up with each insert and replace, refused ones too, so a replacement gets other bytes
  // than the entry it replaces.
  uint32_t id = 1;
  int steps = 0;
  while (!in.done() && steps++ < 4000) {
    const uint8_t op = in.next() % 8;
    // Byte 0 gives -1 and byte 9 gives 8. Create stops at eight lists, so handles in use are 0 to
    // 7 and these two are dead.
    int16_t list = static_cast<int16_t>(in.next() % 10) - 1;  // -1..8: some never made
    const bool is_live = live(m, list);
    // Good for this operation only: a create can move the lists when the vector grows.
    std::vector<std::string>* entries = is_live ? &m.lists[static_cast<size_t>(list)] : nullptr;
    const int32_t n = is_live ? static_cast<int32_t>(entries->size()) : 0;
    if (op == 0) {
      // The store must give the lowest free handle: with 0 and 2 in use, 1 is expected.
      size_t expected = 0;
      while (expected < m.in_use.size() && m.in_use[expected]) ++expected;
      if (expected >= 8) continue;
      const int16_t got = list_create();
      fuzz_require(got == static_cast<int16_t>(expected) && list_status == list_ok, "create gave another handle");
      if (expected == m.in_use.size()) {
        m.in_use.push_back(true);
        m.lists.emplace_back();
      } else {
        m.in_use[expected] = true;
        m.lists[expected].clear();
      }
    } else if (op == 1) {
      const int got = list_release(list);
      if (!is_live) {
        fuzz_require(got == -1 && list_status == list_refused, "release of a free handle not refused");
      } else {
        fuzz_require(got == 0 && list_status == list_ok, "release failed");
        entries->clear();
        m.in_use[static_cast<size_t>(list)] = false;
      }
    } else if (op == 2) {
      const uint8_t p = in.next();
      // With n = 3 the position is 0 to 4 or -1; 3, 4 and -1 all append.
      int32_t position = p == 255 ? -1 : p % (n + 2);
      const uint8_t l = in.next();
      const uint16_t length = l == 255 ? longest + 1 : static_cast<uint16_t>(l % (longest + 1));
      const std::string entry = make_entry(id++, length);
      const int got = list_insert(list, position, entry.data(), length);
      if (!is_live || length > longest) {
        fuzz_require(got == -1 && list_status == list_refused, "a refused insert was taken");
      } else {
        fuzz_require(got == 0 && list_status == list_ok, "insert failed");
        if (position < 0 || position >= n) entries->push_back(entry);
        else entries->insert(entries->begin() + position, entry);
      }
    } else if (op == 3) {
      const int32_t position = in.next() % (n + 2);
      uint16_t length = 0;
      const uint8_t* bytes = list_fetch(list, position, &length);
      if (is_live && position < n) require_entry(bytes, length, (*entries)[static_cast<size_t>(position)], "fetch differs");
      else fuzz_require(bytes == nullptr, "fetch outside a list gave bytes");
    } else if (op == 4) {
      // Reaches n and n + 1, two positions outside the list. For a dead list n is 0, so the
      // divisor stays 2.
      const int32_t position = in.next() % (n + 2);
      const int got = list_delete(list, position);
      if (is_live && position < n) {
        fuzz_require(got == 0 && list_status == list_ok, "delete failed");
        entries->erase(entries->begin() + position);
      } else {
        fuzz_require(got == -1, "delete outside a list succeeded");
      }
    } else if (op == 5) {
      const int32_t position = in.next() % (n + 2);
      const uint16_t length = static_cast<uint16_t>(in.next() % (longest + 1));
      const std::string entry = make_entry(id++, length);
      const int got = list_replace(list, position, entry.data(), length);
      if (is_live && position < n) {
        fuzz_require(got == 0 && list_status == list_ok, "replace failed");
        (*entries)[static_cast<size_t>(position)] = entry;
      } else {
        fuzz_require(got == -1, "replace outside a list succeeded");
      }
    } else if (op == 6) {
      if (!is_live) continue;
      uint16_t length = 0;
      // Delivers entry 0 itself. list_scan_next takes no list, so the store holds the place and
      // the loop makes no other store call.
      const uint8_t* bytes = list_scan_first(list, 0, &length);
      if (n == 0) {
        fuzz_require(bytes == nullptr && list_status == list_past_end, "scan of an empty list gave bytes");
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) bytes = list_scan_next(&length);
        require_entry(bytes, length, (*entries)[static_cast<size_t>(i)], "scan differs");
      }
      bytes = list_scan_next(&length);
      fuzz_require(bytes == nullptr && list_status == list_past_end, "scan went past the last entry");
    } else {
      check(m);
    }
  }
  check(m);
  fuzz_require(list_store_shutdown() == 0, "shutdown failed");
  return 0;
}
