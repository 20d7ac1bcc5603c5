// Paged lists: page layout, insert with its splits, append, fetch, scan,
// delete, replace and the growth of the page table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

namespace {

// The bytes of page-table element i, which must be resident.
const uint8_t* page_bytes(int32_t i) {
  // For a resident page, page_where is an index into store.slots. A swapped page has to be fetched
  // first, or the lookup below does not lead to its bytes.
  EXPECT_EQ(page_resident, store.page_kind[i]) << "page " << i;
  return store.slots[store.page_where[i]].buffer;
}

// Words in a page are stored low byte first: the bytes 0x0D 0x00 read as 13. Reading byte by byte
// also works at odd offsets such as 13, where records may start.
uint16_t word(const uint8_t* page, int at) { return static_cast<uint16_t>(page[at] | page[at + 1] << 8); }

// Record offsets of a page's entries in list order.
std::vector<uint16_t> record_offsets(int32_t i) {
  const uint8_t* page = page_bytes(i);
  std::vector<uint16_t> offsets;
  // An end offset of 0 marks a page without entries. Its head word is 0 too, so following it would
  // read the page header as if it were a record.
  if (word(page, 0) == 0) return offsets;
  uint16_t head = word(page, 2);
  uint16_t e = head;
  // The records form a ring: the next word of the last one is the head again, which ends the walk.
  // The cap of 5000 stops a damaged chain that never comes back to the head; a 2048-byte page
  // holds at most 340 records, (2048 - 4) / 6.
  do {
    offsets.push_back(e);
    e = word(page, e);
  } while (e != head && offsets.size() < 5000);
  return offsets;
}

// The pages of a list are neighbours in the page table, from first_page to last_page inclusive, so
// the counts come out in list order. An empty list still has one page and gives {0}.
std::vector<int16_t> page_counts(int16_t list) {
  std::vector<int16_t> counts;
  for (int32_t i = store.lists[list].first_page; i <= store.lists[list].last_page; ++i) counts.push_back(store.page_count[i]);
  return counts;
}

// Checks both sides of the store: the entries as a caller reads them, and the internal tables, for
// which a null result means that no broken rule was found.
void expect_texts(int16_t list, const std::vector<std::string>& expected) {
  EXPECT_EQ(expected, list_texts(list));
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

}  // namespace

TEST(list_page, an_entry_of_page_size_less_10_fills_a_page_exactly) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    texts.push_back(sized_text(i, list_entry_limit));
    ASSERT_EQ(0, insert_text(list, -1, texts.back()));
    // 4 bytes of page header, 6 of record header and 2038 of data make an end offset of 2048, so
    // not one byte is left and the next entry has to open a page.
    EXPECT_EQ(2048, word(page_bytes(i), 0));
  }
  EXPECT_EQ(3, store.pages_used);
  EXPECT_EQ((std::vector<int16_t>{1, 1, 1}), page_counts(list));
  expect_texts(list, texts);
}

TEST(list_page, keeps_the_byte_layout_of_a_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  ASSERT_EQ(0, insert_text(list, -1, "abc"));
  // The pointer is read again after the second insert below, so the test relies on that insert
  // changing the page in the same buffer.
  const uint8_t* page = page_bytes(0);
  // end 13, head 4; record at 4: next 4, back 6, length 3, data.
  EXPECT_EQ(13, word(page, 0));
  EXPECT_EQ(4, word(page, 2));
  EXPECT_EQ(4, word(page, 4));
  // A back link holds the offset of the previous record plus 2, which is where that record keeps
  // its own back link. A single record is its own neighbour, hence 4 + 2 = 6.
  EXPECT_EQ(6, word(page, 6));
  EXPECT_EQ(3, word(page, 8));
  EXPECT_EQ(0, std::memcmp(page + 10, "abc", 3));
  // In front of it: written at the end offset, linked in as the new head.
  ASSERT_EQ(0, insert_text(list, 0, "zz"));
  // The second record starts at the old end, 13, and takes 6 + 2 bytes: 13 + 8 = 21. Nothing
  // already stored is moved; list order comes from the links alone, so the head can lie behind the
  // other records.
  EXPECT_EQ(21, word(page, 0));
  EXPECT_EQ(13, word(page, 2));
  EXPECT_EQ(4, word(page, 13));   // next of the new head: the old one
  EXPECT_EQ(6, word(page, 15));   // its back: the last record + 2
  EXPECT_EQ(2, word(page, 17));
  EXPECT_EQ(13, word(page, 4));   // next of the last: the head
  EXPECT_EQ(15, word(page, 6));   // back of the old head: the new one + 2
  expect_texts(list, {"zz", "abc"});
}

