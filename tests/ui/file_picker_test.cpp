/*
 * Drives the file picker and the list browser with typed keys on a headless console, then checks
 * the screen, the returned values and the current directory. Picker tests go through pick(), which
 * loads the globals that run_pick reads and returns one snapshot per step, taken before that
 * step's keys. They work on real files in a scratch directory, and entering a directory changes
 * the current directory of the process, so a test that goes on from home has to change back. The
 * fixture restores the sort key, direction, display environment and test drives between tests. The
 * date formatter is checked from a table, and the browser tests build their own list.
 */
#include "ui/file_picker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/dos_directory.h"
#include "store/list_store.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/list_browser.h"

namespace {

// The window's list area.
constexpr int list_row = 5;
// The list takes rows 5 to 19; the bottom frame line is on row 20.
constexpr int list_rows = 15;
constexpr int list_column = 19;
// Columns 19 to 60. Within a row the name takes cells 2 to 13, the size 14 to 22, and the date and
// time text starts at 25.
constexpr int list_width = 42;
constexpr uint8_t bar = 0x3E;

// headless_run_steps calls a function without arguments, so the buffer, mode and direction reach
// run_pick as globals.
char picked[field_buffer_size];
int picked_mode = 0;
bool picked_descending = false;

// Which files are listed is the caller's to say.  These tests' filter:
// mode 0 lists every file, mode 1 none, mode 2 the names starting with
// "k"; the direction is picked_descending.
int test_listable(const char* name, int mode) {
  // Zero accepts a name and -1 rejects it. A mode other than 0 or 2 falls through to the
  // rejection.
  if (mode == 0) return 0;
  if (mode == 2) return name[0] == 'k' ? 0 : -1;
  return -1;
}

// The filter is built anew on each call, so a change of picked_descending between two picks takes
// effect.
void run_pick() { pick_file(picked, file_picker_filter{test_listable, picked_mode, picked_descending}); }

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string cwd() {
  char buffer[PATH_MAX];
  // A failed getcwd gives an empty string, which makes the comparison in the test fail instead of
  // building a string from null.
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

class file_picker_test : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    // getcwd reports a path without symbolic links, so the scratch path is resolved the same way
    // before tests compare the two. The returned memory belongs to the caller.
    char* real = realpath(dir_.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    home_ = real;
    std::free(real);
    picked_descending = false;
    screen.picker_sort_key = 17;
  }
  void TearDown() override {
    // Drives set up by one test would otherwise still be known to the next one, whose expected
    // listings have no drive entries.
    dos_directory_set_test_drives(nullptr, nullptr, 0);
    picked_descending = false;
    screen.picker_sort_key = 17;
    display_env = display_environment{no_system, 0, 0};
    ui_fixture::TearDown();
  }

  // Run the picker over the steps; picked holds `preset` first.
  std::vector<headless_snapshot> pick(const std::string& preset, int mode, const std::vector<std::string>& steps) {
    // The preset tells the two ways out apart: Esc must leave it in the buffer, a choice must
    // replace it.
    std::snprintf(picked, sizeof picked, "%s", preset.c_str());
    picked_mode = mode;
    // Snapshot i shows the effect of steps 0 to i - 1, so looking at the result of a key needs a
    // further step after it. The last step has to end the picker.
    return headless_run_steps(steps, run_pick);
  }

  std::string home_;  // the scratch directory as getcwd spells it
};

// The rows the listing shows, trailing blanks cut, up to the first blank row.
std::vector<std::string> listed(const headless_snapshot& shot) {
  std::vector<std::string> rows;
  // Sees one window of 15 rows at most; entries scrolled out below are not returned.
  for (int r = 0; r < list_rows; ++r) {
    std::string text = rtrim(shot.text_at(list_row + r, list_column, list_width));
    if (text.empty()) break;
    rows.push_back(text);
  }
  return rows;
}

// Columns 2-13 of each listed row: the name columns of files, the name of
// a directory.
std::vector<std::string> listed_names(const headless_snapshot& shot) {
  std::vector<std::string> names;
  for (const std::string& row : listed(shot)) names.push_back(rtrim(row.substr(2, 12)));
  return names;
}

// Down keys to reach the row whose name columns are `name`.
std::string keys_to(const headless_snapshot& shot, const std::string& name) {
  // Works only if the next pick shows the same listing with the bar on its first row. A name in
  // the third row gives "Down*2 Enter".
  const std::vector<std::string> names = listed_names(shot);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i == 0 ? std::string("Enter") : "Down*" + std::to_string(i) + " Enter";
  }
  ADD_FAILURE() << "no row named '" << name << "'";
  // After the failure is recorded, Esc still closes the picker, so the run ends in an orderly way.
  return "Esc";
}

