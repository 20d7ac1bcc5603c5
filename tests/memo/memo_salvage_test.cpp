// Salvage of damaged memo files into new ones.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_salvage.h"
#include "support/memo_fixture.h"

namespace {

using lines_t = std::vector<std::string>;
// A block holds 2044 bytes of lines after its 4-byte link, and a line takes its length plus a
// zero. Two of these lines need 3002 bytes, so one line goes to each block, and the damage cases
// can count kept lines as kept blocks.
const lines_t lines_big = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};   // 3 blocks

// Adding 100 and dropping the first digit gives two digits: 5 becomes "105", then "R05". This
// holds for 0 to 99; 100 would give "R00" again.
std::string name_of(int i) { return "R" + std::to_string(100 + i).substr(1); }

// SetUp builds one sound file and keeps its bytes in base_ and its layout in report_. Tests damage
// a copy of the bytes at positions taken from the layout, then compare what was salvaged with the
// same layout.
class memo_salvage_test : public memo_fixture {
 protected:
  void SetUp() override {
    memo_fixture::SetUp();
    alarm(120);   // a walk that never ends fails the test instead of hanging it
    // BIG first, then 32 records: two directory blocks.
    memo_fixture_open_new("base.mem");
    ASSERT_NE(memo_fixture_add("BIG", "three blocks", lines_big), -1);
    for (int i = 0; i < 32; ++i)
      ASSERT_NE(memo_fixture_add(name_of(i), "remark " + std::to_string(i), {"line of " + name_of(i), "", "end"}),
                -1);
    memo_fixture_clear_state();
    base_ = memo_fixture_file_bytes("base.mem");
    ASSERT_EQ(memo_check_file("base.mem", memo_check_exact, &report_), nullptr);
    // Entries take 68 bytes, so 30 fit in a directory block and the 33 records need a second one.
    // The cases that cut, loop or overwrite the directory chain depend on there being two.
    ASSERT_EQ(report_.directory_blocks.size(), 2u);
    ::unlink("base.mem");
  }
  void TearDown() override {
    // A pending alarm outlives the test, so without this it could end the process during a later
    // one.
    alarm(0);
    memo_fixture::TearDown();
  }
  const memo_check_record& record(const std::string& name) {
    for (const memo_check_record& r : report_.records)
      if (r.name == memo_fixture_padded(name, 16)) return r;
    // The failure is not fatal and a reference must be returned, so the caller goes on with the
    // first record, which has the wrong data but is valid to read.
    ADD_FAILURE() << name;
    return report_.records.front();
  }
  std::string base_;
  memo_check_report report_{};
};

struct expected_record {
  lines_t lines;
  std::string remark;
};

// Salvage `bytes` (written as d.mem) into o.mem; check the new file and
// that d.mem was not changed; give o.mem's records by name.
std::map<std::string, memo_check_record> salvage(const std::string& bytes, bool partial, memo_salvage_report* report) {
  // The old o.mem has to go before the call, because an existing target is refused. The result is
  // keyed by the padded 16-byte name, so callers look records up in that form.
  test_dir_write_file("d.mem", bytes);
  ::unlink("o.mem");
  const memo_result r = memo_salvage_file("d.mem", "o.mem", partial, report);
  EXPECT_TRUE(memo_ok(r));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(memo_fixture_file_bytes("d.mem"), bytes);
  EXPECT_EQ(memo_fixture_check("o.mem", memo_check_exact), "");
  return memo_fixture_records("o.mem");
}

// Looks up the name as read from the damaged file, not the one it was saved under. Case counts,
// the first match wins, and a record the salvage did not report gives nullptr.
const memo_salvage_record* reported(const memo_salvage_report& report, const std::string& name) {
  for (const memo_salvage_record& r : report.records)
    if (std::string(r.name) == memo_fixture_padded(name, 16)) return &r;
  return nullptr;
}

