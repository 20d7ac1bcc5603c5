// The list store's lookup structures: the prefix sums and cursors that find
// positions, the slots' page numbers that write-out goes by, and the hints
// of the searches for a free backend page.  Each is checked against a plain
// model (or a table of cases) and against the store's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "platform/xms_driver.h"
#include "store/block_table.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_bitmap.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

namespace {

std::string entry_bytes(uint32_t id, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((id * 37u + i * 11u + (id >> 8)) & 0xFF);
  return bytes;
}

std::string fetched(int16_t list, int32_t position) {
  uint16_t length = 0;
  const uint8_t* bytes = list_fetch(list, position, &length);
  if (bytes == nullptr) return "<null " + std::to_string(list_status) + ">";
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// A long list between two neighbours: the one made before it has its pages
// in front of the long list's run, the one made after it behind, so their
// page openings and removals move the long list's pages in the table.
struct long_list_run {
  const char* name;
  uint64_t seed;
  uint16_t page_size;
  int16_t buffers;
  bool memories;
  int32_t index_grants;  // allocations of the prefix sums that succeed (-1: all)
  int32_t steps;
};

struct long_list_model {
  std::mt19937_64 rng;
  std::vector<std::vector<std::string>> lists;  // before, long, after
  int16_t handles[3];
  uint32_t next_id = 1;
  int32_t below(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint64_t>(n)); }
};

std::string long_list_step(long_list_model& m, int32_t target) {
  int which = m.below(10) < 6 ? 1 : m.below(2) * 2;
  int16_t list = m.handles[which];
  std::vector<std::string>& entries = m.lists[static_cast<size_t>(which)];
  int32_t n = static_cast<int32_t>(entries.size());
  int32_t pick = m.below(100);
  bool growing = n < (which == 1 ? target : target / 10);
  if (pick < (growing ? 45 : 25)) {
    // Insert anywhere, append included.
    int32_t position = m.below(n + 1);
    std::string entry = entry_bytes(m.next_id++, static_cast<size_t>(m.below(40)));
    if (list_insert(list, position == n ? -1 : position, entry.data(), static_cast<uint16_t>(entry.size())) != 0) {
      return "insert failed with " + std::to_string(list_status);
    }
    entries.insert(entries.begin() + position, entry);
  } else if (pick < 65) {
    if (n == 0) return "";
    int32_t position = m.below(n);
    if (list_delete(list, position) != 0) return "delete failed with " + std::to_string(list_status);
    entries.erase(entries.begin() + position);
  } else if (pick < 80) {
    // A run of positions one after the other, forward or backward.
    if (n == 0) return "";
    int32_t from = m.below(n);
    int32_t length = 1 + m.below(60);
    bool forward = m.below(2) == 0;
    for (int32_t i = 0; i < length; ++i) {
      int32_t position = forward ? from + i : from - i;
      if (position < 0 || position >= n) break;
      if (fetched(list, position) != entries[static_cast<size_t>(position)]) {
        return "fetch in a run at " + std::to_string(position) + " of list " + std::to_string(which);
      }
    }
  } else if (pick < 95) {
    if (n == 0) return "";
    int32_t position = m.below(n);
    if (fetched(list, position) != entries[static_cast<size_t>(position)]) {
      return "fetch at " + std::to_string(position) + " of list " + std::to_string(which);
    }
  } else {
    // Appends to the long list while reading a neighbour in order, as a
    // merge of sorted runs does.
    std::vector<std::string>& other = m.lists[0];
    int32_t count = std::min<int32_t>(static_cast<int32_t>(other.size()), 30);
    for (int32_t i = 0; i < count; ++i) {
      if (fetched(m.handles[0], i) != other[static_cast<size_t>(i)]) return "merge read at " + std::to_string(i);
      std::string entry = entry_bytes(m.next_id++, 12);
      if (list_insert(m.handles[1], -1, entry.data(), 12) != 0) return "merge append failed";
      m.lists[1].push_back(entry);
    }
  }
  return "";
}

std::string long_list_verify(long_list_model& m) {
  const char* broken = list_store_check_invariants();
  if (broken != nullptr) return std::string("invariant: ") + broken;
  for (int which = 0; which < 3; ++which) {
    const std::vector<std::string>& entries = m.lists[static_cast<size_t>(which)];
    if (list_count(m.handles[which]) != static_cast<int32_t>(entries.size())) return "count of list " + std::to_string(which);
    // Every position, by fetch, in an order that jumps about.
    int32_t n = static_cast<int32_t>(entries.size());
    for (int32_t i = 0; i < n; ++i) {
      int32_t position = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % n);
      if (fetched(m.handles[which], position) != entries[static_cast<size_t>(position)]) {
        return "read-back at " + std::to_string(position) + " of list " + std::to_string(which);
      }
    }
  }
  return "";
}

