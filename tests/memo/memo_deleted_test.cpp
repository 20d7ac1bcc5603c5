// Deleted records found on the free chain, read and copied back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_deleted.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "support/memo_fixture.h"

namespace {

using lines_t = std::vector<std::string>;

// The empty middle line checks that a line of length zero is counted and copied back as a line of
// its own, so this record has three lines.
const lines_t lines_a = {"alpha", "", "a second line"};
// The text is 4500 bytes, more than the 4096 of two 2048-byte blocks and less than three blocks
// hold, so its deletion frees a run of several blocks.
const lines_t lines_b = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};   // 3 blocks
const lines_t lines_c = {"gamma"};
const lines_t lines_d = {"delta", "delta again"};
const lines_t lines_new_a = {"the imported alpha"};

// One step of a file's history: add (or replace by import) when lines are
// given, else delete.
struct step {
  std::string name;
  lines_t lines;
  bool erase;
};
step add(const std::string& name, const lines_t& lines) { return {name, lines, false}; }
step erase(const std::string& name) { return {name, {}, true}; }

struct history_case {
  const char* what;
  std::vector<step> steps;
  // Position i here is record number i + 1 of the listing. Erasing A, C and D in that order gives
  // D, C, A, because a deletion puts its blocks at the front of the free chain.
  std::vector<lines_t> deleted;   // the lines of each deleted record, newest first
  std::vector<int32_t> blocks;    // the blocks of each
};

// In the last case A lies in the block just before C. Erasing C and then A makes the free chain go
// from A to C, two neighbouring blocks in rising order, so one record of 2 blocks and 4 lines is
// listed. Erasing in file order gives a falling chain, and the records stay apart. Tests below
// pick cases by index, so new cases belong at the end.
const std::vector<history_case>& history_cases() {
  static const std::vector<history_case> cases = {
      {"one deletion", {add("A", lines_a), add("B", lines_b), add("C", lines_c), erase("B")}, {lines_b}, {3}},
      {"several deletions, a later record first",
       {add("A", lines_a), add("B", lines_b), add("C", lines_c), add("D", lines_d), erase("A"), erase("C"),
        erase("D")},
       {lines_d, lines_c, lines_a},
       {1, 1, 1}},
      {"a record replaced by an import",
       {add("A", lines_a), add("B", lines_b), add("A", lines_new_a)},
       {lines_a},
       {1}},
      {"every record deleted",
       {add("A", lines_a), add("B", lines_b), add("C", lines_c), erase("A"), erase("B"), erase("C")},
       {lines_c, lines_b, lines_a},
       {1, 3, 1}},
      // The rule's limit: a record whose run lies just after the one pushed
      // after it joins that one.
      {"two runs pushed in a row that follow each other join",
       {add("A", lines_a), add("C", lines_c), erase("C"), erase("A")},
       {{"alpha", "", "a second line", "gamma"}},
       {2}},
  };
  return cases;
}

// Shared by note_record and its callers, since the callback gets no context here. It has to be
// emptied before a listing starts, or records of an earlier one would be counted again.
std::vector<memo_deleted_record> listed;
int note_record(const memo_deleted_record* record, void*) {
  listed.push_back(*record);
  return memo_read_go_on;
}

// The context is the caller's lines_t. The string is built from pointer and length, so the line
// needs no terminating zero and may be empty.
int note_line(const uint8_t* line, int length, int, void* context) {
  static_cast<lines_t*>(context)->push_back(std::string(reinterpret_cast<const char*>(line), length));
  return memo_read_go_on;
}

// The result's value must equal the number of callbacks made. The vector is returned as a copy, so
// a later listing does not change what a test already holds.
std::vector<memo_deleted_record> list_deleted() {
  listed.clear();
  const memo_result r = memo_deleted_list(note_record, nullptr);
  EXPECT_TRUE(memo_ok(r));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.value, static_cast<int32_t>(listed.size()));
  return listed;
}