TEST(list_page, a_zero_byte_entry_is_stored_and_fetched_with_length_0) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  // A null pointer is accepted here because there are no bytes to copy. On the way back, the
  // non-null result of list_fetch is what tells an empty entry from a failure, since both set the
  // length to 0.
  ASSERT_EQ(0, list_insert(list, -1, nullptr, 0));
  ASSERT_EQ(0, insert_text(list, -1, "after"));
  uint16_t length = 99;
  EXPECT_NE(nullptr, list_fetch(list, 0, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(list_ok, list_status);
  expect_texts(list, {"", "after"});
}

TEST(list_insert, refuses_an_entry_longer_than_page_size_less_10) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  ASSERT_EQ(0, insert_text(list, -1, "kept"));
  // 2039 is one byte above the limit of 2048 - 10 = 2038. The refusal must come before any page is
  // opened or split, which the unchanged page count below confirms.
  EXPECT_EQ(-1, insert_text(list, 0, std::string(2039, 'x')));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(-1, insert_text(list, -1, std::string(4000, 'x')));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(1, store.pages_used);
  expect_texts(list, {"kept"});
  EXPECT_EQ(0, insert_text(list, 0, std::string(list_entry_limit, 'x')));
}

TEST(list_insert, puts_the_entry_at_the_position_or_appends) {
  struct position_case {
    int32_t position;
    std::vector<std::string> result;
  };
  // Positions 0 to 2 put the new entry in front of the one that is there. Position 3, the count,
  // and anything above it append, and so does every negative value tried. The lowest 32-bit value
  // is written as a subtraction because 2147483648 does not fit an int before the minus sign is
  // applied.
  const position_case cases[] = {
      {0, {"new", "a", "b", "c"}},   {1, {"a", "new", "b", "c"}},  {2, {"a", "b", "new", "c"}},
      {3, {"a", "b", "c", "new"}},   {5, {"a", "b", "c", "new"}},  {-1, {"a", "b", "c", "new"}},
      {-7, {"a", "b", "c", "new"}},  {-2147483647 - 1, {"a", "b", "c", "new"}},
  };
  for (const position_case& c : cases) {
    SCOPED_TRACE(c.position);
    // Each case gets a store of its own, so every insert meets the same one-page list of a, b and
    // c.
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 20));
    int16_t list = list_create();
    for (const char* text : {"a", "b", "c"}) ASSERT_EQ(0, insert_text(list, -1, text));
    EXPECT_EQ(0, insert_text(list, c.position, "new"));
    EXPECT_EQ(list_ok, list_status);
    expect_texts(list, c.result);
  }
}

TEST(list_insert, at_position_0_of_a_full_first_page_opens_a_page_in_front) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  int16_t other = list_create();
  // This entry fills element 0 to the last byte. Each list_create has already taken a page, so the
  // other list sits in element 1 and has to make way when a page is opened in front.
  ASSERT_EQ(0, insert_text(list, -1, sized_text(1, list_entry_limit)));
  ASSERT_EQ(0, insert_text(other, -1, "other"));
  // Opening a page shifts page-table elements, not buffers: the old first page must turn up in
  // element 1 with the same slot number.
  int16_t old_slot = store.page_where[0];
  ASSERT_EQ(0, insert_text(list, 0, "front"));
  EXPECT_EQ(0, store.lists[list].first_page);
  EXPECT_EQ(1, store.lists[list].last_page);
  EXPECT_EQ((std::vector<int16_t>{1, 1}), page_counts(list));
  // The old first page moved up one element, the other list with it.
  EXPECT_EQ(old_slot, store.page_where[1]);
  EXPECT_EQ(2, store.lists[other].first_page);
  expect_texts(list, {"front", sized_text(1, list_entry_limit)});
  expect_texts(other, {"other"});
}

TEST(list_insert, splits_a_full_page_and_puts_the_entry_into_the_compacted_first_half) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  std::vector<std::string> texts;
  for (int i = 0; i < 5; ++i) {
    texts.push_back(sized_text(i, 400));
    ASSERT_EQ(0, insert_text(list, -1, texts.back()));
  }
  ASSERT_EQ(1, store.pages_used);
  // Five records of 6 + 400 bytes after the 4-byte header: 4 + 5 * 406 = 2034. The 14 bytes left
  // cannot take a sixth record, so the insert has to split.
  ASSERT_EQ(2034, word(page_bytes(0), 0));
  ASSERT_EQ(0, insert_text(list, 2, sized_text(9, 400)));
  texts.insert(texts.begin() + 2, sized_text(9, 400));
  // 5 entries split 3 + 2; the new one became the third of the first page.
  EXPECT_EQ((std::vector<int16_t>{4, 2}), page_counts(list));
  // The first page was compacted before the put: records packed in list
  // order, the new entry written at the end offset after them.
  EXPECT_EQ((std::vector<uint16_t>{4, 410, 1222, 816}), record_offsets(0));
  // Three packed records end at 4 + 3 * 406 = 1222, where the new one is written; with it the end
  // is 1222 + 406 = 1628. Without the compaction the records moved out would still take up room
  // below the end offset.
  EXPECT_EQ(1628, word(page_bytes(0), 0));
  // The second page holds the moved entries packed from offset 4.
  EXPECT_EQ((std::vector<uint16_t>{4, 410}), record_offsets(1));
  EXPECT_EQ(816, word(page_bytes(1), 0));
  expect_texts(list, texts);
}