int bar_row(const headless_snapshot& shot) {
  for (int r = 0; r < list_rows; ++r) {
    // The first cell of a row is enough, as the bar colours the row from list_column on. The
    // result counts from the top of the window, and -1 means no bar was found.
    if (shot.attr_at(list_row + r, list_column) == bar) return r;
  }
  return -1;
}

TEST_F(file_picker_test, file_names_come_back_whole_base_alone_without_extension) {
  test_dir_write_file("README", "r");
  test_dir_write_file("notes.txt", "n");
  test_dir_write_file("my notes.txt", "s");
  test_dir_write_file("a very long file name.markdown", "l");
  test_dir_write_file("two.dots.txt", "d");
  test_dir_write_file("trailing.", "t");
  test_dir_write_file("line\nbreak.txt", "c");
  // The '~' is not only for length: "my notes" and "two.dots" have eight characters and still show
  // seven and the mark. The last dot splits base from extension, and a dot with nothing after it
  // shows '~' in the extension column. A line break shows as '?'. None of this may reach the name
  // handed back.
  struct {
    std::string row_name;  // as the name columns show it
    std::string handed_back;
  } cases[] = {
      {"README", "README"},
      {"notes    txt", "notes.txt"},
      {"my note~ txt", "my notes.txt"},
      {"a very ~ ma~", "a very long file name.markdown"},
      {"two.dot~ txt", "two.dots.txt"},
      {"trailing ~", "trailing."},
      {"line?br~ txt", "line\nbreak.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handed_back);
    // The first pick only finds the row. Esc changes nothing, so the second pick opens on the same
    // listing and the counted keys hit the same entry.
    std::vector<headless_snapshot> look = pick("old", 0, {"Esc"});
    pick("old", 0, {keys_to(look[0], c.row_name)});
    EXPECT_STREQ(picked, c.handed_back.c_str());
  }
}

// A name longer than the 100 bytes the field holds cannot be handed back
// whole (its first 100 bytes would name no file, or another one), so it is
// not offered; one of 100 bytes is, and comes back whole.
TEST_F(file_picker_test, a_name_longer_than_the_field_is_not_offered_one_of_100_bytes_comes_back_whole) {
  // 96 + 4 = 100 bytes, the most the field holds; the second file has 124.
  const std::string longest = std::string(96, 'n') + ".txt";
  test_dir_write_file(longest, "x");
  test_dir_write_file(std::string(120, 'n') + ".txt", "x");
  std::vector<headless_snapshot> shots = pick("", 0, {"Enter"});
  // Both names would show the same columns, so a listed second file would appear here as a
  // duplicate row.
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"nnnnnnn~ txt", ".."}));
  EXPECT_EQ(std::string(picked), longest);
}

TEST_F(file_picker_test, no_parent_entry_in_a_root_directory) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkdir("droot", 0755), 0);
  const std::string root = home_ + "/droot";
  // The letters in the string and the paths in the array go together by position; the last
  // argument is their count.
  const char* roots[] = {root.c_str()};
  dos_directory_set_test_drives("D", roots, 1);

  // Below the root of drive C there is a parent entry.
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  std::vector<std::string> names = listed_names(shots[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), ".."), names.end());

  // In the root of drive D there is none.
  ASSERT_EQ(dos_directory_select_drive('D'), 0);
  shots = pick("", 0, {"Esc"});
  names = listed_names(shots[0]);
  EXPECT_EQ(std::find(names.begin(), names.end(), ".."), names.end());

  // Nor in "/" (mode 1 lists no file: the listing stays short).
  ASSERT_EQ(chdir("/"), 0);
  shots = pick("", 1, {"Esc"});
  names = listed_names(shots[0]);
  EXPECT_EQ(std::find(names.begin(), names.end(), ".."), names.end());
  EXPECT_EQ(shots[0].text_at(4, 19, 2), " /");
}

