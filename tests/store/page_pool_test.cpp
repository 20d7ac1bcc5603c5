// Page residency: the least-recently-used choice, the use clock, write-out
// in backend order, freeing a list's storage, suspend and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "platform/file_io.h"
#include "platform/xms_driver.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_bitmap.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

namespace {

// Page numbers shift when pages in front are opened or removed, so the tests call this afresh at
// each check instead of keeping the number.
int32_t page_of(int16_t list) { return store.lists[list].first_page; }

// Scans the entries in use, below pages_used, so leftovers beyond that count are not taken for
// pages.
int count_kind(uint8_t kind) {
  int n = 0;
  for (int32_t i = 0; i < store.pages_used; ++i) n += store.page_kind[i] == kind ? 1 : 0;
  return n;
}

// A stamp of -1 marks a free slot; any other value is the clock reading of its last use, so this
// counts the buffers that hold a page.
int slots_in_use() {
  int n = 0;
  for (int16_t s = 0; s < store.buffer_count; ++s) n += store.slots[s].stamp != -1 ? 1 : 0;
  return n;
}

}  // namespace

// Creating a list already takes a page and a buffer, so with two buffers the third create must
// send one page out. From then on each access to an absent page evicts the older of the other two.
// The checks follow both the victim and the swap page it lands on: a page's old place is given
// back only after the victim has been written.
TEST(page_pool, writes_out_the_least_recently_used_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t a = list_create();
  int16_t b = list_create();
  ASSERT_EQ(0, insert_text(b, -1, "b"));
  int16_t c = list_create();
  EXPECT_EQ(page_swapped, store.page_kind[page_of(a)]);
  EXPECT_EQ(0, store.page_where[page_of(a)]);
  EXPECT_EQ(page_resident, store.page_kind[page_of(b)]);
  EXPECT_EQ(page_resident, store.page_kind[page_of(c)]);
  // A comes back and B goes, not C, which was used more recently.  A still
  // holds swap page 0 while B is written, so B takes page 1.
  ASSERT_EQ(0, insert_text(a, -1, "a"));
  EXPECT_EQ(page_resident, store.page_kind[page_of(a)]);
  EXPECT_EQ(page_swapped, store.page_kind[page_of(b)]);
  EXPECT_EQ(1, store.page_where[page_of(b)]);
  EXPECT_EQ(page_resident, store.page_kind[page_of(c)]);
  // B back (C out to the page A gave back), C back (A out to page 1), A
  // back: B goes out again and now lands on page 0, its entry unchanged.
  EXPECT_EQ("b", fetch_text(b, 0));
  EXPECT_EQ(page_swapped, store.page_kind[page_of(c)]);
  EXPECT_EQ(0, store.page_where[page_of(c)]);
  ASSERT_EQ(0, insert_text(c, -1, "c"));
  EXPECT_EQ(page_swapped, store.page_kind[page_of(a)]);
  EXPECT_EQ(1, store.page_where[page_of(a)]);
  ASSERT_EQ(0, insert_text(a, -1, "a2"));
  EXPECT_EQ(page_swapped, store.page_kind[page_of(b)]);
  EXPECT_EQ(0, store.page_where[page_of(b)]);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  // Three one-page lists do not fit in two buffers, so these read-backs force further exchanges,
  // and the invariants are checked once more after them.
  EXPECT_EQ((std::vector<std::string>{"a", "a2"}), list_texts(a));
  EXPECT_EQ((std::vector<std::string>{"b"}), list_texts(b));
  EXPECT_EQ((std::vector<std::string>{"c"}), list_texts(c));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Drives the clock to its limit by real fetches, so the ageing is reached as in normal use. The
// four slots are left with stamps on both sides of 25000, which lets one ageing step show both of
// its rules.
TEST(page_pool, ages_the_stamps_when_the_clock_passes_32000) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t lists[4];
  for (int16_t i = 0; i < 4; ++i) {
    lists[i] = list_create();
    ASSERT_EQ(i, store.page_where[page_of(lists[i])]);
  }
  // Four creates used clock values 1 to 4 and these inserts use 5 to 8, so slots 0 to 3 now hold
  // 5, 6, 7 and 8.
  for (int16_t i = 0; i < 4; ++i) ASSERT_EQ(0, insert_text(lists[i], -1, "entry"));
  // Slot 2 was last used at 7.
  ASSERT_EQ(8, store.use_clock);
  while (store.use_clock < 31999) ASSERT_EQ("entry", fetch_text(lists[0], 0));
  // With slot 0 at 31999, this fetch gives slot 1 exactly 32000. That value is still allowed: the
  // ageing waits for the next use, which would make it 32001.
  ASSERT_EQ("entry", fetch_text(lists[1], 0));
  ASSERT_EQ(32000, store.slots[1].stamp);
  ASSERT_EQ(31999, store.slots[0].stamp);
  ASSERT_EQ(8, store.slots[3].stamp);
  // The clock would become 32001, so 25000 is taken off it, giving 7001. Slot 0 goes from 31999 to
  // 6999 by the same subtraction, while slot 2, whose 7 would turn negative, gets its index
  // instead and stays the oldest.
  ASSERT_EQ("entry", fetch_text(lists[3], 0));
  EXPECT_EQ(7001, store.use_clock);
  EXPECT_EQ(6999, store.slots[0].stamp);
  EXPECT_EQ(7000, store.slots[1].stamp);  // 32000 - 25000
  EXPECT_EQ(2, store.slots[2].stamp);     // below 25000: its own index
  EXPECT_EQ(7001, store.slots[3].stamp);  // just used: the clock's new value
  // The oldest page is still the one written out next.
  int16_t fifth = list_create();
  // Slot 2 has the lowest stamp after the ageing, so its page goes out and the fifth list's page
  // takes that same slot, which is why page_where is 2 below.
  EXPECT_EQ(page_swapped, store.page_kind[page_of(lists[2])]);
  EXPECT_EQ(2, store.page_where[page_of(fifth)]);
  EXPECT_EQ("entry", fetch_text(lists[2], 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Both buffers are filled before the fault is set, so the first write-out meets it. A failed
// write-out must leave the resident pages and the list table as they were.
TEST(page_pool, fails_with_minus_4_when_no_backend_takes_the_page) {
  struct no_backend_case {
    const char* what;
    // True makes the temporary directory unusable; false leaves the directory alone and makes the
    // opening of the swap file fail.
    bool no_directory;
  };
  const no_backend_case cases[] = {{"no directory has room", true}, {"the swap file cannot be opened", false}};
  for (const no_backend_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t a = list_create();
    int16_t b = list_create();
    ASSERT_EQ(0, insert_text(a, -1, "a"));
    ASSERT_EQ(0, insert_text(b, -1, "b"));
    if (c.no_directory) {
      setenv("TEMP", (sandbox.root + "/missing").c_str(), 1);
      set_free_space(sandbox.root + "/missing", -1, true);
    } else {
      fail_opens(".WB$");
    }
    // A code left by an earlier call is not taken for a backend's.
    uint16_t length;
    // Position 5 does not exist in a one-entry list, so this leaves list_past_end as the status
    // just before the calls that must report the swap failure.
    ASSERT_EQ(nullptr, list_fetch(a, 5, &length));
    ASSERT_EQ(list_past_end, list_status);
    EXPECT_EQ(-1, list_create());
    EXPECT_EQ(list_swap_failure, list_status);
    // An entry of the largest size cannot share the page with "a", so the insert needs a new page
    // and therefore a buffer, and fails for the same reason as the create.
    EXPECT_EQ(-1, insert_text(a, -1, std::string(list_entry_limit, 'x')));
    EXPECT_EQ(list_swap_failure, list_status);
    // Handles 0 and 1 are in use; the failed create must not leave a half-made list 2 behind.
    EXPECT_EQ(-1, list_count(2));
    EXPECT_FALSE(swap_file_open());
    // Both pages are still in their buffers, so these reads need no write-out and succeed with the
    // fault still set.
    EXPECT_EQ((std::vector<std::string>{"a"}), list_texts(a));
    EXPECT_EQ((std::vector<std::string>{"b"}), list_texts(b));
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}

// Each backend is used until it is full before the next one is tried. The sizes are chosen so that
// 80 one-entry pages fill both memories and spill a few pages to the file.
TEST(page_pool, writes_out_to_expanded_then_extended_memory_then_the_swap_file) {
  store_sandbox sandbox;
  ems_driver_emulate(1);     // one 16 KB page: 8 store pages
  xms_driver_emulate(128);   // one 128 KB block: 64 store pages
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
    // A full block table on the way does not fail the insert.
    ASSERT_EQ(list_ok, list_status);
  }
  // Of 80 pages 2 stay in the buffers and 78 go out: 8 to the 16 KB expanded page, 64 to the 128
  // KB extended block and the remaining 6 to the swap file.
  EXPECT_EQ(8, count_kind(page_expanded));
  EXPECT_EQ(64, count_kind(page_extended));
  EXPECT_EQ(6, count_kind(page_swapped));
  EXPECT_EQ(2, count_kind(page_resident));
  // The oldest pages went first, in order.
  for (int16_t i = 0; i < 8; ++i) EXPECT_EQ(page_expanded, store.page_kind[i]);
  for (int16_t i = 8; i < 72; ++i) EXPECT_EQ(page_extended, store.page_kind[i]);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  // Reading from the first entry on brings pages back from all three backends, while the pages
  // they displace go out into the places given back.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(sized_text(i, list_entry_limit), fetch_text(list, i)) << i;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// The released list has pages in a buffer, in expanded memory and in the swap file at once, so one
// release has to free all three. The list made after it must survive having its page renumbered.
TEST(page_pool, releasing_a_list_frees_every_kind_of_storage) {
  store_sandbox sandbox;
  ems_driver_emulate(1);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t spread = list_create();
  for (int i = 0; i < 12; ++i) ASSERT_EQ(0, insert_text(spread, -1, sized_text(i, list_entry_limit)));
  int16_t keep = list_create();
  ASSERT_EQ(0, insert_text(keep, -1, "kept"));
  // 13 pages, 2 resident: 8 of the spread list in expanded memory and 3 in
  // the swap file.
  ASSERT_EQ(8, count_kind(page_expanded));
  ASSERT_EQ(3, count_kind(page_swapped));
  ASSERT_EQ(1, ems_driver_blocks());
  // Kept to show later that the freed swap pages are used again instead of the file being
  // extended.
  int64_t swap_length = swap_file_size();
  ASSERT_EQ(0, list_release(spread));
  // The block goes back to the driver once its last page is freed; clearing the page bits alone
  // would leave the count at 1.
  EXPECT_EQ(0, ems_driver_blocks());
  EXPECT_EQ(0, store_bitmap_population(swap_file_bitmap(), swap_file_bits() / 8));
  EXPECT_EQ(1, store.pages_used);
  EXPECT_EQ(1, slots_in_use());
  // The kept list's page was number 12, behind the 12 released ones, and moves down to 0 when they
  // leave the table.
  EXPECT_EQ(0, store.lists[keep].first_page);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  // A later list takes a new block and the lowest swap pages again; the
  // swap file does not grow.
  int16_t again = list_create();
  // The table again holds 13 pages with 2 resident, so 11 are out: 8 fill a new expanded block and
  // 3 need swap pages.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(0, insert_text(again, -1, sized_text(100 + i, list_entry_limit)));
  EXPECT_EQ(1, ems_driver_blocks());
  std::vector<int16_t> swap_pages;
  for (int32_t i = 0; i < store.pages_used; ++i) {
    if (store.page_kind[i] == page_swapped) swap_pages.push_back(store.page_where[i]);
  }
  std::sort(swap_pages.begin(), swap_pages.end());
  EXPECT_EQ((std::vector<int16_t>{0, 1, 2}), swap_pages);
  EXPECT_EQ(swap_length, swap_file_size());
  EXPECT_EQ((std::vector<std::string>{"kept"}), list_texts(keep));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sized_text(100 + i, list_entry_limit), fetch_text(again, i));
}

// Bringing a page in takes two steps, making room and reading. When the second fails, the first is
// not undone, but the buffer becomes free and the page keeps its place, so a later fetch can try
// again.
TEST(page_pool, a_failed_read_gives_the_buffer_back_and_keeps_the_page_in_place) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t a = list_create();
  ASSERT_EQ(0, insert_text(a, -1, "a"));
  int16_t b = list_create();
  int16_t c = list_create();
  ASSERT_EQ(0, insert_text(b, -1, "b"));
  ASSERT_EQ(0, insert_text(c, -1, "c"));
  ASSERT_EQ(page_swapped, store.page_kind[page_of(a)]);
  // The swap page may be given back only after a successful read. If it were freed earlier, a
  // failed read would lose the one copy of the entry.
  int32_t place = store.page_where[page_of(a)];
  // Makes the next read fail and lets later ones through, so the same fetch succeeds further down.
  fail_reads(0, 1);
  EXPECT_EQ("<null -4>", fetch_text(a, 0));
  EXPECT_EQ(page_swapped, store.page_kind[page_of(a)]);
  EXPECT_EQ(place, store.page_where[page_of(a)]);
  // B, the older of the two resident pages, was written out to make room before the read failed.
  // Its slot is now free, which leaves C's as the one in use.
  EXPECT_EQ(1, slots_in_use());
  EXPECT_EQ(nullptr, list_store_check_invariants());
  EXPECT_EQ("c", fetch_text(c, 0));
  EXPECT_EQ("a", fetch_text(a, 0));
  EXPECT_EQ("b", fetch_text(b, 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// A suspend gives the slots and buffers back and keeps the tables that say where each page went.
// Until the resume, calls that need entries or change lists must fail without touching the
// caller's variables.
TEST(list_store_suspend, writes_every_page_out_and_refuses_calls_until_resumed) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t a = list_create();
  int16_t b = list_create();
  // Three 1000-byte entries exceed a 2048-byte page, so this list takes at least three pages and
  // the suspend has several to write.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, insert_text(a, -1, sized_text(i, 1000)));
  ASSERT_EQ(0, insert_text(b, -1, "b"));
  uint16_t length = 0;
  // Starts a scan so that the checks below can show it does not outlive the suspend, not even
  // after the resume.
  ASSERT_NE(nullptr, list_scan_first(a, 0, &length));
  ASSERT_EQ(0, list_store_suspend());
  EXPECT_EQ(list_ok, list_status);
  EXPECT_EQ(0, count_kind(page_resident));
  EXPECT_EQ(nullptr, store.slots);
  // Left: the list table, the four page-table arrays, their prefix sums and
  // the swap bitmap.
  EXPECT_EQ(7, store_memory_live());
  // Counting still answers; everything else is refused.
  EXPECT_EQ(5, list_count(a));
  EXPECT_EQ(list_ok, list_status);
  // A marker value: a refused call must leave the length alone, so it has to read the same after
  // each of the calls below.
  length = 0xABCD;
  EXPECT_EQ(nullptr, list_scan_next(&length));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(0xABCD, length);
  EXPECT_EQ(nullptr, list_fetch(a, 0, &length));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(0xABCD, length);
  EXPECT_EQ(nullptr, list_scan_first(a, 0, &length));
  EXPECT_EQ(0xABCD, length);
  EXPECT_EQ(-1, list_create());
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(-1, insert_text(a, -1, "x"));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(-1, list_delete(a, 0));
  EXPECT_EQ(-1, list_replace(a, 0, "x", 1));
  EXPECT_EQ(-1, list_release(b));
  EXPECT_EQ(list_refused, list_status);
  // Suspending twice and shutting down while suspended are refused too, so the store has to be
  // resumed before either.
  EXPECT_EQ(-1, list_store_suspend());
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(-1, list_store_shutdown());
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(nullptr, list_store_check_invariants());

  ASSERT_EQ(0, list_store_resume(3));
  EXPECT_EQ(list_ok, list_status);
  EXPECT_EQ(3, store.buffer_count);
  // The resume allocates empty buffers and reads nothing; each page comes in when a fetch first
  // needs it.
  EXPECT_EQ(0, slots_in_use());
  // The scan ended with the suspend.
  EXPECT_EQ(nullptr, list_scan_next(&length));
  EXPECT_EQ(list_refused, list_status);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sized_text(i, 1000), fetch_text(a, i));
  EXPECT_EQ("b", fetch_text(b, 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Resuming a running store is the way to change its number of buffers: the pages are written out,
// the old pool goes and a new one is made.
TEST(list_store_resume, suspends_first_when_the_store_runs) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t a = list_create();
  ASSERT_EQ(0, insert_text(a, -1, "a"));
  // A request for 0 buffers is raised to the minimum of 2, as the next check shows.
  ASSERT_EQ(0, list_store_resume(0));
  EXPECT_EQ(2, store.buffer_count);
  // The page was in a buffer before the call, so finding it in the swap file proves that the pool
  // was emptied first and not merely resized.
  EXPECT_EQ(page_swapped, store.page_kind[0]);
  EXPECT_EQ("a", fetch_text(a, 0));
  ASSERT_EQ(0, list_store_resume(5));
  EXPECT_EQ(5, store.buffer_count);
  EXPECT_EQ("a", fetch_text(a, 0));
}

// The buffers are allocated one after the other and the resume settles for what it gets, provided
// there are at least two. With fewer it gives everything back and the store stays suspended, ready
// for another try.
TEST(list_store_resume, fails_with_minus_3_and_stays_suspended_without_two_buffers) {
  struct resume_case {
    const char* what;
    int use;
    // Number of allocations of this use that succeed before the rest fail: with 1, the first
    // buffer is granted and the second refused.
    int32_t skip;
    int result;
    // Compared when the resume succeeds; the rows that fail have 0 here.
    int16_t buffer_count;
  };
  const resume_case cases[] = {
      {"no slot table", store_use_slot_table, 0, -1, 0},
      {"no buffer", store_use_page_buffer, 0, -1, 0},
      {"one buffer", store_use_page_buffer, 1, -1, 0},
      {"two of six buffers", store_use_page_buffer, 2, 0, 2},
      {"five of six buffers", store_use_page_buffer, 5, 0, 5},
  };
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 4));
    int16_t a = list_create();
    ASSERT_EQ(0, insert_text(a, -1, "a"));
    ASSERT_EQ(0, list_store_suspend());
    // Taken while suspended, so that a failed resume can be shown to free the slot table and any
    // buffer it had already got.
    int64_t live = store_memory_live();
    store_memory_fail(c.use, c.skip, -1);
    EXPECT_EQ(c.result, list_store_resume(6));
    // Must come before the second resume below, which would otherwise meet the same fault.
    store_memory_clear_faults();
    if (c.result != 0) {
      EXPECT_EQ(list_out_of_memory, list_status);
      EXPECT_TRUE(store.suspended);
      EXPECT_EQ(live, store_memory_live());
      // The fetch reports -2, the code for a refused call, and not the -3 of the failed resume:
      // the store behaves as it did before the attempt.
      EXPECT_EQ("<null -2>", fetch_text(a, 0));
      ASSERT_EQ(0, list_store_resume(2));
    } else {
      EXPECT_EQ(c.buffer_count, store.buffer_count);
    }
    EXPECT_EQ("a", fetch_text(a, 0));
  }
}

// A suspend that cannot finish leaves a running store. Pages already written stay where they went,
// the others stay in their buffers, and every entry can still be read.
TEST(list_store_suspend, gives_minus_5_and_keeps_the_rest_of_the_pool_when_a_page_cannot_go) {
  store_sandbox sandbox;
  // Extended memory for two pages, no swap file: the third write-out finds
  // the block table full.
  xms_driver_emulate(4);
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t lists[4];
  for (int i = 0; i < 4; ++i) {
    lists[i] = list_create();
    ASSERT_EQ(0, insert_text(lists[i], -1, sized_text(i, 100)));
  }
  // Set after the four lists fit in the four buffers, so nothing has been written out yet and the
  // suspend is the first to need a backend.
  fail_opens(".WB$");
  EXPECT_EQ(-5, list_store_suspend());
  EXPECT_EQ(list_block_table_full, list_status);
  EXPECT_FALSE(store.suspended);
  EXPECT_EQ(page_extended, store.page_kind[0]);
  EXPECT_EQ(page_extended, store.page_kind[1]);
  EXPECT_EQ(page_resident, store.page_kind[2]);
  EXPECT_EQ(page_resident, store.page_kind[3]);
  // The two pages that went out gave up their slots, so the reads below can bring them back
  // without writing anything out.
  EXPECT_EQ(2, slots_in_use());
  EXPECT_EQ(nullptr, list_store_check_invariants());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sized_text(i, 100), fetch_text(lists[i], 0));
}

namespace {

// Lists of one entry each, one page each: `count` of them, named in order.
std::vector<int16_t> one_page_lists(int count) {
  // Checks with EXPECT because gtest's ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  std::vector<int16_t> lists;
  for (int i = 0; i < count; ++i) {
    const int16_t list = list_create();
    EXPECT_EQ(0, insert_text(list, -1, sized_text(i, 40)));
    lists.push_back(list);
  }
  return lists;
}

// The swap file's writes, counted (the sandbox's own faults stay under
// them); while `groups_fail` is set, every write of more than one page
// fails.
long swap_writes = 0;
// This flag and the write count are shared by the tests of this group, so each test sets both
// before it makes its lists.
bool groups_fail = false;
// The write function found in file_io before counting_pwrite replaces it. It has to be saved from
// a fresh sandbox: if it were counting_pwrite itself, the call would never end.
long (*sandbox_pwrite)(int, const void*, long, int64_t) = nullptr;
// Counts a write before deciding whether it fails, so a refused group still adds one. A write
// longer than store.page_size is taken for a group.
long counting_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  ++swap_writes;
  if (groups_fail && count > store.page_size) return -1;
  return sandbox_pwrite(fd, buffer, count, offset);
}

}  // namespace