TEST(list_insert, at_the_start_of_a_full_page_ends_the_previous_page_when_it_has_room) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) texts.push_back(sized_text(i, 400));
  texts.push_back(sized_text(3, list_entry_limit));
  for (const std::string& text : texts) ASSERT_EQ(0, insert_text(list, -1, text));
  // The first page ends at 4 + 3 * 406 = 1222 and has 826 bytes free; the second is full. Position
  // 3 is the start of the second page and equally the end of the first, so the 306-byte record can
  // go there, without a split or a new page.
  ASSERT_EQ((std::vector<int16_t>{3, 1}), page_counts(list));
  ASSERT_EQ(0, insert_text(list, 3, sized_text(7, 300)));
  texts.insert(texts.begin() + 3, sized_text(7, 300));
  EXPECT_EQ((std::vector<int16_t>{4, 1}), page_counts(list));
  EXPECT_EQ(2, store.pages_used);
  expect_texts(list, texts);
}

TEST(list_insert, without_a_scratch_page_splits_instead_of_compacting) {
  struct scratch_case {
    bool scratch;
    std::vector<int16_t> counts;
  };
  // With a scratch page the four remaining entries are packed and the new one joins them. Without
  // it, the counts 1, 2, 2 come from a split 2 + 2 and then a split of the first half 1 + 1, with
  // the new entry going in front of the single entry in the second of these.
  const scratch_case cases[] = {{true, {5}}, {false, {1, 2, 2}}};
  for (const scratch_case& c : cases) {
    SCOPED_TRACE(c.scratch ? "scratch page to be had" : "no scratch page");
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 20));
    int16_t list = list_create();
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
      texts.push_back(sized_text(i, 400));
      ASSERT_EQ(0, insert_text(list, -1, texts.back()));
    }
    // The deleted entry leaves 406 dead bytes: enough room only once packed.
    ASSERT_EQ(0, list_delete(list, 1));
    texts.erase(texts.begin() + 1);
    // The arguments after the kind of memory are the requests to grant first and the number to
    // refuse after them; -1 refuses all that follow.
    if (!c.scratch) store_memory_fail(store_use_scratch, 0, -1);
    int64_t asked = store_memory_requests(store_use_scratch);
    ASSERT_EQ(0, insert_text(list, 1, sized_text(8, 400)));
    texts.insert(texts.begin() + 1, sized_text(8, 400));
    // The scratch page is asked for in both cases, so compacting is tried first and splitting is
    // the fallback. The count is a lower bound because one insert may ask more than once.
    EXPECT_GE(store_memory_requests(store_use_scratch), asked + 1);
    EXPECT_EQ(c.counts, page_counts(list));
    expect_texts(list, texts);
  }
}

TEST(list_insert, that_fails_after_a_split_leaves_the_split_in_place) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  // Two entries of 1000 bytes share one page, ending at 4 + 2 * 1006 = 2016. The entry inserted
  // between them later needs a whole page, so it fits neither half of the split.
  ASSERT_EQ(0, insert_text(list, -1, sized_text(0, 1000)));
  ASSERT_EQ(0, insert_text(list, -1, sized_text(1, 1000)));
  // The split takes the free buffer; the page the entry then needs takes a
  // write-out, and no swap file can be made.
  fail_opens(".WB$");
  EXPECT_EQ(-1, insert_text(list, 1, sized_text(2, list_entry_limit)));
  EXPECT_EQ(list_swap_failure, list_status);
  // A split moves entries to another page but keeps their order, so stopping after it leaves a
  // valid list with the same contents. A caller sees the failure and no change in the entries.
  EXPECT_EQ((std::vector<int16_t>{1, 1}), page_counts(list));
  expect_texts(list, {sized_text(0, 1000), sized_text(1, 1000)});
}

