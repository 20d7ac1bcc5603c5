// Set-up, shutdown, list creation, release and counting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "store/expanded_memory.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

// Drives the store through set-up, list creation, release and shutdown, then compares the global
// `store` tables and counters with the expected values. That state is shared by the whole process,
// so a store_sandbox is opened before the first store call of a test, and the table-driven tests
// open a new one per case. Emulated drivers and allocation faults go in after the sandbox and
// before the call they are meant to affect. Calls answer through their return value and leave the
// reason in list_status, which is checked straight after the call it belongs to.
TEST(list_store_setup, rounds_the_page_size_up_to_a_multiple_of_128) {
  struct size_case {
    uint16_t asked;
    uint16_t page_size;
    bool expanded_usable;
  };
  // 129 needs a second unit of 128 and becomes 256, while 2048 is a multiple already and stays.
  // 16385 becomes 16512, which no longer fits a 16384-byte manager page, so expanded memory is
  // given up although the driver has pages free.
  const size_case cases[] = {
      {2000, 2048, true}, {2048, 2048, true}, {1, 128, true}, {129, 256, true},
      {16384, 16384, true}, {16385, 16512, false},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.asked);
    store_sandbox sandbox;
    ems_driver_emulate(32);
    ASSERT_EQ(0, list_store_setup(c.asked, 2));
    EXPECT_EQ(c.page_size, store.page_size);
    // Three lists with two buffers: one page must be written out.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(i, list_create());
    EXPECT_EQ(c.expanded_usable ? 1 : -1, expanded_memory_state());
    // A smaller number of free manager pages proves that a block was really taken. With 16512-byte
    // pages the 32 pages must stay untouched.
    EXPECT_EQ(c.expanded_usable ? 1 : 0, ems_driver.free_pages() < 32 ? 1 : 0);
    EXPECT_EQ(c.expanded_usable ? page_expanded : page_swapped, store.page_kind[0]);
    // The longest entry is page_size - list_page_reserve bytes.
    std::string longest(c.page_size - list_page_reserve, 'x');
    EXPECT_EQ(0, insert_text(0, -1, longest));
    // One byte more than the longest entry is refused instead of being cut off or spread over two
    // pages.
    EXPECT_EQ(-1, insert_text(0, -1, longest + "x"));
    EXPECT_EQ(list_refused, list_status);
  }
}

TEST(list_store_setup, takes_at_least_two_buffers_and_fewer_when_memory_runs_out) {
  struct buffer_case {
    int16_t asked;
    int32_t buffers_to_be_had;  // -1: as many as asked
    int result;
    int16_t buffer_count;
  };
  // Requests below 2, negative ones included, are raised to 2. When memory runs out, set-up keeps
  // the buffers it got as long as there are at least 2: asking for 20 and getting 5 works with 5,
  // but getting 1 fails.
  const buffer_case cases[] = {
      {0, -1, 0, 2}, {1, -1, 0, 2}, {-5, -1, 0, 2}, {20, -1, 0, 20},
      {20, 5, 0, 5}, {20, 2, 0, 2}, {20, 1, -1, 0}, {20, 0, -1, 0}, {3, 2, 0, 2},
  };
  for (const buffer_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " asked, " << c.buffers_to_be_had << " to be had");
    store_sandbox sandbox;
    // The fault lets the given number of buffer allocations through and then fails all later ones,
    // so set-up sees memory run out at exactly that buffer.
    if (c.buffers_to_be_had >= 0) store_memory_fail(store_use_page_buffer, c.buffers_to_be_had, -1);
    EXPECT_EQ(c.result, list_store_setup(2048, c.asked));
    if (c.result == 0) {
      EXPECT_EQ(list_ok, list_status);
      EXPECT_EQ(c.buffer_count, store.buffer_count);
      store_memory_clear_faults();
      // Every buffer is usable: as many lists as buffers stay resident.
      for (int16_t i = 0; i < c.buffer_count; ++i) ASSERT_EQ(i, list_create());
      for (int16_t i = 0; i < c.buffer_count; ++i) EXPECT_EQ(page_resident, store.page_kind[i]);
      // With one page per list and one buffer per page nothing has to be written out, so an open
      // swap file would mean that a buffer was not usable.
      EXPECT_FALSE(swap_file_open());
    } else {
      EXPECT_EQ(list_out_of_memory, list_status);
      EXPECT_EQ(0, store_memory_live());
      // The comma operator makes list_create run before list_status is read. The status changes
      // from out of memory to refused because the failed set-up left no running store.
      EXPECT_EQ(-2, (list_create(), list_status));
    }
  }
}