TEST_F(file_picker_test, directories_follow_files_and_are_entered_by_their_exact_names) {
  test_dir_write_file("top.txt", "t");
  ASSERT_EQ(mkdir("old.dir", 0755), 0);
  ASSERT_EQ(mkdir("a directory with a long name", 0755), 0);
  test_dir_write_file("old.dir/inside.txt", "i");
  test_dir_write_file("a directory with a long name/deep.txt", "d");

  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  std::vector<std::string> rows = listed(shots[0]);
  ASSERT_EQ(rows.size(), 4u);
  // The parent row is compared whole because it has no date. The directories below are cut to 22
  // cells, through "<DIR>", since their dates vary.
  EXPECT_EQ(rows[1], "  ..             <DIR>");
  // A directory name is not split at its dot but has all twelve cells: eleven characters and '~'
  // when it is longer.
  EXPECT_EQ(rows[2].substr(0, 22), "  a directory~   <DIR>");
  EXPECT_EQ(rows[3].substr(0, 22), "  old.dir        <DIR>");

  // The first Enter opens old.dir and the picker goes on with a new listing there; the second
  // takes its first file. The buffer gets the bare name, which is relative to the directory just
  // entered.
  shots = pick("keep", 0, {"Down*3 Enter", "Enter"});
  EXPECT_EQ(listed_names(shots[1])[0], "inside   txt");
  EXPECT_STREQ(picked, "inside.txt");
  EXPECT_EQ(cwd(), home_ + "/old.dir");

  // The picker left the process inside old.dir, and the next keys count rows in the home listing.
  ASSERT_EQ(chdir(home_.c_str()), 0);
  shots = pick("keep", 0, {"Down*2 Enter", "Enter"});
  EXPECT_STREQ(picked, "deep.txt");
  EXPECT_EQ(cwd(), home_ + "/a directory with a long name");
}

TEST_F(file_picker_test, esc_after_moving_keeps_the_buffer_and_the_new_directory) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  test_dir_write_file("sub/x.txt", "x");
  // With no files at home the rows are ".." and "sub", so one Down reaches "sub".
  std::vector<headless_snapshot> shots = pick("as typed", 0, {"Down Enter", "Esc"});
  EXPECT_EQ(listed_names(shots[1]), (std::vector<std::string>{"x        txt", ".."}));
  EXPECT_STREQ(picked, "as typed");
  ASSERT_EQ(cwd(), home_ + "/sub");
  // The parent entry leads back up.
  shots = pick("as typed", 0, {"Down Enter", "Esc"});
  EXPECT_STREQ(picked, "as typed");
  EXPECT_EQ(cwd(), home_);
}

TEST_F(file_picker_test, only_the_files_the_filter_accepts_are_listed_with_its_mode) {
  for (const char* name : {"keep.txt", "drop.txt", "kept", "other"}) test_dir_write_file(name, "x");
  ASSERT_EQ(mkdir("kdir", 0700), 0);
  std::vector<headless_snapshot> shots = pick("", 2, {"Esc"});
  // "kept" comes before "keep.txt" although it sorts after it as text, because names without an
  // extension form the first group.
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"kept", "keep     txt", "..", "kdir"}))
      << "files by the filter; the parent and directories always";
  shots = pick("", 1, {"Esc"});
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"..", "kdir"}));
}

