// A replaced record's entry takes its new bytes in one write that lies in
// one 512-byte sector, so that no power cut and no sector written in part
// can leave it half old and half new: in place when the bytes that change
// share a sector, else moved to a free entry whose first name byte shares
// the old one's sector, else in a copy of its directory block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "support/memo_fixture.h"

namespace {

using memo_replace_test = memo_fixture;

std::string record_name(int i) { return "R" + std::to_string(100 + i); }

// The entry of `name` in the file's bytes, by the checker.
int32_t entry_of(const std::string& name) {
  const auto records = memo_fixture_records("r.mem", memo_check_interrupted);
  const auto found = records.find(memo_fixture_padded(name, 16));
  return found == records.end() ? -1 : found->second.entry_position;
}

struct replace_case {
  const char* what;
  int slot;                 // the entry replaced, in the first directory block (30 records fill it)
  int free_slot;            // an entry of that block deleted first, or -1
  bool new_remark;          // the remark changes too
  const char* where;        // "same", "moved", "copied"
};

TEST_F(memo_replace_test, each_entry_switches_in_one_sector_and_every_record_stays_whole) {
  const replace_case cases[] = {
      {"an entry inside one sector", 2, -1, true, "same"},
      {"entry 5: only its pointers change, in the first sector", 5, -1, false, "same"},
      {"entry 5 with a new remark across the sector boundary, no free entry", 5, -1, true, "copied"},
      {"entry 5 with a new remark and entry 1 free", 5, 1, true, "moved"},
      {"entry 13: its two pointers lie in two sectors", 13, -1, false, "copied"},
      {"entry 13 with entry 17 free", 13, 17, false, "moved"},
      {"entry 20 with a new remark and entry 14 free", 20, 14, true, "moved"},
      {"entry 28: only its pointers change", 28, -1, false, "same"},
      {"entry 28 with a new remark and entry 29 free", 28, 29, true, "moved"},
  };
  for (const replace_case& c : cases) {
    SCOPED_TRACE(c.what);
    memo_fixture_clear_state();
    memo_fixture_open_new("r.mem");
    for (int i = 0; i < 30; ++i) ASSERT_NE(memo_fixture_add(record_name(i), "old remark " + std::to_string(i), {"old"}), -1);
    if (c.free_slot >= 0) memo_fixture_delete(record_name(c.free_slot));
    const std::string target = record_name(c.slot);
    const int32_t before = entry_of(target);
    ASSERT_EQ(before, 128 + 8 + 68 * c.slot);
    const int32_t head_before = memo_get_i32(memo.header + memo_header_directory_head);
    const std::string remark = c.new_remark ? "a remark that is new from its first to its last byte" : "old remark " + std::to_string(c.slot);
    ASSERT_NE(memo_fixture_add(target, remark, {"new", "lines"}), -1);
    const int32_t after = entry_of(target);
    const int32_t head_after = memo_get_i32(memo.header + memo_header_directory_head);
    const std::string where = after == before ? "same" : head_after != head_before ? "copied" : "moved";
    EXPECT_EQ(where, c.where) << "entry at " << after;
    if (where == "moved") {
      EXPECT_EQ(after, 128 + 8 + 68 * c.free_slot);
    } else if (where == "copied") {
      EXPECT_EQ(after - head_after, before - head_before) << "the same entry of the copy";
    }
    // Every record reads whole, the replaced one new, and the directory
    // in memory is what a load gives.
    const auto records = memo_fixture_records("r.mem", memo_check_interrupted);
    EXPECT_EQ(records.size(), c.free_slot >= 0 ? 29u : 30u);
    for (const auto& [name, record] : records) {
      if (name == memo_fixture_padded(target, 16)) {
        EXPECT_EQ(record.lines, (std::vector<std::string>{"new", "lines"}));
        EXPECT_EQ(record.remark, memo_fixture_padded(remark, 44));
      } else {
        EXPECT_EQ(record.lines, std::vector<std::string>{"old"}) << name;
      }
    }
    const std::vector<std::string> followed = memo_fixture_directory_names();
    memo_fixture_value(memo_load_directory());
    EXPECT_EQ(memo_fixture_directory_names(), followed);
    // The next find and the next replace find the record where it is now.
    ASSERT_NE(memo_fixture_add(target, "again", {"third"}), -1);
    EXPECT_EQ(memo_fixture_records("r.mem", memo_check_interrupted)[memo_fixture_padded(target, 16)].lines,
              std::vector<std::string>{"third"});
  }
}

}  // namespace
