// The picker's window, its current-directory line, the date sort key, keypad
// Enter, keys that do nothing, and the double-byte cut of a long name.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "platform/dos_directory.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ops/file_listing.h"
#include "ui/file_picker.h"
#include "ui/line_editor.h"

namespace {

// Both globals carry a test's input to run_chooser, which takes no arguments because
// headless_run_steps calls it. pick_file writes its answer back into chosen.
char chosen[field_buffer_size];
int chosen_mode = 0;
void run_chooser() { pick_file(chosen, file_listing_filter(chosen_mode)); }

// Strips the right end only. Leading blanks must stay, because names() counts columns from the
// left edge of the row.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The sort settings and display_env are globals that outlive a test, so the fixture sets the sort
// settings before each test and puts all of them back afterwards.
class file_picker_edge_test : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    // realpath resolves symbolic links, so home_ can be compared with the path the picker shows.
    // Given a null buffer it allocates the result, which is freed here once copied. The null check
    // comes first because a std::string must not be built from null.
    char* real = realpath(dir_.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    home_ = real;
    std::free(real);
    memo.sort_descending = 0;
    screen.picker_sort_key = 17;
  }
  void TearDown() override {
    memo.sort_descending = 0;
    screen.picker_sort_key = 17;
    display_env = display_environment{no_system, 0, 0};
    ui_fixture::TearDown();
  }
  // Returns one snapshot per step, taken just before that step's keys are typed: with {"Esc"},
  // shots[0] is the open listing. The preset lets a test see whether chosen was left alone.
  std::vector<headless_snapshot> choose(const std::string& preset, int mode, const std::vector<std::string>& steps) {
    std::snprintf(chosen, sizeof chosen, "%s", preset.c_str());
    chosen_mode = mode;
    return headless_run_steps(steps, run_chooser);
  }
  // Name columns (2-13) of the rows the window lists.
  static std::vector<std::string> names(const headless_snapshot& shot) {
    std::vector<std::string> out;
    for (int r = 0; r < 15; ++r) {
      // The first blank row ends the list. A listed row has text from column 2 on, so the substr
      // below never starts past its end.
      const std::string row = trimmed(shot.text_at(5 + r, 19, 42));
      if (row.empty()) break;
      out.push_back(trimmed(row.substr(2, 12)));
    }
    return out;
  }
  std::string home_;
};

// Returns void because ASSERT_EQ leaves by a plain return. A failure is recorded but ends only
// this helper, not the calling test.
void set_mtime(const char* name, int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // -1 lets mktime work out daylight saving for that date, so the local hour stays the one passed
  // in.
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
}

TEST_F(file_picker_edge_test, the_window_frame_help_line_and_list_area_sit_where_they_belong) {
  test_dir_write_file("a.txt", "a");
  std::vector<headless_snapshot> shots = choose("", 0, {"Esc"});
  const headless_snapshot& shot = shots[0];
  const uint8_t dialog = 0x70;
  const uint8_t bar = 0x3E;
  // Frame rows 4 and 20, columns 17 to 62; nothing outside it.
  for (int row : {4, 12, 20}) {
    EXPECT_EQ(shot.attr_at(row, 17), dialog) << row;
    EXPECT_EQ(shot.attr_at(row, 62), dialog) << row;
    EXPECT_NE(shot.attr_at(row, 16), dialog) << row;
    EXPECT_NE(shot.attr_at(row, 63), dialog) << row;
  }
  for (int column : {17, 40, 62}) {
    EXPECT_NE(shot.attr_at(3, column), dialog) << column;
    EXPECT_NE(shot.attr_at(21, column), dialog) << column;
  }
  // The comparison also fixes the length: message 43 must fill exactly the 30 cells from column
  // 29.
  EXPECT_EQ(shot.text_at(20, 29, 30), fetch_message(43).text);
  // The bar covers the 42 cells of the list row from column 19.
  EXPECT_EQ(shot.attr_at(5, 18), dialog);
  EXPECT_EQ(shot.attr_at(5, 19), bar);
  EXPECT_EQ(shot.attr_at(5, 60), bar);
  EXPECT_EQ(shot.attr_at(5, 61), dialog);
  // Two blanks, the base padded to eight, one blank and the extension: 2 + 8 + 1 + 3 = 14 cells.
  EXPECT_EQ(shot.text_at(5, 19, 14), "  a        txt");
}