TEST_F(file_picker_test, files_are_grouped_by_extension_then_base_name_by_key_and_direction) {
  for (const char* name : {"b.txt", "zz", "a.txt", "c.doc", "readme", "a.c"}) test_dir_write_file(name, "x");
  test_dir_write_file("big.bin", std::string(300, 'b'));
  const std::vector<std::string> ascending = {"readme", "zz", "big      bin", "a        c", "c        doc",
                                              "a        txt", "b        txt"};
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  std::vector<std::string> names = listed_names(shots[0]);
  // The parent follows the files in both directions, so it is taken off before the order is
  // compared or reversed.
  names.pop_back();  // the parent
  EXPECT_EQ(names, ascending);

  picked_descending = true;
  shots = pick("", 0, {"Esc"});
  names = listed_names(shots[0]);
  names.pop_back();
  // Descending turns round the extension groups as well as the names inside them, which makes the
  // list an exact mirror.
  EXPECT_EQ(names, std::vector<std::string>(ascending.rbegin(), ascending.rend()));

  // Size key: the 300-byte file after the six 1-byte files (descending: first).
  screen.picker_sort_key = 18;
  shots = pick("", 0, {"Esc"});
  EXPECT_EQ(listed_names(shots[0])[0], "big      bin");
  picked_descending = false;
  shots = pick("", 0, {"Esc"});
  // Seven files fill indexes 0 to 6, and the parent comes after them.
  EXPECT_EQ(listed_names(shots[0])[6], "big      bin");
}

TEST_F(file_picker_test, a_file_row_shows_size_and_date_in_their_columns) {
  test_dir_write_file("sized.txt", std::string(4321, 's'));
  struct timespec times[2] = {{0, 0}, {0, 0}};
  struct tm t = {};
  t.tm_year = 91;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 5;
  t.tm_isdst = -1;
  // utimensat takes the access time first and the modification time second; both are set to the
  // same moment. mktime reads the fields as local time, with the month counted from 0 and the year
  // from 1900.
  times[0].tv_sec = times[1].tv_sec = mktime(&t);
  ASSERT_EQ(utimensat(AT_FDCWD, "sized.txt", times, 0), 0);
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  EXPECT_EQ(listed(shots[0])[0], "  sized    txt     4321  12-31-91  11:05p");
}

void set_mtime(const char* name, int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Leaving daylight saving to mktime keeps the hour as given in summer and in winter, so the
  // expected text does not depend on the time of year.
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
}

TEST_F(file_picker_test, sort_key_19_orders_files_by_their_date_text_either_way) {
  test_dir_write_file("a.txt", "a");
  test_dir_write_file("b.txt", "b");
  test_dir_write_file("c.txt", "c");
  set_mtime("a.txt", 1991, 12, 31, 23, 5);  // "12-31-91  11:05p"
  set_mtime("b.txt", 1990, 1, 2, 9, 0);     // "01-02-90  09:00a"
  set_mtime("c.txt", 1995, 6, 15, 0, 0);    // "06-15-95"
  screen.picker_sort_key = 19;
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  // A comparison by real date would put 1995 last. As text, "06" comes before "12" and the year is
  // never reached.
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"b        txt", "c        txt", "a        txt", ".."}));
  picked_descending = true;
  // Only the files turn round; ".." keeps its place behind them.
  shots = pick("", 0, {"Esc"});
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"a        txt", "c        txt", "b        txt", ".."}));
}

TEST_F(file_picker_test, sizes_past_nine_digits_are_shown_in_kilobytes_or_megabytes) {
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
    const int truncated = ftruncate(fd, c.size);  // sparse: no blocks written
    close(fd);
    if (truncated != 0) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
  }
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  // The names run from a to d with one extension, so row i of the listing is case i.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(shots[0].text_at(5 + i, 19 + 14, 9), cases[i].shown) << cases[i].name;
}

TEST_F(file_picker_test, end_pgdn_and_down_on_a_list_shorter_than_the_window) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test_dir_write_file(name, "x");
  // Three files and the parent: the last entry is on window row 3.
  std::vector<headless_snapshot> shots = pick("", 0, {"End", "Home PgDn", "Down", "Up Enter"});
  EXPECT_EQ(bar_row(shots[0]), 0);
  EXPECT_EQ(bar_row(shots[1]), 3);
  EXPECT_EQ(bar_row(shots[2]), 3);
  EXPECT_EQ(bar_row(shots[3]), 3);  // Down on the last entry did nothing
  EXPECT_STREQ(picked, "c.txt");
}