lines_t read_deleted(int32_t number) {
  lines_t lines;
  const memo_result r = memo_deleted_read_lines(number, note_line, &lines);
  EXPECT_TRUE(memo_ok(r));
  EXPECT_EQ(r.value, 0);
  return lines;
}

std::vector<uint8_t> field(const std::string& text, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) + 1);
  memo_pad_field(text.c_str(), bytes.data(), width);
  return bytes;
}

class memo_deleted_test : public memo_fixture {
 protected:
  // Adding a name that exists replaces its record and frees the old blocks, which the import case
  // relies on. A failed ASSERT_NE returns from build alone; the calling test is marked failed but
  // goes on.
  void build(const history_case& c) {
    memo_fixture_open_new("h.mem");
    for (const step& s : c.steps) {
      if (s.erase)
        memo_fixture_delete(s.name);
      else
        ASSERT_NE(memo_fixture_add(s.name, "", s.lines), -1);
    }
  }
};

TEST_F(memo_deleted_test, the_free_chain_splits_into_the_deleted_records_newest_first) {
  for (const history_case& c : history_cases()) {
    SCOPED_TRACE(c.what);
    build(c);
    const std::vector<memo_deleted_record> records = list_deleted();
    ASSERT_EQ(records.size(), c.deleted.size());
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const memo_deleted_record& r = records[i];
      const lines_t& expected = c.deleted[i];
      EXPECT_EQ(r.number, static_cast<int32_t>(i + 1));
      EXPECT_EQ(r.blocks, c.blocks[i]);
      // A listed record is one contiguous run, so its last block follows from the first: with 3
      // blocks it lies 2 * 2048 = 4096 bytes further on.
      EXPECT_EQ(r.last_block, r.first_block + (r.blocks - 1) * memo_block_size);
      EXPECT_EQ(r.lines, static_cast<int32_t>(expected.size()));
      int64_t bytes = 0;
      for (const std::string& line : expected) bytes += static_cast<int64_t>(line.size());
      EXPECT_EQ(r.bytes, bytes);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.first_line), r.first_line_length), expected[0]);
      EXPECT_EQ(read_deleted(r.number), expected);
    }
    memo_fixture_clear_state();
  }
}

TEST_F(memo_deleted_test, a_restored_record_holds_the_deleted_lines_and_nothing_else_changes) {
  for (const history_case& c : history_cases()) {
    for (size_t n = 1; n <= c.deleted.size(); ++n) {
      SCOPED_TRACE(std::string(c.what) + ", record " + std::to_string(n));
      build(c);
      memo_fixture_clear_state();
      memo_check_report before{};
      // The check reads the file by name, so the open memo file is closed through
      // memo_fixture_clear_state first. A null result means the check could be made.
      ASSERT_EQ(memo_check_file("h.mem", memo_check_exact, &before), nullptr);
      memo_fixture_open("h.mem");
      const std::vector<uint8_t> name = field("BACK", memo_name_size);
      const std::vector<uint8_t> remark = field("restored", memo_remark_size);
      const memo_result r = memo_deleted_restore(static_cast<int32_t>(n), name.data(), remark.data());
      ASSERT_TRUE(memo_ok(r));
      EXPECT_EQ(r.count, 0);
      memo_fixture_clear_state();

      memo_check_report after{};
      ASSERT_EQ(memo_check_file("h.mem", memo_check_exact, &after), nullptr);
      // Restoring copies the deleted lines and leaves their blocks free, so both the head and the
      // length of the free chain must stay the same.
      EXPECT_EQ(after.free_head, before.free_head);
      EXPECT_EQ(after.free_blocks, before.free_blocks);
      ASSERT_EQ(after.records.size(), before.records.size() + 1);
      for (const memo_check_record& old : before.records) {
        bool kept = false;
        for (const memo_check_record& now : after.records)
          if (now.name == old.name) {
            kept = true;
            EXPECT_EQ(now.blocks, old.blocks);
            EXPECT_EQ(now.lines, old.lines);
            EXPECT_EQ(now.remark, old.remark);
          }
        EXPECT_TRUE(kept) << old.name;
      }
      const auto records = memo_fixture_records("h.mem");
      ASSERT_EQ(records.count(memo_fixture_padded("BACK", 16)), 1u);
      const memo_check_record& back = records.at(memo_fixture_padded("BACK", 16));
      EXPECT_EQ(back.lines, c.deleted[n - 1]);
      EXPECT_EQ(back.remark, memo_fixture_padded("restored", 44));
      // The old file length is the position of the first new block. This holds because these
      // histories have at most four names, so the directory block still has a free entry and no
      // new directory block is appended before the content.
      EXPECT_EQ(back.blocks.front(), before.file_length);   // appended, nothing taken from the free chain
    }
  }
}