// Swap writes are bundled: once the swap file is known to be the sole backend, a full pool sends
// out its 8 oldest pages as one run of consecutive swap pages. The freed slots then serve the next
// pages without further writes.
TEST(page_pool, with_only_the_swap_file_the_oldest_pages_go_out_together_and_the_newest_stay) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  swap_writes = 0;
  groups_fail = false;
  sandbox_pwrite = file_io.pwrite;
  file_io.pwrite = counting_pwrite;
  // 21 pages: the 21st sends the oldest out alone (the memories are found
  // absent on the way).  The 22nd sends the 8 oldest out in one write.
  std::vector<int16_t> lists = one_page_lists(22);
  // Page 0 went alone and pages 1 to 8 as a group, so 9 of 22 pages are out and 13 are resident.
  EXPECT_EQ(9, count_kind(page_swapped));
  EXPECT_EQ(2, swap_writes) << "one page, then a group of 8 in one write";
  EXPECT_EQ(13, slots_in_use()) << "7 slots freed by the write of 8";
  for (int i = 1; i < 9; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(page_swapped, store.page_kind[page_of(lists[static_cast<size_t>(i)])]);
    EXPECT_EQ(i, store.page_where[page_of(lists[static_cast<size_t>(i)])]) << "consecutive swap pages, oldest first";
  }
  for (size_t i = lists.size() - 4; i < lists.size(); ++i) {
    EXPECT_EQ(page_resident, store.page_kind[page_of(lists[i])]) << "the newest stay";
  }
  EXPECT_EQ(nullptr, list_store_check_invariants());

  // Page 3 comes back, leaving a hole of one free swap page: the next
  // group goes where every page is free, after the last one written.
  EXPECT_EQ(sized_text(3, 40), fetch_text(lists[3], 0));
  // Page 3's return makes 14 slots busy, so six of these lists fill the pool and the seventh
  // forces another group of 8. Swap page 3 alone is too short a run for it, so the group takes
  // pages 9 to 16.
  std::vector<int16_t> more = one_page_lists(9);
  EXPECT_EQ(nullptr, list_store_check_invariants());
  std::vector<int> places;
  for (int16_t list : lists) {
    if (store.page_kind[page_of(list)] == page_swapped) places.push_back(store.page_where[page_of(list)]);
  }
  for (int16_t list : more) {
    if (store.page_kind[page_of(list)] == page_swapped) places.push_back(store.page_where[page_of(list)]);
  }
  std::sort(places.begin(), places.end());
  EXPECT_EQ(std::count(places.begin(), places.end(), 3), 0) << "the hole is left";
  EXPECT_GE(places.back(), 9 + 7) << "a second group of 8 after page 8";
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(sized_text(static_cast<int>(i), 40), fetch_text(lists[i], 0));
  for (size_t i = 0; i < more.size(); ++i) EXPECT_EQ(sized_text(static_cast<int>(i), 40), fetch_text(more[i], 0));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Grouping is an extra that must never cost a page: when the long write fails, or the pool is too