TEST_F(memo_salvage_test, every_readable_record_of_a_damaged_file_is_saved_byte_for_byte) {
  const int32_t d0 = report_.directory_blocks[0];
  const int32_t d1 = report_.directory_blocks[1];
  const memo_check_record big = record("BIG");
  std::set<std::string> in_d1;   // names whose entries lie in the second directory block
  for (const memo_check_record& r : report_.records)
    if (r.entry_position > d1 && r.entry_position < d1 + 2048) in_d1.insert(r.name);
  // With an empty set the overwritten directory block would be expected to lose nothing, and that
  // case would no longer test the loss.
  ASSERT_FALSE(in_d1.empty());
  const memo_check_record last = report_.records.back();
  // Overwrites four bytes in place, so later positions stay right. A block starts with its link,
  // so patching at a block's position redirects its chain.
  auto patch = [](std::string* b, int64_t at, int32_t v) { b->replace(static_cast<size_t>(at), 4, memo_fixture_le32(v)); };

  struct damage_case {
    const char* what;
    std::function<void(std::string*)> damage;
    bool partial;
    int status;
    std::set<std::string> lost;                 // names not in the new file
    std::map<std::string, size_t> part_lines;   // names saved in part: lines kept
  };
  // BIG's chain is b0, b1, b2. Pointing b1 back at b0 leaves two readable lines, and pointing b0
  // outside the file leaves one; without partial the record is dropped. Both outside positions are
  // 128 plus a multiple of 2048, so they are aligned like real blocks and wrong only in range.
  // Breaking the directory chain costs no record, while overwriting a directory block costs the
  // entries in it.
  const std::vector<damage_case> cases = {
      {"nothing damaged", [](std::string*) {}, false, 0, {}, {}},
      {"header zeroed", [](std::string* b) { b->replace(0, 128, std::string(128, '\0')); }, false, 1, {}, {}},
      {"tag changed", [](std::string* b) { (*b)[3] = 'y'; }, false, 1, {}, {}},
      {"directory chain cut", [&](std::string* b) { patch(b, d0, 0x7FFFF080); }, false, 1, {}, {}},
      {"directory chain looping", [&](std::string* b) { patch(b, d1, d0); }, false, 1, {}, {}},
      {"a record's chain looping", [&](std::string* b) { patch(b, big.blocks[1], big.blocks[0]); }, false, 1,
       {big.name}, {}},
      {"a record's chain looping, saved in part", [&](std::string* b) { patch(b, big.blocks[1], big.blocks[0]); },
       true, 1, {}, {{big.name, 2}}},
      {"a record's chain leaving the file, saved in part",
       [&](std::string* b) { patch(b, big.blocks[0], 0x10000080); }, true, 1, {}, {{big.name, 1}}},
      {"a directory block overwritten", [&](std::string* b) { b->replace(static_cast<size_t>(d1), 2048, std::string(2048, '\xA5')); },
       false, 1, in_d1, {}},
      {"a file cut short", [&](std::string* b) { b->resize(static_cast<size_t>(last.blocks[0]) + 100); }, true, 1,
       {last.name}, {}},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage starts from the sound bytes in each case, so it never adds up.
    std::string bytes = base_;
    c.damage(&bytes);
    memo_salvage_report report;
    const auto saved = salvage(bytes, c.partial, &report);
    EXPECT_EQ(report.status, c.status);
    for (const memo_check_record& r : report_.records) {
      SCOPED_TRACE(r.name);
      if (c.lost.count(r.name) != 0) {
        EXPECT_EQ(saved.count(r.name), 0u);
        continue;
      }
      // This must stop the test, since saved.at throws for a name that is not there.
      ASSERT_EQ(saved.count(r.name), 1u);
      const memo_check_record& s = saved.at(r.name);
      EXPECT_EQ(s.remark, r.remark);
      const memo_salvage_record* told = reported(report, r.name);
      ASSERT_NE(told, nullptr);
      if (c.part_lines.count(r.name) != 0) {
        EXPECT_EQ(s.lines, lines_t(r.lines.begin(), r.lines.begin() + static_cast<long>(c.part_lines.at(r.name))));
        EXPECT_EQ(told->outcome, memo_salvage_part);
      } else {
        EXPECT_EQ(s.lines, r.lines);
        EXPECT_EQ(s.blocks.size(), r.blocks.size());
        EXPECT_EQ(told->outcome, memo_salvage_whole);
      }
    }
    // The loop looks only at names from the sound file; comparing the counts also catches records
    // the salvage made up.
    EXPECT_EQ(saved.size(), report_.records.size() - c.lost.size());
  }
}