TEST(list_delete, the_only_entry_of_a_one_page_list_leaves_an_empty_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  int16_t other = list_create();
  ASSERT_EQ(0, insert_text(list, -1, "only"));
  ASSERT_EQ(0, insert_text(other, -1, "other"));
  ASSERT_EQ(0, list_delete(list, 0));
  EXPECT_EQ(0, list_count(list));
  EXPECT_EQ(0, store.page_count[0]);
  const uint8_t* page = page_bytes(0);
  // The page is cleared completely, not just unlinked: end and head are 0 again, the state that
  // readers of a page take as empty.
  EXPECT_TRUE(std::all_of(page, page + 2048, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(nullptr, list_store_check_invariants());
  ASSERT_EQ(0, insert_text(list, -1, "again"));
  // Still one page for each list: the emptied page stayed with its list and the append used it
  // again.
  EXPECT_EQ(2, store.pages_used);
  EXPECT_EQ(0, store.lists[list].first_page);
  EXPECT_EQ(0, store.lists[list].last_page);
  expect_texts(list, {"again"});
  expect_texts(other, {"other"});
}

TEST(list_delete, the_only_entry_of_a_middle_page_removes_the_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 4));
  int16_t list = list_create();
  int16_t other = list_create();
  std::vector<std::string> texts, others;
  for (int i = 0; i < 3; ++i) {
    texts.push_back(sized_text(i, list_entry_limit));
    ASSERT_EQ(0, insert_text(list, -1, texts.back()));
    others.push_back(sized_text(10 + i, list_entry_limit));
    ASSERT_EQ(0, insert_text(other, -1, others.back()));
  }
  // The fetch brings page 1 into one of the four buffers, which the six pages share. Without it,
  // page_where[1] might not be a slot number, and the check of the freed slot would mean nothing.
  ASSERT_EQ(sized_text(1, list_entry_limit), fetch_text(list, 1));
  int16_t slot = store.page_where[1];
  ASSERT_EQ(0, list_delete(list, 1));
  texts.erase(texts.begin() + 1);
  // A stamp of -1 marks the slot as free once its page is gone. The elements behind the removed
  // page move down by one, so the other list goes from elements 3 to 5 to elements 2 to 4.
  EXPECT_EQ(-1, store.slots[slot].stamp);
  EXPECT_EQ(5, store.pages_used);
  EXPECT_EQ(1, store.lists[list].last_page);
  EXPECT_EQ(2, store.lists[other].first_page);
  EXPECT_EQ(4, store.lists[other].last_page);
  expect_texts(list, texts);
  expect_texts(other, others);
}

TEST(list_delete, refuses_positions_outside_the_list) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  for (const char* text : {"a", "b", "c"}) ASSERT_EQ(0, insert_text(list, -1, text));
  struct refused_case {
    int16_t list;
    int32_t position;
    int16_t status;
  };
  // With three entries, 0 to 2 are valid. A position at or past the count gives -6; a negative
  // position, or a list number that stands for no list, gives -2.
  const refused_case cases[] = {{list, 3, -6}, {list, 100, -6}, {list, -1, -2}, {-1, 0, -2}, {7, 0, -2}};
  for (const refused_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list << " at " << c.position);
    EXPECT_EQ(-1, list_delete(c.list, c.position));
    EXPECT_EQ(c.status, list_status);
  }
  expect_texts(list, {"a", "b", "c"});
}

TEST(list_fetch, finds_every_position_from_the_nearer_end) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  // Ten entries over pages of uneven counts.
  const size_t lengths[] = {900, 900, 300, 300, 300, 300, 2000, 100, 100, 1900};
  std::vector<std::string> texts;
  for (size_t i = 0; i < 10; ++i) {
    texts.push_back(sized_text(static_cast<int>(i), lengths[i]));
    ASSERT_EQ(0, insert_text(list, -1, texts.back()));
  }
  // The lengths are picked so that pages fill unevenly: 2 * 906 + 4 = 1816 leaves no room for a
  // 306-byte record, the entry of 2000 bytes needs a page to itself, and 1900 does not fit behind
  // the two of 100. Equal counts would let a wrong page walk pass unnoticed.
  ASSERT_EQ((std::vector<int16_t>{2, 4, 1, 2, 1}), page_counts(list));
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], fetch_text(list, i)) << i;
  // The length starts at a value no result here has, so the checks show that a failed fetch really
  // writes 0 and does not leave the caller's variable alone.
  uint16_t length = 55;
  EXPECT_EQ(nullptr, list_fetch(list, 10, &length));
  EXPECT_EQ(list_past_end, list_status);
  EXPECT_EQ(0, length);
  length = 55;
  EXPECT_EQ(nullptr, list_fetch(list, -1, &length));
  EXPECT_EQ(list_refused, list_status);
  EXPECT_EQ(0, length);
}