TEST_F(file_picker_test, the_current_directory_line_shows_the_path_or_its_end_after_a_mark) {
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  EXPECT_EQ(shots[0].text_at(4, 20, static_cast<int>(home_.size())), home_);
  EXPECT_EQ(shots[0].text_at(4, 19, 1), " ");

  const std::string deep = "abcdefghijklmnopqrstuvwxyz0123456789";
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  const std::string path = home_ + "/" + deep;
  // Makes sure the path really overflows the line; otherwise the cut below would not be tested.
  ASSERT_GT(path.size(), 42u);
  shots = pick("", 0, {"Esc"});
  // The mark takes one of the 42 cells and leaves 41 for the end of the path. A path of 57
  // characters loses its first 16.
  EXPECT_EQ(shots[0].text_at(4, 20, 42), "<" + path.substr(path.size() - 41));
}

TEST_F(file_picker_test, the_window_frame_help_line_and_list_area_sit_where_they_belong) {
  test_dir_write_file("a.txt", "a");
  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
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
  // Equality over 30 cells holds only if the message is exactly that long, so a text of another
  // length fails here too.
  EXPECT_EQ(shot.text_at(20, 29, 30), fetch_message(43).text);
  // The bar covers the 42 cells of the list row from column 19.
  EXPECT_EQ(shot.attr_at(5, 18), dialog);
  EXPECT_EQ(shot.attr_at(5, 19), bar);
  EXPECT_EQ(shot.attr_at(5, 60), bar);
  EXPECT_EQ(shot.attr_at(5, 61), dialog);
  EXPECT_EQ(shot.text_at(5, 19, 14), "  a        txt");
}

TEST_F(file_picker_test, the_blanks_under_the_path_run_to_an_even_count) {
  // Two directories whose paths differ in length by one.
  const std::string odd_name = home_.size() % 2 == 0 ? "d" : "dd";
  const std::string even_name = odd_name + "e";
  ASSERT_EQ(mkdir(odd_name.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(even_name.c_str(), 0755), 0);

  std::vector<headless_snapshot> shots = pick("", 0, {"Esc"});
  // Taking the line character from the screen keeps it out of the test. Column 58 lies right of
  // the path as long as that is under 36 characters, which is asserted below.
  const std::string frame_cell = shots[0].text_at(4, 58, 1);  // a plain piece of the top frame line

  for (const std::string& name : {odd_name, even_name}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(chdir((home_ + "/" + name).c_str()), 0);
    const std::string path = home_ + "/" + name;
    ASSERT_LT(path.size(), 36u) << "the scratch path is too long for this test";
    shots = pick("", 0, {"Esc"});
    const int length = static_cast<int>(path.size());
    EXPECT_EQ(shots[0].text_at(4, 19, length + 1), " " + path);
    // L + 2 blanks from column 19 when L is even, L + 1 when odd.
    EXPECT_EQ(shots[0].text_at(4, 20 + length, 1), length % 2 == 0 ? " " : frame_cell);
    EXPECT_EQ(shots[0].text_at(4, 21 + length, 1), frame_cell);
  }
}

TEST_F(file_picker_test, drive_entries_come_from_the_test_hook_and_are_entered) {
  ASSERT_EQ(mkdir("d_root", 0755), 0);
  ASSERT_EQ(mkdir("gone", 0755), 0);
  test_dir_write_file("d_root/ondrive.txt", "d");
  test_dir_write_file("here.txt", "h");
  const std::string d = home_ + "/d_root";
  const std::string g = home_ + "/gone";
  const char* roots[] = {g.c_str(), d.c_str()};
  dos_directory_set_test_drives("GD", roots, 2);
  ASSERT_EQ(rmdir("gone"), 0);  // a drive that cannot be selected is not listed

  // Drives come after directories, so D is the fourth row. Entering it lists its root, and the
  // second Enter takes the file there.
  std::vector<headless_snapshot> shots = pick("", 0, {"Down*3 Enter", "Enter"});
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"here     txt", "..", "d_root", "--[D]--"}));
  // On drive D: its root, so no parent; drive C is offered to go back.
  EXPECT_EQ(listed_names(shots[1]), (std::vector<std::string>{"ondrive  txt", "--[C]--"}));
  EXPECT_STREQ(picked, "ondrive.txt");
  EXPECT_EQ(cwd(), d);
  EXPECT_EQ(dos_directory_current_drive(), 'D');

  // Back to C: the directory drive C was left in.
  shots = pick("", 0, {"Down Enter", "Esc"});
  EXPECT_EQ(cwd(), home_);
}