TEST_F(memo_salvage_test, a_second_entry_of_a_name_is_saved_under_a_name_of_its_own) {
  std::string bytes = base_;
  const memo_check_record r1 = record("R01");
  // The name follows two 4-byte block positions in the entry, hence the 8. "r00" differs from
  // "R00" only in case and still counts as the same name, so the later entry becomes "r00~1". The
  // status stays 0.
  bytes.replace(static_cast<size_t>(r1.entry_position) + 8, 16, memo_fixture_padded("r00", 16));
  memo_salvage_report report;
  const auto saved = salvage(bytes, false, &report);
  EXPECT_EQ(report.status, 0);
  ASSERT_EQ(saved.count(memo_fixture_padded("r00~1", 16)), 1u);
  EXPECT_EQ(saved.at(memo_fixture_padded("r00~1", 16)).lines, r1.lines);
  EXPECT_EQ(saved.at(memo_fixture_padded("R00", 16)).lines, record("R00").lines);
  const memo_salvage_record* told = reported(report, "r00");
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(std::string(told->saved_name), memo_fixture_padded("r00~1", 16));
}

TEST_F(memo_salvage_test, a_sound_file_with_deletions_gives_the_same_records) {
  memo_fixture_open_new("s.mem");
  ASSERT_NE(memo_fixture_add("A", "one", {"alpha"}), -1);
  ASSERT_NE(memo_fixture_add("B", "two", lines_big), -1);
  ASSERT_NE(memo_fixture_add("C", "", {"gamma", ""}), -1);
  // Deleting A and replacing C leaves space that may still hold old text. The equal record counts
  // below show that A does not come back, and the line comparison that C has its new text.
  memo_fixture_delete("A");
  ASSERT_NE(memo_fixture_add("C", "again", {"gamma replaced"}), -1);
  memo_fixture_clear_state();
  const auto before = memo_fixture_records("s.mem");
  memo_salvage_report report;
  const auto saved = salvage(memo_fixture_file_bytes("s.mem"), false, &report);
  EXPECT_EQ(report.status, 0);
  ASSERT_EQ(saved.size(), before.size());
  for (const auto& [name, r] : before) {
    ASSERT_EQ(saved.count(name), 1u) << name;
    EXPECT_EQ(saved.at(name).lines, r.lines);
    EXPECT_EQ(saved.at(name).remark, r.remark);
  }
}

TEST_F(memo_salvage_test, an_existing_target_or_an_unreadable_file_is_refused) {
  test_dir_write_file("d.mem", base_);
  test_dir_write_file("o.mem", "x");
  memo_salvage_report report;
  EXPECT_EQ(memo_result_message(memo_salvage_file("d.mem", "o.mem", false, &report)), message_file_existing);
  EXPECT_EQ(memo_fixture_file_bytes("o.mem"), "x");
  EXPECT_EQ(memo_result_message(memo_salvage_file("missing.mem", "p.mem", false, &report)), message_cannot_open);
  // Status 2 means the source could not be read at all, as opposed to 1 for damage found. No
  // target may be made in that case.
  EXPECT_EQ(report.status, 2);
  EXPECT_NE(::access("p.mem", F_OK), 0);
}

}  // namespace