// small to spare its newest pages, the store falls back to single pages.
TEST(page_pool, pages_go_out_one_by_one_when_a_group_fails_or_with_few_buffers) {
  struct row {
    const char* what;
    int16_t buffers;
    bool groups_fail;
  };
  const row rows[] = {{"the groups' writes fail", 20, true}, {"8 buffers", 8, false}, {"5 buffers", 5, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, r.buffers));
    swap_writes = 0;
    groups_fail = r.groups_fail;
    sandbox_pwrite = file_io.pwrite;
    file_io.pwrite = counting_pwrite;
    // Six more one-page lists than buffers, so at least six pages have to go out; a successful
    // group can send more.
    std::vector<int16_t> lists = one_page_lists(r.buffers + 6);
    const int out = count_kind(page_swapped);
    if (r.groups_fail) {
      EXPECT_EQ(out, 6);
      // Six evictions: the first is one write, and each of the other five tries a group and then
      // the single page, giving 1 + 10 = 11.
      EXPECT_EQ(swap_writes, 1 + 5 * 2) << "the first page alone, then a failed group and the page alone, 5 times";
      EXPECT_EQ(slots_in_use(), r.buffers);
      EXPECT_FALSE(swap_file_moved()) << "a failed group moves nothing";
      EXPECT_FALSE(swap_file_given_up());
    } else if (r.buffers == 5) {
      // Five buffers less the 4 newest pages leave one page to send, so each of the six evictions
      // writes a single page and the pool stays full.
      EXPECT_EQ(out, 6) << "no group leaves 4 pages resident";
      EXPECT_EQ(slots_in_use(), r.buffers);
    } else {
      // 8 buffers: groups of up to 4, the 4 newest spared.
      EXPECT_GE(out, 6);
      for (size_t i = lists.size() - 4; i < lists.size(); ++i) EXPECT_EQ(page_resident, store.page_kind[page_of(lists[i])]);
    }
    // Lifts the fault before the read-back, whose own write-outs may form groups again.
    groups_fail = false;
    for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(sized_text(static_cast<int>(i), 40), fetch_text(lists[i], 0));
    EXPECT_EQ(nullptr, list_store_check_invariants());
    list_store_shutdown();
  }
}