TEST(list_store_setup, fails_with_minus_3_and_frees_everything_when_a_table_cannot_be_had) {
  struct table_case {
    const char* what;
    int use;
    int32_t skip;
  };
  // The four page arrays are allocated under the same use, so the number of skipped allocations
  // picks the one that fails: skip 2 lets page_kind and page_count through and fails page_where.
  const table_case cases[] = {
      {"list table", store_use_list_table, 0},
      {"page_kind array", store_use_page_table, 0},
      {"page_count array", store_use_page_table, 1},
      {"page_where array", store_use_page_table, 2},
      {"page_sub array", store_use_page_table, 3},
      {"buffer slot table", store_use_slot_table, 0},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    store_memory_fail(c.use, c.skip, 1);
    EXPECT_EQ(-1, list_store_setup(2048, 20));
    EXPECT_EQ(list_out_of_memory, list_status);
    // Whatever was allocated before the failing table has to be given back too, which matters most
    // for the slot table case, where the other tables already exist.
    EXPECT_EQ(0, store_memory_live());
    EXPECT_FALSE(store.running);
    // The failed set-up shut the store down: a new one starts from the
    // shutdown's configuration.
    EXPECT_EQ(5, store.list_slots);
    EXPECT_EQ(256, store.page_capacity);
    // The fault covered a single allocation, so this set-up gets its memory. Its page capacity
    // stays 256, where a set-up in a new sandbox starts with 512.
    EXPECT_EQ(0, list_store_setup(2048, 20));
    EXPECT_EQ(256, store.page_capacity);
  }
}

TEST(list_store_setup, fills_the_tables_as_the_store_expects) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  EXPECT_EQ(20, store.list_slots);
  EXPECT_EQ(512, store.page_capacity);
  EXPECT_EQ(0, store.pages_used);
  for (int16_t i = 0; i < store.list_slots; ++i) {
    // A first_page of -1 marks a free list record. Creation and handle checks rely on it, so
    // set-up must write it into every record.
    EXPECT_EQ(-1, store.lists[i].first_page);
    EXPECT_EQ(-1, store.lists[i].last_page);
    EXPECT_EQ(-1, store.lists[i].entry_count);
  }
  for (int32_t i = 0; i < store.page_capacity; ++i) ASSERT_EQ(0xFF, store.page_kind[i]);
  for (int16_t s = 0; s < store.buffer_count; ++s) EXPECT_EQ(-1, store.slots[s].stamp);
  // Nothing is written out, so no backend was touched.
  EXPECT_EQ(0, expanded_memory_state());
  EXPECT_FALSE(swap_file_open());
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Handles are indexes into the list table. With 0 and 2 released out of 0 to 3, the next three
// creations give 0, 2 and then 4.
TEST(list_create, hands_out_the_lowest_free_handle) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  for (int16_t i = 0; i < 4; ++i) EXPECT_EQ(i, list_create());
  EXPECT_EQ(0, list_release(0));
  EXPECT_EQ(0, list_release(2));
  EXPECT_EQ(0, list_create());
  EXPECT_EQ(list_ok, list_status);
  // A reused handle must start empty, with nothing left of the list that was released.
  EXPECT_EQ(0, list_count(0));
  EXPECT_EQ(2, list_create());
  EXPECT_EQ(4, list_create());
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(list_create, the_21st_list_grows_the_list_table_to_30_records) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  for (int16_t i = 0; i < 20; ++i) ASSERT_EQ(0, insert_text(list_create(), -1, "list " + std::to_string(i)));
  EXPECT_EQ(20, store.list_slots);
  EXPECT_EQ(20, list_create());
  // The table grows by 10 records at a time, here from 20 to 30. The new list takes record 20, so
  // records 21 to 29 must be marked free.
  EXPECT_EQ(30, store.list_slots);
  for (int16_t i = 0; i < 20; ++i) EXPECT_EQ("list " + std::to_string(i), fetch_text(i, 0));
  for (int16_t i = 21; i < 30; ++i) EXPECT_EQ(-1, store.lists[i].first_page);
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(list_create, after_a_shutdown_the_list_table_starts_with_5_records) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  ASSERT_EQ(0, list_store_shutdown());
  ASSERT_EQ(0, list_store_setup(2048, 20));
  EXPECT_EQ(5, store.list_slots);
  for (int16_t i = 0; i < 5; ++i) ASSERT_EQ(i, list_create());
  EXPECT_EQ(5, list_create());
  // The same step of 10 applies to the smaller table: the sixth list takes it from 5 to 15
  // records.
  EXPECT_EQ(15, store.list_slots);
}