TEST(list_fetch, fails_with_minus_1_when_the_page_counts_disagree) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, 1500)));
  // Ten entries by the list table, four by the page counts: position 4
  // walks forward and 5 backward, and neither walk finds a page.
  store.lists[list].entry_count = 10;
  // Both positions are below the false count of 10, so they pass the range check and fail in the
  // search for the page. Delete and insert have to report the same failure; insert must not fall
  // back to appending.
  for (int32_t position : {4, 5}) {
    SCOPED_TRACE(position);
    uint16_t length = 55;
    EXPECT_EQ(nullptr, list_fetch(list, position, &length));
    EXPECT_EQ(list_internal_failure, list_status);
    EXPECT_EQ(0, length);
    EXPECT_EQ(-1, list_delete(list, position));
    EXPECT_EQ(list_internal_failure, list_status);
    EXPECT_EQ(-1, insert_text(list, position, "x"));
    EXPECT_EQ(list_internal_failure, list_status);
  }
  // The count has to be put back before the invariants are checked. That they then hold shows that
  // none of the failed calls changed a page or a count.
  store.lists[list].entry_count = 4;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

TEST(list_scan, returns_every_entry_across_pages_then_the_end) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  int16_t other = list_create();
  ASSERT_EQ(0, insert_text(other, -1, "other"));
  std::vector<std::string> texts;
  for (int i = 0; i < 9; ++i) {
    texts.push_back(sized_text(i, 600));
    ASSERT_EQ(0, insert_text(list, -1, texts.back()));
  }
  ASSERT_EQ(3u, page_counts(list).size());
  // Three records of 606 bytes fit in a page, so the starts are the first entry, the last of page
  // 0, the first of page 1 and the last entry of the list. With two buffers for four pages, the
  // scan also has to bring pages back from the swap file.
  for (size_t start : {size_t{0}, size_t{2}, size_t{3}, size_t{8}}) {
    SCOPED_TRACE(start);
    uint16_t length = 0;
    const uint8_t* bytes = list_scan_first(list, static_cast<int32_t>(start), &length);
    for (size_t i = start; i < texts.size(); ++i) {
      if (i > start) bytes = list_scan_next(&length);
      ASSERT_NE(nullptr, bytes) << i;
      EXPECT_EQ(texts[i], std::string(reinterpret_cast<const char*>(bytes), length));
      // Counting does not end the scan.
      EXPECT_EQ(9, list_count(list));
    }
    // The end of a scan is a lasting state: asking again gives the same answer and neither wraps
    // round to the start nor turns into a refusal.
    for (int again = 0; again < 3; ++again) {
      length = 55;
      EXPECT_EQ(nullptr, list_scan_next(&length));
      EXPECT_EQ(list_past_end, list_status);
      EXPECT_EQ(0, length);
    }
  }
}

TEST(list_scan, ends_with_every_other_operation) {
  struct ender_case {
    const char* what;
    void (*call)(int16_t list);
  };
  // Calls that succeed and calls that fail are both listed, because either kind ends the scan.
  // Positions 0 and 5 exist among the eight entries; 99 does not.
  const ender_case cases[] = {
      {"fetch", [](int16_t list) { uint16_t n; list_fetch(list, 0, &n); }},
      {"insert", [](int16_t list) { insert_text(list, -1, "x"); }},
      {"delete", [](int16_t list) { list_delete(list, 5); }},
      {"replace", [](int16_t list) { list_replace(list, 5, "y", 1); }},
      {"create", [](int16_t) { list_create(); }},
      {"release of another list", [](int16_t list) { list_release(static_cast<int16_t>(list + 1)); }},
      {"failed fetch", [](int16_t list) { uint16_t n; list_fetch(list, 99, &n); }},
      {"failed scan_first", [](int16_t list) { uint16_t n; list_scan_first(list, 99, &n); }},
  };
  for (const ender_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 20));
    int16_t list = list_create();
    // The release case uses list + 1, so a second list must exist under the next number. It is
    // created after the scanned one for that reason.
    ASSERT_EQ(0, insert_text(list_create(), -1, "second list"));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, 10)));
    uint16_t length = 0;
    ASSERT_NE(nullptr, list_scan_first(list, 0, &length));
    // One good step proves that the scan was running, so the refusal after the call is the work of
    // that call. The status also tells the two ends apart: past the end after the last entry,
    // refused when no scan is active.
    ASSERT_NE(nullptr, list_scan_next(&length));
    c.call(list);
    length = 55;
    EXPECT_EQ(nullptr, list_scan_next(&length));
    EXPECT_EQ(list_refused, list_status);
    EXPECT_EQ(0, length);
  }
}

