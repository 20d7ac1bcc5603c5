// Choices that a correct answer alone does not show: which end a position is
// searched from, which slot is written out when two stamps are equal, and
// how much room a move of the swap file asks of a directory.
#include <gtest/gtest.h>

#include <string>

#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

// Eight one-entry pages under an entry_count of 10: the forward walk counts
// from the first page and the backward walk from 10, so the two walks name
// different entries and show which one a position took.
TEST(list_locate, walks_forward_below_half_the_count_and_backward_from_half_on) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
  ASSERT_EQ(8, store.pages_used);
  store.lists[list].entry_count = 10;
  struct walk_case {
    int32_t position;
    int entry;  // the entry the walk lands on
  };
  // Forward: page = position.  Backward: page = position - 2 (the two
  // entries the pages lack are taken from the end).
  const walk_case cases[] = {{0, 0}, {4, 4}, {5, 3}, {9, 7}};
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(sized_text(c.entry, list_entry_limit), fetch_text(list, c.position));
    EXPECT_EQ(list_ok, list_status);
  }
  store.lists[list].entry_count = 8;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// The aging pass gives slot 1 (stamped below 25000) and slot 3 (stamped
// 25001) the same stamp 1; the write-out takes the lower index.
TEST(page_pool, writes_out_the_lowest_slot_among_equal_stamps) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t lists[4];
  for (int16_t i = 0; i < 4; ++i) {
    lists[i] = list_create();
    ASSERT_EQ(0, insert_text(lists[i], -1, "entry " + std::to_string(i)));
    ASSERT_EQ(i, store.page_where[store.lists[lists[i]].first_page]);
  }
  while (store.use_clock < 25000) ASSERT_EQ("entry 0", fetch_text(lists[0], 0));
  ASSERT_EQ("entry 3", fetch_text(lists[3], 0));
  ASSERT_EQ(25001, store.slots[3].stamp);
  while (store.use_clock < 31999) ASSERT_EQ("entry 0", fetch_text(lists[0], 0));
  ASSERT_EQ("entry 2", fetch_text(lists[2], 0));
  ASSERT_EQ("entry 0", fetch_text(lists[0], 0));
  ASSERT_EQ(store.slots[1].stamp, store.slots[3].stamp);
  ASSERT_EQ(1, store.slots[1].stamp);
  int16_t fifth = list_create();
  ASSERT_GE(fifth, 0);
  EXPECT_EQ(page_swapped, store.page_kind[store.lists[lists[1]].first_page]);
  EXPECT_EQ(page_resident, store.page_kind[store.lists[lists[3]].first_page]);
  EXPECT_EQ(1, store.page_where[store.lists[fifth].first_page]);
  for (int16_t i = 0; i < 4; ++i) EXPECT_EQ("entry " + std::to_string(i), fetch_text(lists[i], 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// A short write moves the swap file only to a directory with room for the
// whole file plus one page; one byte less and the file is given up.
TEST(swap_file, moves_only_where_the_file_and_one_more_page_fit) {
  struct room_case {
    const char* what;
    int64_t spare;  // free bytes beyond the file's length plus one page
    bool moved;
  };
  const room_case cases[] = {{"exactly the room", 0, true}, {"one byte short", -1, false}};
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = list_create();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
    ASSERT_TRUE(swap_file_open());
    // Three pages in the file, and the short write adds half a page.
    int64_t length = 3 * 2048 + 1024;
    for (const std::string& directory : {sandbox.temp, sandbox.sys, std::string(".")}) {
      set_free_space(directory, length + 2048 + c.spare, true);
    }
    fail_writes(0, 1);
    EXPECT_EQ(c.moved ? 0 : -1, insert_text(list, -1, sized_text(5, list_entry_limit)));
    EXPECT_EQ(c.moved ? 0 : -4, list_status);
    EXPECT_EQ(c.moved, swap_file_moved());
    EXPECT_EQ(!c.moved, swap_file_given_up());
    if (c.moved) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(sized_text(i, list_entry_limit), fetch_text(list, i));
    }
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}