// A failed growth must leave the old table in place and no page claimed for the new list. With 4
// buffers most of the 20 lists are written out, so the fetches also show that their pages can
// still be found.
TEST(list_create, fails_with_minus_3_when_the_list_table_cannot_grow) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  for (int16_t i = 0; i < 20; ++i) ASSERT_EQ(0, insert_text(list_create(), -1, sized_text(i, 50)));
  int32_t used = store.pages_used;
  store_memory_fail(store_use_list_table, 0, 1);
  EXPECT_EQ(-1, list_create());
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_EQ(20, store.list_slots);
  EXPECT_EQ(used, store.pages_used);
  for (int16_t i = 0; i < 20; ++i) EXPECT_EQ(sized_text(i, 50), fetch_text(i, 0));
  // Once memory is there again the table grows.
  EXPECT_EQ(20, list_create());
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(list_count, answers_minus_1_with_minus_2_for_a_handle_not_in_use) {
  store_sandbox sandbox;
  EXPECT_EQ(-1, list_count(0));
  EXPECT_EQ(list_refused, list_status);
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  EXPECT_EQ(0, list_count(list));
  EXPECT_EQ(list_ok, list_status);
  ASSERT_EQ(0, insert_text(list, -1, "one"));
  ASSERT_EQ(0, insert_text(list, -1, "two"));
  EXPECT_EQ(2, list_count(list));
  // Covers negative handles, free records inside the table (1 and the last one, 19), the first
  // index past its end (20) and the largest int16_t.
  const int16_t refused[] = {-1, -7, 1, 19, 20, 32767};
  for (int16_t handle : refused) {
    SCOPED_TRACE(handle);
    // Reset on each pass, since a refusal left over from the previous handle would otherwise
    // satisfy the check below.
    list_status = list_ok;
    EXPECT_EQ(-1, list_count(handle));
    EXPECT_EQ(list_refused, list_status);
  }
  ASSERT_EQ(0, list_release(list));
  EXPECT_EQ(-1, list_count(list));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(-1, list_release(list));
  EXPECT_EQ(list_refused, list_status);
}

TEST(list_store, refuses_every_operation_before_set_up_and_after_shutdown) {
  store_sandbox sandbox;
  // The second pass runs after a list with handle 0 was filled and the store shut down, so it also
  // shows that an old handle does not outlive the shutdown.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before set-up" : "after shutdown");
    // 77 is a value no refused call should leave behind: fetch and scan must set the length to 0
    // even when they return null. It is set again before the scan because the fetch has cleared
    // it.
    uint16_t length = 77;
    EXPECT_EQ(-1, list_create());
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(-1, list_release(0));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(-1, list_insert(0, -1, "x", 1));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(nullptr, list_fetch(0, 0, &length));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(0, length);
    length = 77;
    EXPECT_EQ(nullptr, list_scan_first(0, 0, &length));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(0, length);
    EXPECT_EQ(nullptr, list_scan_next(&length));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(-1, list_delete(0, 0));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(-1, list_replace(0, 0, "x", 1));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(-1, list_store_suspend());
    EXPECT_EQ(list_refused, list_status);
    if (round == 0) {
      ASSERT_EQ(0, list_store_setup(2048, 20));
      ASSERT_EQ(0, insert_text(list_create(), -1, "kept"));
      ASSERT_EQ(0, list_store_shutdown());
      EXPECT_EQ(list_ok, list_status);
    }
  }
}