TEST(list_replace, keeps_the_entry_at_its_position) {
  struct replace_case {
    const char* what;
    size_t length;
    std::vector<int16_t> counts;
  };
  // Each page starts with three records of 606 bytes and ends at 1822, with 226 bytes free. The
  // 800-byte entry fits only because the old one gives up its place: 4 + 2 * 606 + 806 = 2022.
  const replace_case cases[] = {
      {"shorter", 100, {3, 3}},
      {"same length", 600, {3, 3}},
      {"longer, room in the page", 800, {3, 3}},
      // Split 1 + 1, then neither half nor the page before takes it: a page
      // of its own in front of the second half.
      {"longer, the page splits", 1900, {1, 1, 1, 3}},
      {"empty", 0, {3, 3}},
  };
  for (const replace_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 20));
    int16_t list = list_create();
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) {
      texts.push_back(sized_text(i, 600));
      ASSERT_EQ(0, insert_text(list, -1, texts.back()));
    }
    ASSERT_EQ((std::vector<int16_t>{3, 3}), page_counts(list));
    // A copy, because the bytes behind page_bytes may change with the replace. It is compared only
    // while there are still two pages; after a split, element 1 is a different page.
    std::vector<uint8_t> second_page(page_bytes(1), page_bytes(1) + 2048);
    ASSERT_EQ(0, list_replace(list, 1, sized_text(50, c.length).data(), static_cast<uint16_t>(c.length)));
    EXPECT_EQ(list_ok, list_status);
    texts[1] = sized_text(50, c.length);
    EXPECT_EQ(c.counts, page_counts(list));
    if (c.counts.size() == 2) {
      // The other page was not touched.
      EXPECT_EQ(second_page, std::vector<uint8_t>(page_bytes(1), page_bytes(1) + 2048));
    }
    expect_texts(list, texts);
  }
}

TEST(list_replace, refuses_bad_positions_and_lengths) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 20));
  int16_t list = list_create();
  for (const char* text : {"a", "b"}) ASSERT_EQ(0, insert_text(list, -1, text));
  struct refused_case {
    int16_t list;
    int32_t position;
    uint16_t length;
    int16_t status;
  };
  // Position 2 equals the count: insert would append there, but replace has nothing to replace and
  // gives -6. Where both position and length are bad, as in 2 with 2039 bytes, the length decides
  // and the result is -2.
  const refused_case cases[] = {
      {list, 2, 1, -6}, {list, -1, 1, -2}, {list, 0, 2039, -2}, {list, 2, 2039, -2}, {3, 0, 1, -2}, {-1, 0, 1, -2},
  };
  std::string bytes(2039, 'q');
  for (const refused_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list << " at " << c.position << ", " << c.length << " bytes");
    EXPECT_EQ(-1, list_replace(c.list, c.position, bytes.data(), c.length));
    EXPECT_EQ(c.status, list_status);
  }
  expect_texts(list, {"a", "b"});
  // The only entry of the only page, longer: the list is emptied and the
  // entry appended.
  ASSERT_EQ(0, list_delete(list, 1));
  ASSERT_EQ(0, list_replace(list, 0, bytes.data(), list_entry_limit));
  expect_texts(list, {bytes.substr(0, list_entry_limit)});
}

TEST(list_replace, fails_with_minus_1_when_the_entry_cannot_be_fetched) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = list_create();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, list_entry_limit)));
  ASSERT_EQ(page_swapped, store.page_kind[0]);
  // Three full pages share two buffers, so page 0 has to be read from the swap file before it can
  // be replaced. One read fails and the later ones work, which lets the comparison below fetch all
  // three entries.
  fail_reads(0, 1);
  EXPECT_EQ(-1, list_replace(list, 0, "x", 1));
  EXPECT_EQ(list_internal_failure, list_status);
  expect_texts(list, {sized_text(0, list_entry_limit), sized_text(1, list_entry_limit), sized_text(2, list_entry_limit)});
}

// Growth of the page table.  128-byte pages with 118-byte entries: one page
// per entry.
namespace {

std::string page_entry(int i) { return sized_text(i, 118); }

// A failed ASSERT leaves this helper, not the test that called it. The caller goes on, so tests
// check the page count or the list again afterwards.
void fill_pages(int16_t list, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(0, insert_text(list, -1, page_entry(i))) << i;
}

void expect_pages(int16_t list, int count) {
  // The count comes first because a wrong one would make the fetches below fail one after the
  // other and hide the real cause.
  ASSERT_EQ(count, list_count(list));
  for (int i = 0; i < count; ++i) ASSERT_EQ(page_entry(i), fetch_text(list, i)) << i;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

// Searches the recorded opens instead of the directory, since the spill file has no name left by
// the time a test looks. An open that was made to fail counts as well: the case where the file
// cannot be made still expects true.
bool spill_file_made() {
  for (const std::string& path : opened_paths()) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".WB#") == 0) return true;
  }
  return false;
}

}  // namespace

