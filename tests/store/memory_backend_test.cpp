// Expanded and extended memory backends on the emulated drivers: probing,
// block tables, bitmaps, block allocation and freeing, driver failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "platform/xms_driver.h"
#include "store/expanded_memory.h"
#include "store/extended_memory.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

namespace {

// Counts how often the store asks each driver whether it is present. count_probes sets both to
// zero, so a test can tell one probe from a probe per page written out.
int ems_present_calls;
int xms_present_calls;
int (*ems_real_present)();
int (*xms_real_present)();
int ems_counting_present() {
  ++ems_present_calls;
  return ems_real_present();
}
int xms_counting_present() {
  ++xms_present_calls;
  return xms_real_present();
}

// Puts the counting functions in front of the drivers' own. They must not be installed already: a
// second call would save the wrappers as the real functions, and they would then call themselves
// without end. The store must not have probed yet either, or that probe goes uncounted.
void count_probes() {
  ems_present_calls = 0;
  xms_present_calls = 0;
  ems_real_present = ems_driver.present;
  xms_real_present = xms_driver.present;
  ems_driver.present = ems_counting_present;
  xms_driver.present = xms_counting_present;
}

int count_kind(uint8_t kind) {
  int n = 0;
  // Stops at pages_used, because the entries behind it belong to no page.
  for (int32_t i = 0; i < store.pages_used; ++i) n += store.page_kind[i] == kind ? 1 : 0;
  return n;
}

// A list of `pages` full pages; with two buffers all but two are written out.
int16_t full_pages(int pages, int tag = 0) {
  // An entry of list_entry_limit bytes fills a 2048-byte page, so entry i sits alone on page i of
  // the list. The tag shifts the texts, which keeps the entries of two lists apart. The check on
  // the handle is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  int16_t list = list_create();
  EXPECT_GE(list, 0);
  for (int i = 0; i < pages; ++i) EXPECT_EQ(0, insert_text(list, -1, sized_text(tag + i, list_entry_limit))) << i;
  return list;
}

// Reading in order brings written-out pages back and pushes others out, so this also exercises the
// backends. Tests that look at page kinds do so before calling it.
void expect_full_pages(int16_t list, int pages, int tag = 0) {
  for (int i = 0; i < pages; ++i) ASSERT_EQ(sized_text(tag + i, list_entry_limit), fetch_text(list, i)) << i;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Usable only once the backend has built its table, which happens at the first write-out. After
// the backend is given up, the records pointer is null.
const block_record& ems_record(int16_t r) { return expanded_memory_blocks()->records[r]; }
const block_record& xms_record(int16_t r) { return extended_memory_blocks()->records[r]; }

}  // namespace

TEST(expanded_memory, is_probed_once_and_given_up_when_no_manager_answers) {
  struct probe_case {
    const char* what;
    const char* name;
    int32_t free_pages;
  };
  const probe_case cases[] = {
      {"the device name differs", "EMMXXXX1", 16},
      {"no manager at all", nullptr, 0},
      {"no free pages", "EMMXXXX0", 0},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    if (c.name != nullptr) {
      ems_driver_emulate(c.free_pages);
      ems_driver_set_name(c.name);
    }
    // Comes after the emulation so that the driver being wrapped is the one the store will ask,
    // and before the first write-out, when the probe happens.
    count_probes();
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = full_pages(6);
    EXPECT_EQ(1, ems_present_calls);
    EXPECT_EQ(1, xms_present_calls);
    EXPECT_EQ(-1, expanded_memory_state());
    EXPECT_EQ(-1, extended_memory_state());
    // Six pages with two buffers leave four written out. All four land in the swap file after a
    // single probe of each driver.
    EXPECT_EQ(4, count_kind(page_swapped));
    EXPECT_EQ(0, ems_driver_blocks());
    expect_full_pages(list, 6);
    // Reading the list back caused more write-outs, and the backend given up earlier was still not
    // asked again.
    EXPECT_EQ(1, ems_present_calls);
  }
}

TEST(expanded_memory, takes_blocks_of_at_most_8_pages_one_record_per_8_free_pages) {
  store_sandbox sandbox;
  // 20 free pages in blocks of up to 8 need 3 records: 8, 8 and 4 pages. At 2048 bytes a manager
  // page holds 8 store pages, so a full block has 64 places and a bitmap of 8 bytes.
  ems_driver_emulate(20);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  // 65 pages written out: the 65th opens the second block.
  int16_t list = full_pages(67);
  const block_table* table = expanded_memory_blocks();
  ASSERT_EQ(3, table->count);
  EXPECT_EQ(8, table->bitmap_bytes);
  EXPECT_EQ(64, ems_record(0).capacity);
  EXPECT_EQ(8, ems_driver_block_pages(ems_record(0).handle));
  EXPECT_EQ(64, ems_record(1).capacity);
  EXPECT_EQ(8, ems_driver_block_pages(ems_record(1).handle));
  EXPECT_EQ(-1, ems_record(2).handle);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(0xFF, ems_record(0).bitmap[b]);
  EXPECT_EQ(0x80, ems_record(1).bitmap[0]);
  // Store page 64 is the 65th written out. Block 0 is full with 64, so it lies in block 1 at place
  // 0, the top bit of the first bitmap byte.
  EXPECT_EQ(1, store.page_where[64]);
  EXPECT_EQ(0, store.page_sub[64]);
  // The rest of the manager's pages make a block of 4; after it the table
  // is full and the swap file takes over.
  for (int i = 67; i < 170; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
  EXPECT_EQ(32, ems_record(2).capacity);
  EXPECT_EQ(4, ems_driver_block_pages(ems_record(2).handle));
  // 168 of the 170 pages are written out: 64 + 64 + 32 = 160 fill the three blocks and the
  // remaining 8 go to the swap file.
  EXPECT_EQ(160, count_kind(page_expanded));
  EXPECT_EQ(8, count_kind(page_swapped));
  EXPECT_EQ(0, ems_driver.free_pages());
  expect_full_pages(list, 170);
}

TEST(expanded_memory, sets_the_bits_from_the_most_significant_and_takes_the_lowest_free_place) {
  store_sandbox sandbox;
  ems_driver_emulate(8);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  std::vector<int16_t> lists;
  const uint8_t first_byte[] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  // Each new list writes the oldest page out.
  for (int i = 0; i < 12; ++i) {
    lists.push_back(list_create());
    ASSERT_EQ(0, insert_text(lists.back(), -1, sized_text(i, 20)));
    // List i pushes out the page of list i - 2, which takes place i - 2. Lists 2 to 9 therefore
    // fill the first byte bit by bit, and lists 10 and 11 set the top two bits of the second.
    if (i >= 2 && i < 10) {
      EXPECT_EQ(first_byte[i - 2], ems_record(0).bitmap[0]) << i;
    }
  }
  EXPECT_EQ(0xC0, ems_record(0).bitmap[1]);
  // Releasing the list at place 3 frees its bit; the next page written out
  // takes it.
  ASSERT_EQ(page_expanded, store.page_kind[store.lists[lists[3]].first_page]);
  ASSERT_EQ(3, store.page_sub[store.lists[lists[3]].first_page]);
  ASSERT_EQ(0, list_release(lists[3]));
  // Place 3 is bit 0x10 counted from the top, so clearing it turns 0xFF into 0xEF.
  EXPECT_EQ(0xEF, ems_record(0).bitmap[0]);
  // The released page was in expanded memory and freed no buffer. The new list must therefore push
  // out the older resident page, that of list 10.
  int16_t next = list_create();
  EXPECT_EQ(0xFF, ems_record(0).bitmap[0]);
  // Looked up only now because the release moved all later pages down by one.
  int32_t moved = store.lists[lists[10]].first_page;
  EXPECT_EQ(page_expanded, store.page_kind[moved]);
  EXPECT_EQ(3, store.page_sub[moved]);
  EXPECT_GE(next, 0);
  for (int i = 0; i < 12; ++i) {
    if (i != 3) {
      EXPECT_EQ(sized_text(i, 20), fetch_text(lists[static_cast<size_t>(i)], 0));
    }
  }
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(expanded_memory, frees_a_block_with_its_last_page_and_takes_the_lowest_free_record_next) {
  store_sandbox sandbox;
  ems_driver_emulate(16);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t first = full_pages(66);  // 64 written out: block 0 full
  // Two pages of the first list and eight of this one go to block 1, and the last two stay in
  // buffers. Releasing the first list therefore empties block 0 but not block 1.
  int16_t second = full_pages(10, 1000);
  ASSERT_EQ(2, ems_driver_blocks());
  // Kept because the release overwrites the record with -1, and the driver must still be asked
  // whether that block is gone.
  int16_t first_handle = ems_record(0).handle;
  ASSERT_EQ(0, list_release(first));
  EXPECT_EQ(-1, ems_record(0).handle);
  EXPECT_EQ(-1, ems_record(0).capacity);
  EXPECT_EQ(-1, ems_driver_block_pages(first_handle));
  EXPECT_EQ(1, ems_driver_blocks());
  // Block 1 still has room: it fills first, then a new block goes into
  // record 0 again.
  for (int i = 10; i < 80; ++i) ASSERT_EQ(0, insert_text(second, -1, sized_text(1000 + i, list_entry_limit)));
  EXPECT_EQ(2, ems_driver_blocks());
  EXPECT_NE(-1, ems_record(0).handle);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(0xFF, ems_record(1).bitmap[b]);
  // 78 pages of the list are written out by now: 64 fill block 1 and 14 lie in the new block of
  // record 0.
  expect_full_pages(second, 80, 1000);
}

TEST(expanded_memory, keeps_a_block_whose_pages_were_all_read_back) {
  store_sandbox sandbox;
  ems_driver_emulate(8);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t a = list_create();
  ASSERT_EQ(0, insert_text(a, -1, "a"));
  int16_t b = list_create();
  // Both buffers are taken by A and B, so the third list pushes out A, the one used longest ago.
  int16_t c = list_create();
  ASSERT_EQ(0, insert_text(c, -1, "c"));
  ASSERT_EQ(page_expanded, store.page_kind[store.lists[a].first_page]);
  int16_t handle = ems_record(0).handle;
  // B's buffer is free again, so A comes back without a write-out: the
  // block has no page in use any more but stays allocated.
  ASSERT_EQ(0, list_release(b));
  EXPECT_EQ("a", fetch_text(a, 0));
  // Only a release gives an emptied block back. Reading the last page clears its bit and leaves
  // the block ready for the next write-out.
  EXPECT_EQ(0, ems_record(0).bitmap[0]);
  EXPECT_EQ(1, ems_driver_blocks());
  EXPECT_EQ(handle, ems_record(0).handle);
  // The next write-out uses it again.
  int16_t d = list_create();
  ASSERT_GE(d, 0);
  // C was used before A was read back, so it is the older of the two resident pages and the one
  // pushed out. It takes place 0, which A left.
  EXPECT_EQ(page_expanded, store.page_kind[store.lists[c].first_page]);
  EXPECT_EQ(0x80, ems_record(0).bitmap[0]);
  EXPECT_EQ(1, ems_driver_blocks());
  EXPECT_EQ("c", fetch_text(c, 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(expanded_memory, declines_a_page_without_a_status_when_the_manager_refuses_a_block) {
  store_sandbox sandbox;
  ems_driver_emulate(8);
  ems_driver_fail_allocations(1);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = full_pages(3);
  EXPECT_EQ(list_ok, list_status);
  EXPECT_EQ(page_swapped, store.page_kind[0]);
  // A refused block is not a reason to give the backend up. The state stays 1, unlike the -1 after
  // a failed probe, so the next write-out tries it again.
  EXPECT_EQ(1, expanded_memory_state());
  // The next write-out asks again and gets its block.
  ASSERT_EQ(0, insert_text(list, -1, sized_text(3, list_entry_limit)));
  EXPECT_EQ(page_expanded, store.page_kind[1]);
  expect_full_pages(list, 4);
}

TEST(expanded_memory, map_failures_send_the_page_elsewhere_or_fail_the_read) {
  store_sandbox sandbox;
  ems_driver_emulate(8);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = full_pages(3);
  ASSERT_EQ(page_expanded, store.page_kind[0]);
  // A failed map while writing: the page goes to the swap file instead.
  ems_driver_fail_maps(1);
  ASSERT_EQ(0, insert_text(list, -1, sized_text(3, list_entry_limit)));
  EXPECT_EQ(page_swapped, store.page_kind[1]);
  // The failed write must leave the block's bitmap in step with the page arrays, with no place
  // marked as used for a page that went to the swap file.
  EXPECT_EQ(nullptr, list_store_check_invariants());
  // A failed map while reading: the page stays where it is.  (The first
  // failure goes to the write-out that makes room for it, which then uses
  // the swap file.)
  ems_driver_fail_maps(2);
  EXPECT_EQ("<null -1>", fetch_text(list, 0));
  // The page kind may change only after the data has arrived in a buffer. That is why a later
  // fetch of the same entry still finds it.
  EXPECT_EQ(page_expanded, store.page_kind[0]);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  expect_full_pages(list, 4);
}

TEST(memory_backends, give_up_with_minus_3_when_their_bookkeeping_cannot_be_allocated) {
  struct bookkeeping_case {
    const char* what;
    bool expanded;
    int use;
    int32_t skip;
  };
  // The bitmaps are allocated together with the table, one per record. Failing the third one
  // therefore leaves a table and two bitmaps that have to be freed again.
  const bookkeeping_case cases[] = {
      {"expanded block table", true, store_use_block_table, 0},
      {"first expanded bitmap", true, store_use_block_bitmap, 0},
      {"third expanded bitmap", true, store_use_block_bitmap, 2},
      {"extended block table", false, store_use_block_table, 0},
      {"second extended bitmap", false, store_use_block_bitmap, 1},
  };
  for (const bookkeeping_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    if (c.expanded) {
      ems_driver_emulate(24);  // 3 records
    } else {
      xms_driver_emulate(384);  // 3 records
    }
    ASSERT_EQ(0, list_store_setup(2048, 2));
    // Two pages just fill the two buffers, so no backend has been tried yet and the memory count
    // taken next contains none of their tables.
    int16_t list = full_pages(2);
    int64_t live = store_memory_live();
    store_memory_fail(c.use, c.skip, 1);
    // The swap file takes the page and the insert succeeds.
    ASSERT_EQ(0, insert_text(list, -1, sized_text(2, list_entry_limit)));
    EXPECT_EQ(list_ok, list_status);
    EXPECT_EQ(-1, c.expanded ? expanded_memory_state() : extended_memory_state());
    // Giving up clears the records pointer as well, so nothing can reach the freed table.
    EXPECT_EQ(nullptr, c.expanded ? expanded_memory_blocks()->records : extended_memory_blocks()->records);
    // Only the swap file's bitmap was added.
    EXPECT_EQ(live + 1, store_memory_live());
    EXPECT_EQ(page_swapped, store.page_kind[0]);
    ASSERT_EQ(0, insert_text(list, -1, sized_text(3, list_entry_limit)));
    EXPECT_EQ(2, count_kind(page_swapped));
    expect_full_pages(list, 4);
  }
}

TEST(memory_backends, report_the_last_code_a_backend_set_when_no_backend_takes_the_page) {
  struct last_code_case {
    const char* what;
    int32_t ems_pages;
    bool fail_table;
    int pages;  // before the swap file is made unusable; beyond 2 they are written out
    int16_t status;
  };
  // With 66 pages, 64 are written out and fill the single block of 8 * 8 places, so the next page
  // finds no room there. With 2 pages nothing is written out yet, and the allocation fault strikes
  // when the backend is first tried.
  const last_code_case cases[] = {
      {"expanded block table full", 8, false, 66, -5},
      {"expanded bookkeeping not allocated", 8, true, 2, -3},
      {"no memory backend", 0, false, 2, -4},
  };
  for (const last_code_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    if (c.ems_pages > 0) ems_driver_emulate(c.ems_pages);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = full_pages(c.pages);
    // The swap file is opened only when a page first needs it, and so far none has, so the fault
    // hits that first open.
    fail_opens(".WB$");
    if (c.fail_table) store_memory_fail(store_use_block_table, 0, 1);
    EXPECT_EQ(-1, insert_text(list, -1, sized_text(99, list_entry_limit)));
    EXPECT_EQ(c.status, list_status);
    // Must come before the list is read. In the 66-page case, reading page 0 first pushes out a
    // resident page, which now needs the swap file because the block is full.
    clear_io_faults();
    expect_full_pages(list, c.pages);
  }
}

TEST(extended_memory, is_given_up_when_less_than_a_page_is_free) {
  struct free_case {
    const char* what;
    uint16_t free_kb;
  };
  // A page of 2048 bytes does not fit into 1 KB, so the driver is present but of no use. Both
  // cases must end with the backend given up and no block taken.
  const free_case cases[] = {{"1 KB free", 1}, {"nothing free: the query fails", 0}};
  for (const free_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    xms_driver_emulate(c.free_kb);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = full_pages(4);
    EXPECT_EQ(-1, extended_memory_state());
    EXPECT_EQ(0, xms_driver_blocks());
    EXPECT_EQ(2, count_kind(page_swapped));
    expect_full_pages(list, 4);
  }
}

TEST(extended_memory, takes_blocks_of_at_most_128_kb_one_record_per_128_kb_free) {
  store_sandbox sandbox;
  xms_driver_emulate(200);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = full_pages(106);  // 104 written out
  const block_table* table = extended_memory_blocks();
  ASSERT_EQ(2, table->count);
  // The bitmaps have one size, enough for a full block of 64 pages, although the second block
  // holds only 36.
  EXPECT_EQ(8, table->bitmap_bytes);
  EXPECT_EQ(64, xms_record(0).capacity);
  EXPECT_EQ(128, xms_driver_block_kb(xms_record(0).handle));
  // The first block takes 128 KB of the 200, which leaves 72 KB, or 36 pages of 2 KB. The 104
  // pages written out thus split into 100 in extended memory and 4 in the swap file.
  EXPECT_EQ(36, xms_record(1).capacity);
  EXPECT_EQ(72, xms_driver_block_kb(xms_record(1).handle));
  EXPECT_EQ(100, count_kind(page_extended));
  EXPECT_EQ(4, count_kind(page_swapped));
  EXPECT_EQ(0xF0, xms_record(1).bitmap[4]);  // pages 32..35
  expect_full_pages(list, 106);
}

TEST(extended_memory, frees_a_block_with_its_last_page) {
  store_sandbox sandbox;
  xms_driver_emulate(256);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t first = full_pages(66);
  int16_t second = full_pages(4, 500);
  ASSERT_EQ(2, xms_driver_blocks());
  ASSERT_EQ(0, list_release(first));
  // Block 0 held only pages of the first list. Block 1 got the last two of that list and the first
  // two of the second, so it must stay.
  EXPECT_EQ(1, xms_driver_blocks());
  EXPECT_EQ(-1, xms_record(0).handle);
  expect_full_pages(second, 4, 500);
  ASSERT_EQ(0, list_release(second));
  EXPECT_EQ(0, xms_driver_blocks());
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(extended_memory, driver_failures_send_the_page_elsewhere_or_fail_the_read) {
  store_sandbox sandbox;
  xms_driver_emulate(128);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  // The one refused allocation is met by the third insert, which writes out page 0. The backend
  // stays in use, and later write-outs ask for a block again.
  xms_driver_fail_allocations(1);
  int16_t list = full_pages(3);
  EXPECT_EQ(page_swapped, store.page_kind[0]);
  EXPECT_EQ(0, xms_driver_blocks());
  // A failed move into a new block gives the block back at once.
  xms_driver_fail_moves(1);
  ASSERT_EQ(0, insert_text(list, -1, sized_text(3, list_entry_limit)));
  EXPECT_EQ(page_swapped, store.page_kind[1]);
  // The block was allocated for this page alone. Unless it is given back when the move fails, it
  // would stay allocated with no page in it.
  EXPECT_EQ(0, xms_driver_blocks());
  ASSERT_EQ(0, insert_text(list, -1, sized_text(4, list_entry_limit)));
  EXPECT_EQ(page_extended, store.page_kind[2]);
  // A failed move into a block in use: the next backend.
  xms_driver_fail_moves(1);
  ASSERT_EQ(0, insert_text(list, -1, sized_text(5, list_entry_limit)));
  // Page 2 still lies in that block, so here the block has to be kept and only the place for page
  // 3 is given up.
  EXPECT_EQ(page_swapped, store.page_kind[3]);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  // A failed move back: the page stays in its block.  (The first failure
  // goes to the write-out that makes room for it.)
  xms_driver_fail_moves(2);
  EXPECT_EQ("<null -1>", fetch_text(list, 2));
  EXPECT_EQ(page_extended, store.page_kind[2]);
  expect_full_pages(list, 6);
}

TEST(memory_backends, shutdown_gives_every_block_back) {
  store_sandbox sandbox;
  ems_driver_emulate(16);
  xms_driver_emulate(256);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  // Of 298 pages written out, 128 fit the 16 manager pages and 128 the 256 KB. The last 42 need
  // the swap file, so shutdown has all three backends to clear.
  full_pages(300);
  ASSERT_EQ(2, ems_driver_blocks());
  ASSERT_EQ(2, xms_driver_blocks());
  ASSERT_TRUE(swap_file_open());
  ASSERT_EQ(0, list_store_shutdown());
  EXPECT_EQ(0, ems_driver_blocks());
  EXPECT_EQ(0, xms_driver_blocks());
  EXPECT_EQ(16, ems_driver.free_pages());
  // State 0 means untried, neither usable (1) nor given up (-1), so a later set-up probes the
  // drivers afresh.
  EXPECT_EQ(0, expanded_memory_state());
  EXPECT_EQ(0, extended_memory_state());
}

TEST(expanded_memory, holds_16384_over_page_size_pages_per_manager_page) {
  struct unit_case {
    uint16_t page_size;
    int16_t capacity;      // store pages in a block of 8 manager pages
    int16_t bitmap_bytes;
  };
  // The division drops the remainder: 16384 / 384 gives 42 pages per manager page, and 8 * 42 =
  // 336 places need 42 bitmap bytes. The smallest page size, 128, gives 8 * 128 = 1024 places and
  // 128 bytes.
  const unit_case cases[] = {{2048, 64, 8}, {4096, 32, 4}, {16384, 8, 1}, {128, 1024, 128}, {384, 336, 42}};
  for (const unit_case& c : cases) {
    SCOPED_TRACE(c.page_size);
    store_sandbox sandbox;
    ems_driver_emulate(8);
    ASSERT_EQ(0, list_store_setup(c.page_size, 2));
    int16_t list = list_create();
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) {
      // The length comes from the page size of the case, since list_entry_limit fits 2048-byte
      // pages only. Each entry fills a page, so four of the six are written out.
      texts.push_back(sized_text(i, c.page_size - list_page_reserve));
      ASSERT_EQ(0, insert_text(list, -1, texts.back()));
    }
    EXPECT_EQ(c.capacity, ems_record(0).capacity);
    EXPECT_EQ(c.bitmap_bytes, expanded_memory_blocks()->bitmap_bytes);
    EXPECT_EQ(4, count_kind(page_expanded));
    EXPECT_EQ(texts, list_texts(list));
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}