TEST(list_release, keeps_the_later_lists_readable_at_the_same_positions) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 3));
  int16_t first = list_create();
  int16_t second = list_create();
  int16_t third = list_create();
  // Several pages each, so that the runs are long and partly written out.
  for (int i = 0; i < 12; ++i) {
    // Only two 700-byte entries fit a 2048-byte page, so 12 entries take at least 6 pages per
    // list. Appending to the lists in turn makes the earlier runs grow in front of the later ones.
    ASSERT_EQ(0, insert_text(first, -1, sized_text(i, 700)));
    ASSERT_EQ(0, insert_text(second, -1, sized_text(100 + i, 700)));
    ASSERT_EQ(0, insert_text(third, -1, sized_text(200 + i, 700)));
  }
  int32_t second_pages = store.lists[second].last_page - store.lists[second].first_page + 1;
  int32_t third_first = store.lists[third].first_page;
  int32_t used = store.pages_used;
  ASSERT_EQ(0, list_release(second));
  EXPECT_EQ(list_ok, list_status);
  EXPECT_EQ(used - second_pages, store.pages_used);
  // The pages of a list are one unbroken run in the page arrays. Releasing the middle list closes
  // the gap, so the third list's run moves down by its length while its handle stays the same.
  EXPECT_EQ(third_first - second_pages, store.lists[third].first_page);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(sized_text(i, 700), fetch_text(first, i));
    EXPECT_EQ(sized_text(200 + i, 700), fetch_text(third, i));
  }
}

TEST(list_store_shutdown, deletes_the_swap_file_and_frees_everything) {
  store_sandbox sandbox;
  ems_driver_emulate(4);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  // An entry of 1500 bytes fills a page alone, so 80 entries make 80 pages, 78 of them written
  // out. The 4 manager pages hold 4 * 8 = 32, and the other 46 force the swap file open.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, 1500)));
  ASSERT_TRUE(swap_file_open());
  // The path is copied while the file is open, for comparison with the path of the second swap
  // file further down.
  std::string path = swap_file_path();
  EXPECT_EQ(0u, files_with_extension(sandbox.temp, ".WB$").size()) << "no name even while it is in use";
  EXPECT_GT(ems_driver_blocks(), 0);
  ASSERT_EQ(0, list_store_shutdown());
  EXPECT_EQ(list_ok, list_status);
  EXPECT_FALSE(swap_file_open());
  EXPECT_EQ(std::vector<std::string>{}, store_files_left(sandbox));
  EXPECT_EQ(0, store_memory_live());
  EXPECT_EQ(0, ems_driver_blocks());
  // Everything is untried again.
  EXPECT_EQ(0, expanded_memory_state());
  EXPECT_EQ(5, store.list_slots);
  EXPECT_EQ(256, store.page_capacity);
  EXPECT_EQ(2048, store.page_size);
  EXPECT_EQ(10, store.buffer_count);
  EXPECT_EQ(0, store.use_clock);
  EXPECT_EQ(0, store.pages_used);
  // A new set-up works from scratch, and its swap file is a new one.
  ems_driver_reset();
  ASSERT_EQ(0, list_store_setup(2048, 2));
  list = list_create();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, 1500)));
  EXPECT_EQ(sized_text(0, 1500), fetch_text(list, 0));
  ASSERT_TRUE(swap_file_open());
  EXPECT_NE(path, swap_file_path());
  EXPECT_NE(-1, swap_file_descriptor());
  EXPECT_EQ(0u, files_with_extension(sandbox.temp, ".WB$").size());
}