TEST(page_table, grows_from_512_to_768_elements_without_changing_any_list) {
  for (bool by_create : {true, false}) {
    SCOPED_TRACE(by_create ? "list_create" : "a new page");
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(128, 2));
    int16_t list = list_create();
    fill_pages(list, 512);
    ASSERT_EQ(512, store.pages_used);
    ASSERT_EQ(512, store.page_capacity);
    // Both ways need one page more than the 512 elements hold: list_create takes an empty page for
    // the new list, and an insert at position 100 meets a full page in the middle of the table.
    if (by_create) {
      ASSERT_EQ(1, list_create());
    } else {
      ASSERT_EQ(0, insert_text(list, 100, page_entry(-1)));
    }
    EXPECT_EQ(768, store.page_capacity);
    EXPECT_EQ(513, store.pages_used);
    EXPECT_FALSE(spill_file_made());
    if (!by_create) {
      EXPECT_EQ(page_entry(-1), fetch_text(list, 100));
      // Taking the extra entry out again restores the original order, so one comparison serves
      // both ways.
      ASSERT_EQ(0, list_delete(list, 100));
    }
    expect_pages(list, 512);
  }
}

TEST(page_table, spills_to_a_file_when_the_larger_arrays_cannot_be_had) {
  struct spill_case {
    const char* what;
    int32_t failing_arrays;  // page-table allocations refused, from the first
    int32_t skip;            // allocations granted before them
    bool spill_made;         // the spill file was created
    bool spill_open_fails;
    bool spill_write_short;
    bool spill_read_short;
    int result;
    int32_t capacity;
  };
  // Skip 2 with one refusal grants two arrays and refuses the third, so a partly successful
  // allocation has to be undone as well. Two refusals from the start also hit the attempt after
  // the spill, and the table must come back at 512 elements. In every failing case the lists stay
  // whole.
  const spill_case cases[] = {
      {"larger arrays had next to the old ones", 0, 0, false, false, false, false, 0, 768},
      {"third array missing, had after the spill", 1, 2, true, false, false, false, 0, 768},
      {"missing before and after the spill", 2, 0, true, false, false, false, -3, 512},
      {"spill file cannot be made", 1, 0, true, true, false, false, -3, 512},
      {"spill file written short", 1, 0, true, false, true, false, -3, 512},
      {"spill file read back short", 1, 0, true, false, false, true, -3, 512},
  };
  for (const spill_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(128, 2));
    int16_t list = list_create();
    fill_pages(list, 512);
    // Faults are set after the lists are filled. Filling 512 pages through two buffers writes to
    // the swap file, which would use up a fault meant for the spill file.
    if (c.failing_arrays > 0) store_memory_fail(store_use_page_table, c.skip, c.failing_arrays);
    if (c.spill_open_fails) fail_opens(".WB#");
    if (c.spill_write_short) fail_writes(0, 1);
    if (c.spill_read_short) fail_reads(0, 1);
    // list_create grows the table before it needs a buffer, so the spill
    // file is the only file written or read.
    int16_t made = list_create();
    EXPECT_EQ(c.result == 0 ? 1 : -1, made);
    EXPECT_EQ(c.result == 0 ? 0 : -3, list_status);
    EXPECT_EQ(c.capacity, store.page_capacity);
    EXPECT_EQ(c.spill_made, spill_file_made());
    EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.cwd, ".WB#"));
    EXPECT_FALSE(store.page_table_spilled);
    expect_pages(list, 512);
    if (c.result != 0) {
      // A failed growth must not leave anything behind that blocks the next one: once memory can
      // be had, the same call succeeds and the table reaches 768.
      store_memory_clear_faults();
      EXPECT_EQ(1, list_create());
      EXPECT_EQ(768, store.page_capacity);
    }
  }
}

