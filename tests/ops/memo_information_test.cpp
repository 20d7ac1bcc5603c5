/*
 * Runs the memo information window on a headless console and checks it cell by cell against memo
 * files built by the fixture. A run is given a list of key steps and yields one snapshot per step,
 * taken before the keys of that step reach the operation, so shot 0 is the window as first drawn
 * and shot i shows the effect of step i-1. The final Esc leaves the window or closes the box that
 * stands there. Tests that need failures or extreme values replace entries of the shared file_io
 * table or alter the shared memo state, and restore the table with file_io_reset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "memo/memo_file.h"
#include "store/list_store.h"
#include "support/ops_fixture.h"
#include "ops/condense.h"
#include "ops/memo_information.h"
#include "platform/dos_directory.h"
#include "platform/file_io.h"
#include "support/headless.h"
#include "support/test_dir.h"

namespace {

using memo_information_test = ops_fixture;

// The window on a 25 x 80 screen: interior rows 7..17, columns 5..74;
// values from column 21 (left) and 61 (right).
const int value_column = 21;
const int right_value_column = 61;

// Gives the cells unchanged, padding included, so a comparison without trimming also proves that
// the rest of the field is blank. The usual width of 26 covers columns 21..46 and ends right
// before the labels at column 47.
std::string value_at(const headless_snapshot& shot, int row, int width) {
  return shot.text_at(row, value_column, width);
}

TEST_F(memo_information_test, new_empty_file_shows_its_facts_then_no_record) {
  memo_fixture_open_new("empty.qj7");
  bool exists = false;
  std::string bytes = test_dir_read_file("empty.qj7", &exists);
  ASSERT_TRUE(exists);
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 1u);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(s.text_at(6, 6, 30), " Display MemoFile Information ");
  EXPECT_EQ(s.text_at(8, 7, 14), "MemoFile Name:");
  EXPECT_EQ(value_at(s, 8, 26), "empty.qj7" + std::string(17, ' '));
  // The date is compared with the file's own header, bytes 16 to 25, so the test does not depend
  // on the day it runs. Ten characters and two blanks fill the 12 cells.
  EXPECT_EQ(s.text_at(8, right_value_column, 12), bytes.substr(16, 10) + "  ");
  EXPECT_EQ(value_at(s, 9, 26), "0" + std::string(25, ' '));
  EXPECT_EQ(s.text_at(9, right_value_column, 12), "Ascending   ");
  // A new file is nothing but its 128-byte header, and none of that counts as waste, hence the
  // 100.00 % below.
  EXPECT_EQ(value_at(s, 10, 26), "128 Bytes" + std::string(17, ' '));
  EXPECT_EQ(s.text_at(10, right_value_column, 12), "100.00 %    ");
  EXPECT_EQ(s.text_at(18, 44, 30), " Up:Prev  Down:Next  Esc:Exit ");
  // No record: the box, and the record fields stay empty.
  EXPECT_EQ(s.text_at(21, 35, 9), "No Record");
  EXPECT_EQ(value_at(s, 14, 26), std::string(26, ' '));
}

TEST_F(memo_information_test, every_label_stands_at_its_place) {
  memo_fixture_open_new("labels.qj7");
  // With one record present the run does not end in the "No Record" box.
  memo_fixture_add("R", "", {});
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 1u);
  struct { int row; int column; const char* text; } labels[] = {
      {8, 7, "MemoFile Name:"},  {8, 47, "Building Date:"}, {9, 7, "Record Amount:"},
      {9, 47, "Sort  Method :"}, {10, 7, "Use DiskSpace:"}, {10, 47, "Efficiency   :"},
      {11, 7, "Current Path :"}, {12, 7, "FreeDiskSpace:"}, {14, 7, "Record Name  :"},
      {15, 7, "RemarkContent:"}, {16, 7, "Use MemoSpace:"},
  };
  for (auto l : labels) {
    EXPECT_EQ(shots[0].text_at(l.row, l.column, 14), l.text) << l.row << "," << l.column;
  }
  // Rows 13 and 17 stay empty inside the frame.
  EXPECT_EQ(shots[0].text_at(13, 5, 70), std::string(70, ' '));
  EXPECT_EQ(shots[0].text_at(17, 5, 70), std::string(70, ' '));
}

// Pins the arithmetic of both percentages. The file is 128 bytes of header, 2048 of directory and
// 2048 of content, 4224 in all. The record's share is (2048 + 68) x 100 / 4224 = 50.09.
TEST_F(memo_information_test, one_record_of_one_block_and_its_share_then_after_its_deletion) {
  memo_fixture_open_new("one.qj7");
  memo_fixture_add("NOTE", "first remark", {"a line"});
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 1u);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(memo_fixture_trim(value_at(s, 9, 26)), "1");
  EXPECT_EQ(memo_fixture_trim(value_at(s, 10, 26)), "4224 Bytes");
  EXPECT_EQ(memo_fixture_trim(s.text_at(10, right_value_column, 12)), "100.00 %");
  EXPECT_EQ(value_at(s, 14, 26), "NOTE" + std::string(22, ' '));
  EXPECT_EQ(value_at(s, 15, 46), "first remark" + std::string(34, ' '));
  EXPECT_EQ(value_at(s, 16, 12), " 50.09 %    ");

  // The deleted record's block stays in the file until Condense.
  memo_fixture_delete("NOTE");
  auto after = headless_run_steps({"Esc"}, show_memo_information);
  ASSERT_EQ(after.size(), 1u);
  const headless_snapshot& d = after[0];
  EXPECT_EQ(memo_fixture_trim(value_at(d, 9, 26)), "0");
  EXPECT_EQ(memo_fixture_trim(value_at(d, 10, 26)), "4224 Bytes");
  // One block of 2048 is now unused: (4224 - 2048) x 100 / 4224 = 51.52. The size above stays at
  // 4224 because deleting does not shorten the file.
  EXPECT_EQ(d.text_at(10, right_value_column, 12), " 51.52 %    ");
  EXPECT_NE(d.text_at(21, 0, 80).find("No Record"), std::string::npos);
}

TEST_F(memo_information_test, long_memo_path_is_cut_to_its_field_and_descending_sort_is_named) {
  const std::string name = "a_memo_file_with_a_long_name.qj7";   // 32 characters
  memo_fixture_open_new(name);
  memo_fixture_add("X", "", {});
  // Set straight in the state after the record was added, so the label has to follow this flag.
  memo.sort_descending = 1;
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(value_at(s, 8, 26), name.substr(0, 26));
  EXPECT_EQ(s.text_at(8, 47, 14), "Building Date:") << "the path must not run into the next label";
  EXPECT_EQ(s.text_at(9, right_value_column, 12), "Descending  ");
}

TEST_F(memo_information_test, current_path_is_the_native_directory_cut_to_fifty_cells) {
  memo_fixture_open_new("m.qj7");
  // A directory deep enough for its path to pass the field's 50 cells.
  const std::string deep(60, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  ASSERT_EQ(dos_directory_change(deep.c_str()), 0);
  char here[4096];
  // The name of 60 letters and the slash before it already pass 60, so the path is sure to overrun
  // the field.
  ASSERT_GT(dos_directory_current(here, sizeof here), 60);
  ASSERT_EQ(here[0], '/');
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  EXPECT_EQ(shots[0].text_at(11, 7, 14), "Current Path :");
  EXPECT_EQ(value_at(shots[0], 11, 50), std::string(here).substr(0, 50));
  // The field ends at column 70; these four cells are the rest of the interior, up to column 74.
  EXPECT_EQ(shots[0].text_at(11, 71, 4), "    ") << "nothing past the field";
}

int64_t reported_free_space;
// The replacement receives only a path, so the value to report reaches it through the variable
// above.
int64_t fake_free_space(const char*) { return reported_free_space; }

TEST_F(memo_information_test, free_space_is_printed_in_full_beyond_32_bits_and_as_0_on_failure) {
  memo_fixture_open_new("m.qj7");
  struct { int64_t reported; const char* shown; } cases[] = {
      {5000000000123LL, "5000000000123 Bytes"},   // wraps in a 32-bit product
      {4096, "4096 Bytes"},
      {-1, "0 Bytes"},
  };
  for (auto c : cases) {
    reported_free_space = c.reported;
    // Installed anew in each round, because the reset after the run takes it out again.
    file_io.free_space = fake_free_space;
    auto shots = headless_run_steps({"Esc"}, show_memo_information);
    file_io_reset();
    std::string expected = c.shown;
    // Padded to the full 30 cells so that stray characters after a shorter number would fail the
    // comparison.
    expected.resize(30, ' ');
    EXPECT_EQ(shots[0].text_at(12, 7, 14), "FreeDiskSpace:");
    EXPECT_EQ(value_at(shots[0], 12, 30), expected) << c.reported;
  }
}

// Records are added out of order and must appear as ALPHA, BETA, GAMMA. At either end a key beeps
// and the same record stays.
TEST_F(memo_information_test, up_and_down_step_through_the_records_without_wrapping) {
  memo_fixture_open_new("three.qj7");
  memo_fixture_add("GAMMA", "third", {"g"});
  memo_fixture_add("ALPHA", "first", {"a"});
  // Lines of 1000, 1000 and 50 bytes take two blocks.
  memo_fixture_add("BETA", "second", {std::string(1000, 'b'), std::string(1000, 'c'), std::string(50, 'd')});
  // 128 + directory + 1 + 2 + 1 blocks = 10368 bytes.
  auto shots = headless_run_steps({"Up", "Down", "Down", "Down", "Up", "Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 6u);
  // One entry per snapshot, with beeps counted from the first one. The shares keep their leading
  // blank because the number is set six cells wide, as in "100.00".
  struct { const char* name; const char* share; long beeps; } expected[] = {
      {"ALPHA", " 20.41 %", 0},   // (2048 + 68) x 100 / 10368
      {"ALPHA", " 20.41 %", 1},   // Up on the first record beeps
      {"BETA", " 40.16 %", 1},    // (4096 + 68) x 100 / 10368
      {"GAMMA", " 20.41 %", 1},
      {"GAMMA", " 20.41 %", 2},   // Down on the last record beeps
      {"BETA", " 40.16 %", 2},
  };
  // Only differences count, so beeps from before this run do not matter.
  long base = shots[0].beeps;
  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(memo_fixture_trim(value_at(shots[i], 14, 26)), expected[i].name) << "step " << i;
    EXPECT_EQ(memo_fixture_trim(value_at(shots[i], 16, 12)), expected[i].share) << "step " << i;
    EXPECT_EQ(shots[i].beeps - base, expected[i].beeps) << "step " << i;
  }
  EXPECT_EQ(memo_fixture_trim(value_at(shots[0], 10, 26)), "10368 Bytes");
}

TEST_F(memo_information_test, other_keys_beep_and_change_nothing) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("ONE", "", {});
  memo_fixture_add("TWO", "", {});
  auto shots = headless_run_steps({"Enter", "\"x\"", "PgDn", "Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 4u);
  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(memo_fixture_trim(value_at(shots[i], 14, 26)), "ONE");
    // Each refused key beeps exactly once: shot 3, after Enter, x and PgDn, stands at three beeps.
    EXPECT_EQ(shots[i].beeps - shots[0].beeps, static_cast<long>(i));
  }
}

// Leaves only the first record in the directory list, as a list store that
// can no longer give the others back would.
void drop_all_but_the_first_image() {
  while (list_count(memo.directory_list) > 1) list_delete(memo.directory_list, 1);
}

// The list shrinks while the window waits for its key, so Down asks for a second record that is no
// longer there. Esc then answers the error box, and the operation must end with it.
TEST_F(memo_information_test, a_record_that_cannot_be_fetched_ends_the_operation_with_error_16) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("ONE", "", {});
  memo_fixture_add("TWO", "", {});
  auto shots =
      headless_run_actions({{drop_all_but_the_first_image, "Down"}, {nullptr, "Esc"}}, show_memo_information);
  ASSERT_EQ(shots.size(), 2u) << "after the box the operation must not wait for another key";
  EXPECT_EQ(shots[1].text_at(21, 24, 32), "Memory not enough or disk full !");
}

TEST_F(memo_information_test, a_directory_that_could_not_be_loaded_is_not_told_as_no_record) {
  memo_fixture_open_new("m.qj7");
  for (const char* name : {"ONE", "TWO", "THREE"}) memo_fixture_add(name, "", {"x"});
  memo_fixture_clear_state();
  // Opened while the store has no room: no list at all.
  ops_fixture_restart_store(2048, 4);
  // Fails the open of names whose last four characters begin with ".WB", such as "a.WB1"; other
  // names go to the native call.
  file_io.open = [](const char* path, int mode) {
    std::string name = path;
    if (name.size() > 4 && name.substr(name.size() - 4, 3) == ".WB") return -1;
    return file_io_native().open(path, mode);
  };
  int16_t filler = list_create();
  const std::string entry(2000, 'f');
  // Fills the store with 2000-byte entries until an insert is refused, so that loading the
  // directory finds no room.
  while (list_insert(filler, -1, entry.c_str(), 2000) == 0 && list_status == list_ok) {
  }
  // Its error box cannot be drawn either: the store has no room for the
  // screen beneath it.
  headless_run_steps({}, [] { memo_fixture_open("m.qj7"); });
  // Releasing the filler and restoring file_io gives the later runs room to draw their boxes; the
  // failed load must still be remembered.
  list_release(filler);
  file_io_reset();
  ASSERT_NE(memo.fd, -1);
  ASSERT_TRUE(memo_directory_load_failed());
  // A file that never held a record also has -1 here, so only the load-failed state tells the two
  // apart.
  ASSERT_EQ(memo.directory_list, -1);
  auto shots = headless_run_steps({"Esc"}, show_memo_information);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].text_at(21, 24, 32), "Memory not enough or disk full !");
  EXPECT_EQ(shots[0].text_at(21, 35, 9).find("No Record"), std::string::npos);
  // Nor does the condense take it for a file that never held a record.
  const std::string before = test_dir_read_file("m.qj7");
  shots = headless_run_steps({"Esc"}, condense_memo_file);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].text_at(21, 24, 32), "Memory not enough or disk full !");
  // Condense must stop before touching anything: the bytes are the same and no extra file is left
  // in the directory.
  EXPECT_EQ(test_dir_read_file("m.qj7"), before);
  EXPECT_EQ(test_dir_listing("."), "m.qj7");
}

}  // namespace