TEST_F(file_picker_test, an_empty_drive_root_lists_only_the_way_back) {
  ASSERT_EQ(mkdir("empty_root", 0755), 0);
  const std::string e = home_ + "/empty_root";
  const char* roots[] = {e.c_str()};
  dos_directory_set_test_drives("E", roots, 1);
  ASSERT_EQ(dos_directory_select_drive('E'), 0);
  std::vector<headless_snapshot> shots = pick("same", 0, {"Esc"});
  // Without files, directories and a parent, the drive entry is the first and only row.
  EXPECT_EQ(listed_names(shots[0]), (std::vector<std::string>{"--[C]--"}));
  EXPECT_STREQ(picked, "same");
}

TEST_F(file_picker_test, the_picker_puts_the_screen_back) {
  put_text(3, 3, "under the picker");
  // This text lies under the window and is lost unless the picker saves what it covers; the line
  // above it lies outside.
  put_text(10, 25, "and in the window");
  const std::string before = headless_screen();
  test_dir_write_file("a.txt", "a");
  pick("", 0, {"Esc"});
  EXPECT_EQ(headless_screen(), before);
}

TEST_F(file_picker_test, keypad_enter_chooses_like_enter) {
  test_dir_write_file("one.txt", "1");
  test_dir_write_file("two.txt", "2");
  // Down first, so that the result shows the key takes the row under the bar and not just the
  // first one.
  pick("before", 0, {"Down KpEnter"});
  EXPECT_STREQ(picked, "two.txt");
}

TEST_F(file_picker_test, other_keys_do_nothing_in_the_listing_and_do_not_beep) {
  test_dir_write_file("one.txt", "1");
  std::vector<headless_snapshot> shots = pick("before", 0, {"F1 Left Right \"x\" Tab", "Esc"});
  // The beep count is compared between two snapshots rather than with zero, so only the five keys
  // between them matter.
  EXPECT_EQ(shots[1].beeps, shots[0].beeps);
  EXPECT_EQ(shots[1].cells, shots[0].cells);
  EXPECT_STREQ(picked, "before");
}

TEST_F(file_picker_test, a_long_double_byte_base_name_is_cut_before_a_whole_character) {
  display_env = display_environment{dbcs_dos, 1, 1};
  // Base of four Big5 characters and a letter (nine bytes).
  const std::string name = "\xA4\xA4\xA4\xE5\xA4\xA4\xA4\xE5X.txt";
  test_dir_write_file(name, "b");
  std::vector<headless_snapshot> shots = pick("", 0, {"Enter"});
  // The cut keeps three characters, six bytes, since a seventh byte would split the fourth. The
  // name handed back is still whole.
  EXPECT_EQ(shots[0].text_at(5, 21, 12), "\xA4\xA4\xA4\xE5\xA4\xA4~  txt");
  EXPECT_EQ(std::string(picked), name);
}

TEST(format_file_date, table) {
  // The hour runs on a twelve-hour clock, except that the hour after midnight shows as 00 and not
  // 12. Midnight itself gives the date alone.
  struct {
    int year, month, day, hours, minutes;
    const char* expected;
  } cases[] = {
      {1991, 12, 31, 23, 5, "12-31-91  11:05p"},
      {2003, 1, 2, 0, 30, "01-02-03  00:30a"},
      {1999, 6, 7, 12, 0, "06-07-99  12:00p"},
      {1980, 1, 1, 11, 59, "01-01-80  11:59a"},
      {1980, 1, 1, 13, 0, "01-01-80  01:00p"},
      {2024, 2, 29, 0, 0, "02-29-24"},
  };
  for (const auto& c : cases) {
    // Year since 1980 in the top seven bits, month in four, day in five: 12-31-1991 gives 11 * 512
    // + 12 * 32 + 31 = 6047.
    const uint16_t date = static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    // The low five bits hold seconds in steps of two, here 14 seconds, which must not show. They
    // also keep the word from being zero at midnight, so the last case proves that hours and
    // minutes alone decide whether the time is left out.
    const uint16_t time = static_cast<uint16_t>((c.hours << 11) | (c.minutes << 5) | 7);
    EXPECT_STREQ(format_file_date(date, time).text, c.expected);
  }
}