TEST_F(file_picker_edge_test, the_blanks_under_the_path_run_to_an_even_count) {
  // Two directories whose paths differ in length by one.
  const std::string odd_name = home_.size() % 2 == 0 ? "d" : "dd";
  const std::string even_name = odd_name + "e";
  ASSERT_EQ(mkdir(odd_name.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(even_name.c_str(), 0755), 0);

  std::vector<headless_snapshot> shots = choose("", 0, {"Esc"});
  const std::string frame_cell = shots[0].text_at(4, 58, 1);  // a plain piece of the top frame line

  for (const std::string& name : {odd_name, even_name}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(chdir((home_ + "/" + name).c_str()), 0);
    const std::string path = home_ + "/" + name;
    // The farthest cell looked at is then column 21 + 35 = 56, left of column 58, where the frame
    // sample was taken.
    ASSERT_LT(path.size(), 36u) << "the scratch path is too long for this test";
    shots = choose("", 0, {"Esc"});
    const int length = static_cast<int>(path.size());
    EXPECT_EQ(shots[0].text_at(4, 19, length + 1), " " + path);
    // L + 2 blanks from column 19 when L is even, L + 1 when odd.
    EXPECT_EQ(shots[0].text_at(4, 20 + length, 1), length % 2 == 0 ? " " : frame_cell);
    EXPECT_EQ(shots[0].text_at(4, 21 + length, 1), frame_cell);
  }
}

TEST_F(file_picker_edge_test, sort_key_19_orders_files_by_their_date_text_either_way) {
  test_dir_write_file("a.txt", "a");
  test_dir_write_file("b.txt", "b");
  test_dir_write_file("c.txt", "c");
  set_mtime("a.txt", 1991, 12, 31, 23, 5);  // "12-31-91  11:05p"
  set_mtime("b.txt", 1990, 1, 2, 9, 0);     // "01-02-90  09:00a"
  set_mtime("c.txt", 1995, 6, 15, 0, 0);    // "06-15-95"
  screen.picker_sort_key = 19;
  std::vector<headless_snapshot> shots = choose("", 0, {"Esc"});
  // The text is compared from its left, so the month decides before the year: 06-15-95 comes
  // before 12-31-91. The parent entry stays last in either direction.
  EXPECT_EQ(names(shots[0]), (std::vector<std::string>{"b        txt", "c        txt", "a        txt", ".."}));
  memo.sort_descending = 1;
  shots = choose("", 0, {"Esc"});
  EXPECT_EQ(names(shots[0]), (std::vector<std::string>{"a        txt", "c        txt", "b        txt", ".."}));
}

TEST_F(file_picker_edge_test, sizes_past_nine_digits_are_shown_in_kilobytes_or_megabytes) {
  struct {
    const char* name;
    off_t size;
    const char* shown;
  } cases[] = {
      {"a.bin", 999999999, "999999999"},
      {"b.bin", 1000000000, "  976562K"},
      {"c.bin", 5000000000, " 4882812K"},
      {"d.bin", static_cast<off_t>(200) << 30, "  204800M"},
  };
  for (const auto& c : cases) {
    const int fd = open(c.name, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The result is kept so that the descriptor is closed before the test may skip.
    const int truncated = ftruncate(fd, c.size);  // sparse: no blocks written
    close(fd);
    if (truncated != 0) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
  }
  std::vector<headless_snapshot> shots = choose("", 0, {"Esc"});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(shots[0].text_at(5 + i, 19 + 14, 9), cases[i].shown) << cases[i].name;
}

TEST_F(file_picker_edge_test, keypad_enter_chooses_like_enter) {
  test_dir_write_file("one.txt", "1");
  test_dir_write_file("two.txt", "2");
  choose("before", 0, {"Down KpEnter"});
  EXPECT_STREQ(chosen, "two.txt");
}

TEST_F(file_picker_edge_test, other_keys_do_nothing_in_the_listing_and_do_not_beep) {
  test_dir_write_file("one.txt", "1");
  // The Esc is a step of its own so that shots[1] shows the screen after the five ignored keys and
  // before the window closes.
  std::vector<headless_snapshot> shots = choose("before", 0, {"F1 Left Right \"x\" Tab", "Esc"});
  EXPECT_EQ(shots[1].beeps, shots[0].beeps);
  EXPECT_EQ(shots[1].cells, shots[0].cells);
  EXPECT_STREQ(chosen, "before");
}

TEST_F(file_picker_edge_test, a_long_double_byte_base_name_is_cut_before_a_whole_character) {
  display_env = display_environment{dbcs_dos, 1, 1};
  // Base of four Big5 characters and a letter (nine bytes).
  const std::string name = "\xA4\xA4\xA4\xE5\xA4\xA4\xA4\xE5X.txt";
  test_dir_write_file(name, "b");
  std::vector<headless_snapshot> shots = choose("", 0, {"Enter"});
  // Seven bytes and the mark would fill the base column, but the seventh byte is the first half of
  // the fourth character. Six bytes are kept, then '~' and a blank of padding.
  EXPECT_EQ(shots[0].text_at(5, 21, 12), "\xA4\xA4\xA4\xE5\xA4\xA4~  txt");
  EXPECT_EQ(std::string(chosen), name);
}

}  // namespace