class long_list : public testing::TestWithParam<long_list_run> {};

TEST_P(long_list, answers_every_position_as_a_plain_list_does) {
  const long_list_run& run = GetParam();
  store_sandbox sandbox;
  if (run.memories) {
    ems_driver_emulate(2);
    xms_driver_emulate(16);
  }
  if (run.index_grants >= 0) store_memory_fail(store_use_position_index, run.index_grants, -1);
  ASSERT_EQ(0, list_store_setup(run.page_size, run.buffers));
  long_list_model m;
  m.rng.seed(run.seed);
  m.lists.resize(3);
  for (int16_t& handle : m.handles) {
    handle = list_create();
    ASSERT_GE(handle, 0);
  }
  // Enough entries for several hundred pages: the page table grows past
  // 512 and 768 elements on the way.
  int32_t target = run.page_size < 256 ? 1800 : 3500;
  for (int32_t step = 0; step < run.steps; ++step) {
    std::string problem = long_list_step(m, target);
    if (problem.empty() && step % 2000 == 1999) problem = long_list_verify(m);
    ASSERT_EQ("", problem) << run.name << ", step " << step;
  }
  ASSERT_EQ("", long_list_verify(m)) << run.name;
  EXPECT_EQ(run.index_grants < 0, store.page_prefix != nullptr);
  if (run.index_grants == 1) {
    EXPECT_GT(store.page_capacity, 512);
  }
}

const long_list_run long_list_runs[] = {
    {"pages_128_buffers_2", 11, 128, 2, false, -1, 14000},
    {"pages_128_buffers_20_memories", 12, 128, 20, true, -1, 14000},
    {"pages_256_buffers_3", 13, 256, 3, false, -1, 16000},
    {"pages_2048_buffers_20", 14, 2048, 20, false, -1, 16000},
    // No prefix sums at all: the walks over the counts answer.
    {"pages_128_without_prefix_sums", 15, 128, 4, false, 0, 10000},
    // Set-up gets them, the first growth of the table does not.
    {"pages_128_prefix_sums_lost_at_a_growth", 16, 128, 4, false, 1, 10000},
};

INSTANTIATE_TEST_SUITE_P(runs, long_list, testing::ValuesIn(long_list_runs),
                         [](const testing::TestParamInfo<long_list_run>& info) { return std::string(info.param.name); });

// Eight one-entry pages whose list claims 10 entries: the walks name
// different entries below and above half the count (forward from the first
// page, backward from 10).  A cursor that was set while the count was right
// must not answer for the wrong count, and must answer again once it is
// right.
TEST(list_cursor, gives_way_to_the_walks_when_the_counts_disagree) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
  struct cursor_case {
    int32_t set_at;    // fetched while the count is right
    int32_t position;  // fetched with the count at 10
    int entry;         // what the walk finds there
  };
  const cursor_case cases[] = {{4, 5, 3}, {5, 4, 4}, {6, 5, 3}, {7, 7, 5}, {0, 1, 1}, {3, 9, 7}};
  for (const cursor_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "set at " << c.set_at << ", position " << c.position);
    EXPECT_EQ(sized_text(c.set_at, list_entry_limit), fetch_text(list, c.set_at));
    store.lists[list].entry_count = 10;
    EXPECT_EQ(sized_text(c.entry, list_entry_limit), fetch_text(list, c.position));
    store.lists[list].entry_count = 8;
    EXPECT_EQ(nullptr, list_store_check_invariants());
    EXPECT_EQ(sized_text(c.position < 8 ? c.position : 7, list_entry_limit), fetch_text(list, c.position < 8 ? c.position : 7));
  }
}