// browse_list over a list longer than its window.
class list_browser_test : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    // Failure is reported through list_status and not through the returned handle, so that is what
    // gets checked.
    list_ = list_create();
    ASSERT_EQ(list_status, list_ok);
    for (int i = 0; i < 40; ++i) {
      const std::string text = "entry " + std::to_string(i);
      // Index -1 appends, which keeps entry i at index i. The length counts the closing null byte.
      ASSERT_EQ(list_insert(list_, -1, text.c_str(), static_cast<uint16_t>(text.size() + 1)), 0);
    }
  }
  void TearDown() override {
    list_release(list_);
    ui_fixture::TearDown();
  }
  int16_t list_;
};

TEST_F(list_browser_test, keys_move_the_window_and_the_bar) {
  // exit_index reports a position in this array: 0 for Esc, 1 for Enter. The keypad's Enter counts
  // as Enter.
  static const uint16_t exits[] = {key_esc, key_enter};
  struct {
    const char* keys;
    int32_t index;
    int top_row_entry;  // the entry shown on the first window row
  } cases[] = {
      {"Enter", 0, 0},
      {"Down*3 Enter", 3, 0},
      {"Down*16 Enter", 16, 7},
      {"Up Enter", 0, 0},
      {"End Enter", 39, 30},
      {"End Down Enter", 39, 30},
      {"End Up*10 Enter", 29, 29},
      {"PgDn Enter", 19, 10},
      {"PgDn PgDn PgDn Enter", 39, 30},
      {"End PgUp Enter", 20, 20},
      {"End Home Enter", 0, 0},
      {"Down*2 KpEnter", 2, 0},
      {"Down F1 \"x\" Esc", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    headless_reset();
    // Keys are queued before the call, since browse_list returns only on an exit key.
    headless_keys(c.keys);
    int exit_index = -1;
    // Text from byte 0, window and bar both starting at entry 0, placed at row 2, column 4, ten
    // cells wide and ten rows high.
    const int32_t index = browse_list(list_, 0, 0, 0, 2, 4, 10, 10, exits, 2, &exit_index);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(exit_index, std::string(c.keys).ends_with("Esc") ? 0 : 1);
    EXPECT_EQ(rtrim(headless_text_at(2, 4, 10)), "entry " + std::to_string(c.top_row_entry));
    // An exit key taken too early would leave keys in the queue.
    EXPECT_EQ(headless_keys_left(), 0);
  }
}

TEST_F(list_browser_test, text_offset_width_and_a_start_inside_the_list) {
  static const uint16_t exits[] = {key_esc};
  headless_keys("Esc");
  int exit_index = -1;
  // Window from entry 30 with the bar on entry 33; text from byte 2, 4 cells.
  EXPECT_EQ(browse_list(list_, 2, 30, 33, 1, 0, 4, 5, exits, 1, &exit_index), 33);
  // "entry 30" from byte 2 is "try 30", cut to four cells. The fifth cell lies outside the window
  // and stays blank.
  EXPECT_EQ(headless_text_at(1, 0, 5), "try  ");
  // Initial index past the end is lowered by one.
  headless_keys("Esc");
  EXPECT_EQ(browse_list(list_, 0, 36, 40, 1, 0, 8, 5, exits, 1, &exit_index), 39);
}

TEST_F(list_browser_test, an_empty_list_gives_no_entry_whatever_the_keys) {
  static const uint16_t exits[] = {key_enter};
  const int16_t empty = list_create();
  ASSERT_EQ(list_status, list_ok);
  // Each movement key is tried on the empty list, and only Enter is an exit key here.
  headless_keys("End PgDn Down Up PgUp Enter");
  int exit_index = -1;
  EXPECT_EQ(browse_list(empty, 0, 0, 0, 1, 0, 8, 5, exits, 1, &exit_index), -1);
  EXPECT_EQ(exit_index, 0);
  // Row 0 is just above the window, where a bar placed for entry -1 would land.
  EXPECT_EQ(headless_attr_at(0, 0), 0x07);  // the bar never left the window
  // The fixture releases only list_, so this second list is the test's own to release.
  list_release(empty);
}

}  // namespace