TEST_F(memo_deleted_test, a_taken_name_or_a_missing_number_is_refused_and_the_file_is_left_as_it_was) {
  build(history_cases()[1]);   // A, C, D deleted; B in use
  memo_fixture_clear_state();
  const std::string bytes = memo_fixture_file_bytes("h.mem");
  memo_fixture_open("h.mem");
  struct refusal {
    const char* name;
    int32_t number;
    int message;
  };
  // The taken names come with valid numbers, so the name alone causes the refusal; "b" shows that
  // case does not matter. Three records are listed here, which makes 4 the first number past the
  // end.
  for (const refusal& r : {refusal{"B", 1, message_record_existing}, refusal{"b", 2, message_record_existing},
                           refusal{"NEW", 4, message_record_not_found}, refusal{"NEW", 0, message_record_not_found},
                           refusal{"NEW", -1, message_record_not_found}}) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.number));
    const std::vector<uint8_t> name = field(r.name, memo_name_size);
    const std::vector<uint8_t> remark = field("", memo_remark_size);
    const memo_result result = memo_deleted_restore(r.number, name.data(), remark.data());
    EXPECT_FALSE(memo_ok(result));
    EXPECT_EQ(memo_result_message(result), r.message);
    lines_t lines;
    // Reading is tried for the missing numbers alone, because 1 and 2 name real deleted records
    // whose lines could be read.
    if (r.message == message_record_not_found) {
      EXPECT_EQ(memo_result_message(memo_deleted_read_lines(r.number, note_line, &lines)), message_record_not_found);
    }
  }
  memo_fixture_clear_state();
  EXPECT_EQ(memo_fixture_file_bytes("h.mem"), bytes);
}

TEST_F(memo_deleted_test, a_file_that_never_freed_a_block_lists_nothing) {
  memo_fixture_open_new("h.mem");
  ASSERT_NE(memo_fixture_add("A", "", lines_a), -1);
  EXPECT_TRUE(list_deleted().empty());
}

TEST_F(memo_deleted_test, a_looping_free_chain_ends_the_listing_with_a_disk_error) {
  build(history_cases()[3]);   // C, B, A on the free chain
  memo_fixture_clear_state();
  std::string bytes = memo_fixture_file_bytes("h.mem");
  // A (the oldest, the free chain's end) linked back to C, the first.
  const int32_t free_head = memo_fixture_get32(bytes, memo_header_free_head);
  // The directory block made first lies at 128 and A's single block right after it, at 2176. The
  // first four bytes of a block hold the link to the next one.
  const int32_t a_block = 128 + 2048;
  bytes.replace(static_cast<size_t>(a_block), 4, memo_fixture_le32(free_head));
  test_dir_write_file("h.mem", bytes);
  memo_fixture_open("h.mem");
  listed.clear();
  // Called directly instead of through list_deleted, because the message in the result matters
  // here. The listing counts as done, yet carries the disk error.
  const memo_result r = memo_deleted_list(note_record, nullptr);
  EXPECT_TRUE(memo_ok(r));
  EXPECT_EQ(memo_result_message(r), message_disk_error);
  // The three records met before the chain returns to C are still handed out, and A, whose link
  // was changed, keeps its three lines.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].first_block, a_block);
  EXPECT_EQ(listed[2].lines, 3);
}

}  // namespace