// Reading one list in order while pages open and close in front of it, in
// it and behind it: the cursor follows its pages or is dropped.
TEST(list_cursor, follows_its_pages_while_other_lists_open_and_remove_pages) {
  struct change {
    const char* name;
    int list;          // 0 before the read list, 1 the read list, 2 after it
    bool remove;       // delete the first entry (a one-entry page goes) instead of appending a page
  };
  const change changes[] = {
      {"a page opened in front", 0, false}, {"a page removed in front", 0, true},
      {"a page appended to the read list", 1, false}, {"a page removed from the read list", 1, true},
      {"a page opened behind", 2, false}, {"a page removed behind", 2, true},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 20));
    int16_t lists[3];
    std::vector<std::string> texts[3];
    for (int l = 0; l < 3; ++l) {
      lists[l] = list_create();
      for (int i = 0; i < 6; ++i) {
        texts[l].push_back(sized_text(l * 100 + i, 1500));  // one entry a page
        ASSERT_EQ(0, insert_text(lists[l], -1, texts[l].back()));
      }
    }
    for (int32_t position = 0; position < static_cast<int32_t>(texts[1].size()); ++position) {
      ASSERT_EQ(texts[1][static_cast<size_t>(position)], fetch_text(lists[1], position));
      if (position != 2) continue;
      if (c.remove) {
        ASSERT_EQ(0, list_delete(lists[c.list], 0));
        texts[c.list].erase(texts[c.list].begin());
        // The read list lost its first entry: the run goes on from the
        // same entry, now one position lower.
        if (c.list == 1) --position;
      } else {
        texts[c.list].push_back(sized_text(c.list * 100 + 50, 1500));
        ASSERT_EQ(0, insert_text(lists[c.list], -1, texts[c.list].back()));
      }
      ASSERT_EQ(nullptr, list_store_check_invariants());
    }
    for (int l = 0; l < 3; ++l) EXPECT_EQ(texts[l], list_texts(lists[l]));
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}

// With three buffers and four one-page lists, reading the lists in every
// order writes the pages out from every slot in every order; a split then
// puts the two halves of one page in two slots, and either half may go
// first.
TEST(page_slots, write_out_takes_the_page_each_slot_holds_in_every_order) {
  std::vector<int> order = {0, 1, 2, 3};
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 3));
    int16_t lists[4];
    for (int l = 0; l < 4; ++l) {
      lists[l] = list_create();
      ASSERT_EQ(0, insert_text(lists[l], -1, "list " + std::to_string(l)));
    }
    for (int round = 0; round < 2; ++round) {
      for (int l : order) {
        ASSERT_EQ("list " + std::to_string(l), fetch_text(lists[l], 0));
        ASSERT_EQ(nullptr, list_store_check_invariants());
      }
    }
    // Fill list 0's page and split it with an insert in its middle; then
    // read the others so that the halves go out in the order's turn.
    std::vector<std::string> texts = {"list 0"};
    for (int i = 0; i < 4; ++i) {
      texts.push_back(sized_text(i, 500));
      ASSERT_EQ(0, insert_text(lists[0], -1, texts.back()));
    }
    ASSERT_EQ(0, insert_text(lists[0], 2, "middle"));
    texts.insert(texts.begin() + 2, "middle");
    ASSERT_EQ(2, store.lists[lists[0]].last_page - store.lists[lists[0]].first_page + 1);
    ASSERT_EQ(nullptr, list_store_check_invariants());
    for (int l : order) {
      if (l == 0) {
        ASSERT_EQ(texts[4], fetch_text(lists[0], 4));
      } else {
        ASSERT_EQ("list " + std::to_string(l), fetch_text(lists[l], 0));
      }
      ASSERT_EQ(nullptr, list_store_check_invariants());
    }
    EXPECT_EQ(texts, list_texts(lists[0]));
  } while (std::next_permutation(order.begin(), order.end()));
}

// A slot whose page number was lost still writes out the page that names
// it (the page table is searched then).
TEST(page_slots, write_out_finds_the_page_by_the_table_when_the_slot_number_is_wrong) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t a = list_create();
  ASSERT_EQ(0, insert_text(a, -1, "a"));
  int16_t b = list_create();
  ASSERT_EQ(0, insert_text(b, -1, "b"));
  store.slots[store.page_where[store.lists[a].first_page]].page = -1;
  int16_t c = list_create();  // writes a's page out
  ASSERT_GE(c, 0);
  EXPECT_EQ(page_swapped, store.page_kind[store.lists[a].first_page]);
  EXPECT_EQ("a", fetch_text(a, 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// The swap file's pages: every write-out takes the lowest free page, as a
// search of the bitmap from its first byte would, whatever was freed below
// and across the words the search skips.
struct swap_case {
  const char* name;
  int32_t taken;                // pages 0..taken-1 written first
  std::vector<int32_t> freed;   // then freed in this order
  std::vector<int32_t> next;    // the pages the next writes get
};

TEST(swap_pages, a_write_takes_the_lowest_free_page_after_frees_below_it) {
  const swap_case cases[] = {
      {"a free page below in the first word", 10, {3}, {3, 10}},
      {"frees in two words, the higher first", 70, {65, 3}, {3, 65, 70}},
      {"the last bit of a full word", 64, {63}, {63, 64}},
      {"the first bit of the second word", 128, {64}, {64, 128}},
      {"a full bitmap grows past 1024", 1024, {}, {1024, 1025}},
      {"frees after the growth, below it", 1030, {1000, 0, 1029}, {0, 1000, 1029, 1030}},
      {"a word freed whole", 192, {64, 65, 66, 67, 68, 69, 70, 71, 127, 100}, {64, 65, 66, 67, 68, 69, 70, 71, 100, 127, 192}},
  };
  std::vector<uint8_t> page(2048, 0x5A);
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.name);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int32_t got = -1;
    for (int32_t p = 0; p < c.taken; ++p) {
      ASSERT_EQ(0, swap_file_write(page.data(), &got));
      ASSERT_EQ(p, got);
    }
    for (int32_t p : c.freed) swap_file_free(p);
    for (int32_t expected : c.next) {
      ASSERT_EQ(0, swap_file_write(page.data(), &got));
      EXPECT_EQ(expected, got);
    }
  }
}