TEST(page_table, stays_in_the_spill_file_until_arrays_of_the_old_size_are_had_again) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(128, 2));
  int16_t list = list_create();
  fill_pages(list, 512);
  // Larger arrays refused twice, and the old size after them as well.
  store_memory_fail(store_use_page_table, 0, -1);
  EXPECT_EQ(-1, list_create());
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_TRUE(store.page_table_spilled);
  EXPECT_EQ(0u, files_with_extension(sandbox.cwd, ".WB#").size()) << "the spill file has no name while in use";
  // Counting needs only the list table; everything else waits for memory.
  EXPECT_EQ(512, list_count(list));
  EXPECT_EQ(list_ok, list_status);
  // fetch_text turns a null result into a text with the status in it, here -3 for lack of memory,
  // so one comparison checks both.
  EXPECT_EQ("<null -3>", fetch_text(list, 0));
  EXPECT_EQ(-1, insert_text(list, -1, "x"));
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_EQ(-1, list_delete(list, 0));
  EXPECT_EQ(list_out_of_memory, list_status);
  store_memory_clear_faults();
  // No separate call is needed to recover: the first operation that needs the page table reads it
  // back. It returns at its old size of 512, since a fetch needs no new element.
  EXPECT_EQ(page_entry(0), fetch_text(list, 0));
  EXPECT_FALSE(store.page_table_spilled);
  EXPECT_EQ(512, store.page_capacity);
  EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.cwd, ".WB#"));
  expect_pages(list, 512);
}

TEST(page_table, shutdown_deletes_a_spill_file_still_in_use) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(128, 2));
  fill_pages(list_create(), 512);
  store_memory_fail(store_use_page_table, 0, -1);
  EXPECT_EQ(-1, list_create());
  ASSERT_TRUE(store.page_table_spilled);
  store_memory_clear_faults();
  // Shutdown has to succeed although the page table is still in the file and not in memory.
  EXPECT_EQ(0, list_store_shutdown());
  EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.cwd, ".WB#"));
}

// Page numbers are 32-bit: a list of more than 32767 pages (the old
// limit of 16-bit page numbers) keeps every entry, and the table stops at
// its limit, here lowered to 33,000 elements so that it is reached.
TEST(page_table, grows_past_32767_elements_up_to_its_limit) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(128, 2));
  store.page_limit = 33000;
  int16_t list = list_create();
  fill_pages(list, 33000);
  // The last growth step is cut to fit the limit: 33000 - 512 is not a multiple of 256, so steps
  // of 256 alone would pass it.
  EXPECT_EQ(33000, store.page_capacity);
  EXPECT_EQ(33000, store.pages_used);
  // The pages past 32767 went to the swap file and come back.
  EXPECT_EQ(page_swapped, store.page_kind[32800]);
  // As a signed 16-bit number 32800 would become -32736, so this fetch goes wrong if any page
  // number on its way is narrowed.
  EXPECT_EQ(page_entry(32800), fetch_text(list, 32800));
  // Every page is full: a new entry needs a new page.
  EXPECT_EQ(-1, insert_text(list, -1, "x"));
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_EQ(-1, insert_text(list, 5, "x"));
  EXPECT_EQ(list_out_of_memory, list_status);
  // Creating a list fails too, because even an empty list takes a page.
  EXPECT_EQ(-1, list_create());
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_EQ(33000, list_count(list));
  // A page given back makes room again.
  ASSERT_EQ(0, list_delete(list, 0));
  // Page 0 now holds the former second entry and is full, so the insert has to open a page in
  // front. The element given back by the delete is the one it needs.
  EXPECT_EQ(0, insert_text(list, 0, page_entry(0)));
  expect_pages(list, 33000);
}

// The limit a page size gives: a full table of pages that hold the most
// entries a page can (entries of no bytes, 6 bytes each) counts no more
// than INT32_MAX entries, and one page more would pass it.  With the
// program's 2048-byte pages that is millions of pages, far more than a
// memo file of 2^31 bytes needs.
TEST(page_table, its_limit_keeps_every_count_of_entries_in_32_bits) {
  for (uint16_t page_size : {uint16_t{128}, uint16_t{256}, uint16_t{2048}, uint16_t{16384}, uint16_t{65408}}) {
    SCOPED_TRACE(page_size);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(page_size, 2));
    // Entries of no bytes a page holds at most, counted by filling one.
    int16_t list = list_create();
    while (store.pages_used == 1) ASSERT_EQ(0, list_insert(list, -1, nullptr, 0));
    // The loop stops with the entry that opened the second page, so the first page holds one less
    // than the count: (2048 - 4) / 6 = 340 for 2048-byte pages. The 64-bit type makes the products
    // below 64-bit as well, so the one that passes INT32_MAX does not overflow.
    const int64_t most = list_count(list) - 1;
    EXPECT_EQ(most, store.page_count[0]);
    EXPECT_LE(store.page_limit * most, INT32_MAX);
    EXPECT_GT((store.page_limit + 1) * most, INT32_MAX);
    if (page_size == 2048) {
      EXPECT_GT(store.page_limit, 1000000);
    }
  }
}