TEST(swap_pages, writes_and_frees_in_any_order_take_the_lowest_free_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  std::mt19937 rng(2026);
  std::set<int32_t> taken;
  std::vector<uint8_t> page(2048, 0x33);
  for (int step = 0; step < 6000; ++step) {
    // Mostly writes until about 1500 pages are out, then mostly frees.
    bool write = taken.empty() || static_cast<int32_t>(rng() % 100) < (taken.size() < 1500 ? 70 : 35);
    if (write) {
      int32_t lowest = 0;
      while (taken.count(lowest) != 0) ++lowest;
      int32_t got = -1;
      ASSERT_EQ(0, swap_file_write(page.data(), &got));
      ASSERT_EQ(lowest, got) << "step " << step;
      taken.insert(got);
    } else {
      auto it = taken.begin();
      std::advance(it, static_cast<long>(rng() % taken.size()));
      swap_file_free(*it);
      taken.erase(it);
    }
  }
  for (int32_t word = 0; word < swap_file_summary_words(); ++word) {
    bool full = true;
    for (int32_t p = word * 64; p < word * 64 + 64 && full; ++p) full = taken.count(p) != 0;
    EXPECT_EQ(full, swap_file_word_marked_full(word)) << "word " << word;
  }
}

// A block table's search for a free page starts at its hint: blocks made,
// pages taken and given back and blocks freed in any order still give the
// first free page of the lowest block that has one.
TEST(block_pages, the_search_finds_the_first_free_page_of_the_lowest_block_that_has_one) {
  store_sandbox sandbox;
  block_table table{nullptr, 0, 0, 0};
  constexpr int16_t records = 6;
  ASSERT_EQ(0, block_table_make(&table, records, 8));
  std::mt19937 rng(99);
  struct model_block {
    bool made = false;
    int16_t capacity = 0;
    std::set<int16_t> taken;
  };
  model_block model[records];
  for (int step = 0; step < 20000; ++step) {
    int16_t record = -1;
    int16_t page = -1;
    int16_t want_record = -1;
    int16_t want_page = -1;
    for (int16_t r = 0; r < records && want_record < 0; ++r) {
      if (!model[r].made) continue;
      for (int16_t p = 0; p < model[r].capacity; ++p) {
        if (model[r].taken.count(p) == 0) {
          want_record = r;
          want_page = p;
          break;
        }
      }
    }
    uint32_t pick = rng() % 100;
    if (pick < 60) {
      int found = block_table_find_page(&table, &record, &page);
      ASSERT_EQ(want_record < 0 ? -1 : 0, found) << "step " << step;
      if (found != 0) {
        // No free page: a block in the lowest free record, as the backends
        // make one.
        int16_t free_record = block_table_free_record(&table);
        if (free_record < 0) continue;
        block_record& made = table.records[free_record];
        made.handle = static_cast<int16_t>(100 + free_record);
        made.capacity = static_cast<int16_t>(1 + rng() % 64);
        block_table_opened(&table, free_record);
        store_bitmap_set(made.bitmap, 0);
        model[free_record].made = true;
        model[free_record].capacity = made.capacity;
        model[free_record].taken = {0};
        continue;
      }
      ASSERT_EQ(want_record, record) << "step " << step;
      ASSERT_EQ(want_page, page) << "step " << step;
      store_bitmap_set(table.records[record].bitmap, page);
      model[record].taken.insert(page);
    } else {
      std::vector<std::pair<int16_t, int16_t>> held;
      for (int16_t r = 0; r < records; ++r) {
        for (int16_t p : model[r].taken) held.emplace_back(r, p);
      }
      if (held.empty()) continue;
      auto [r, p] = held[rng() % held.size()];
      bool empty = block_table_clear(&table, r, p);
      model[r].taken.erase(p);
      ASSERT_EQ(model[r].taken.empty(), empty);
      if (empty) {
        table.records[r].handle = -1;
        table.records[r].capacity = -1;
        model[r].made = false;
      }
    }
  }
  block_table_destroy(&table);
}

}  // namespace
