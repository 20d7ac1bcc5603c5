/*
 * Checks directory search, packed timestamps, the current directory and drive letters against real
 * files. Each test runs inside its own scratch directory and uses relative names, so the process's
 * current directory is shared state that the setup, the calls under test and the helpers all
 * depend on. Extra drives exist only after a test maps letters to root directories, and teardown
 * removes that mapping before it leaves the scratch directory.
 */
#include "platform/dos_directory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/test_dir.h"

namespace {

class dos_directory_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    // getcwd gives a path free of symbolic links, so the scratch path is resolved the same way
    // before the two are compared. realpath allocates its result, which is freed once copied.
    char* real = realpath(dir_.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    real_ = real;
    std::free(real);
  }
  void TearDown() override {
    // Takes the test drives away again, because the mapping outlives a test and
    // one_drive_without_the_hook expects C alone.
    dos_directory_set_test_drives(nullptr, nullptr, 0);
    test_dir_leave(&dir_);
  }
  std::string current() {
    char buffer[PATH_MAX];
    EXPECT_GE(dos_directory_current(buffer, sizeof buffer), 0);
    return buffer;
  }
  test_dir dir_;
  std::string real_;  // the scratch directory as getcwd spells it
};

// Keeps the order in which the search delivered the entries, so comparing with a literal list
// checks the sorting as well.
std::vector<std::string> names_of(int kind) {
  std::vector<dos_directory_entry> found;
  EXPECT_EQ(dos_directory_search(kind, found), 0);
  std::vector<std::string> names;
  for (const dos_directory_entry& e : found) names.push_back(e.name);
  return names;
}

time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return mktime(&t);
}

void set_mtime(const std::string& name, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(dos_directory_test, files_and_directories_are_searched_apart_sorted_by_bytes_without_hidden_names) {
  test_dir_write_file("beta.txt", "b");
  test_dir_write_file("Alpha", "a");
  test_dir_write_file("alpha", "a");
  test_dir_write_file("\xC4high", "x");  // a byte above 0x7F sorts after ASCII
  test_dir_write_file(".hidden", "h");
  ASSERT_EQ(mkdir("zdir", 0755), 0);
  ASSERT_EQ(mkdir("Adir.ext", 0755), 0);
  ASSERT_EQ(mkdir(".git", 0755), 0);
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  ASSERT_EQ(symlink("beta.txt", "link_to_file"), 0);
  ASSERT_EQ(symlink("zdir", "link_to_dir"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);

  // Links are sorted by what they point to, so link_to_file is listed here and link_to_dir below.
  // The pipe and the dangling link appear in neither list.
  EXPECT_EQ(names_of(dos_search_files),
            (std::vector<std::string>{"Alpha", "alpha", "beta.txt", "link_to_file", "\xC4high"}));
  EXPECT_EQ(names_of(dos_search_directories), (std::vector<std::string>{"Adir.ext", "link_to_dir", "zdir"}));
}

TEST_F(dos_directory_test, entries_carry_attribute_size_and_packed_local_modification_time) {
  test_dir_write_file("notes.txt", std::string(1234, 'n'));
  set_mtime("notes.txt", local_time(1991, 12, 31, 23, 5, 9));
  ASSERT_EQ(mkdir("sub", 0755), 0);
  set_mtime("sub", local_time(2024, 2, 29, 0, 0, 0));

  std::vector<dos_directory_entry> files;
  ASSERT_EQ(dos_directory_search(dos_search_files, files), 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].attribute, 0);
  EXPECT_EQ(files[0].size, 1234);
  // The date packs years since 1980, month and day: 1991 gives 11, so the value is 5632 + 384 + 31
  // = 6047.
  EXPECT_EQ(files[0].date, (11 << 9) | (12 << 5) | 31);
  // Seconds are stored in units of two, so 9 becomes 4 and the odd second is lost.
  EXPECT_EQ(files[0].time, (23 << 11) | (5 << 5) | 4);

  std::vector<dos_directory_entry> dirs;
  ASSERT_EQ(dos_directory_search(dos_search_directories, dirs), 0);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].attribute, dos_attribute_directory);
  EXPECT_EQ(dirs[0].date, (44 << 9) | (2 << 5) | 29);
  EXPECT_EQ(dirs[0].time, 0);
}

TEST_F(dos_directory_test, years_outside_the_packed_range_take_its_nearest_year) {
  uint16_t date = 0;
  uint16_t time = 0;
  dos_directory_pack_time(local_time(1975, 6, 15, 13, 30, 0), &date, &time);
  // 1975 lies before 1980 and becomes year 0. Only the year is clamped; month, day and time stay
  // as they were.
  EXPECT_EQ(date, (0 << 9) | (6 << 5) | 15);
  EXPECT_EQ(time, (13 << 11) | (30 << 5));
  dos_directory_pack_time(local_time(2150, 3, 2, 1, 2, 4), &date, &time);
  // The year field has seven bits, so 2150 is held at 127, which is 2107.
  EXPECT_EQ(date, (127 << 9) | (3 << 5) | 2);
  EXPECT_EQ(time, (1 << 11) | (2 << 5) | 2);
}

TEST_F(dos_directory_test, current_directory_is_the_absolute_path_and_change_follows_it) {
  EXPECT_EQ(current(), real_);
  ASSERT_EQ(mkdir("one.two", 0755), 0);
  ASSERT_EQ(dos_directory_change("one.two"), 0);
  EXPECT_EQ(current(), real_ + "/one.two");
  // A failed change must leave the current directory where it was.
  EXPECT_EQ(dos_directory_change("missing"), -1);
  EXPECT_EQ(current(), real_ + "/one.two");
  ASSERT_EQ(dos_directory_change(".."), 0);
  EXPECT_EQ(current(), real_);

  // Filled beforehand so that the check below can tell an emptied buffer from an untouched one.
  char tiny[4] = "xyz";
  EXPECT_EQ(dos_directory_current(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
}

TEST_F(dos_directory_test, root_is_slash_or_the_root_of_a_test_drive) {
  EXPECT_EQ(dos_directory_at_root(), 0);
  ASSERT_EQ(mkdir("d", 0755), 0);
  const std::string root = real_ + "/d";
  const char* roots[] = {root.c_str()};
  dos_directory_set_test_drives("D", roots, 1);
  ASSERT_EQ(dos_directory_change("d"), 0);
  EXPECT_EQ(dos_directory_at_root(), 1);
  ASSERT_EQ(dos_directory_change("/"), 0);
  // With a test drive mapped, "/" still counts as a root.
  EXPECT_EQ(dos_directory_at_root(), 1);
}

TEST_F(dos_directory_test, one_drive_without_the_hook) {
  EXPECT_EQ(dos_directory_current_drive(), 'C');
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letter == 'C') continue;
    EXPECT_EQ(dos_directory_select_drive(letter), -1) << letter;
  }
  // Letters are accepted in either case, and selecting the only drive succeeds without moving
  // anywhere.
  EXPECT_EQ(dos_directory_select_drive('c'), 0);
  EXPECT_EQ(dos_directory_select_drive('?'), -1);
  EXPECT_EQ(current(), real_);
}

TEST_F(dos_directory_test, test_drives_are_selected_and_each_keeps_its_own_directory) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(mkdir("d/deep", 0755), 0);
  ASSERT_EQ(mkdir("q", 0755), 0);
  ASSERT_EQ(mkdir("work", 0755), 0);
  const std::string d = real_ + "/d";
  const std::string q = real_ + "/q";
  const char* roots[] = {d.c_str(), q.c_str()};
  // Letters and roots pair up by position: D with the first root, q with the second. The
  // lower-case q is selected as Q further down.
  dos_directory_set_test_drives("Dq", roots, 2);
  // Moves C away from its starting directory, so that coming back to it later shows a remembered
  // place, not a default.
  ASSERT_EQ(dos_directory_change("work"), 0);

  EXPECT_EQ(dos_directory_current_drive(), 'C');
  ASSERT_EQ(dos_directory_select_drive('d'), 0);
  EXPECT_EQ(dos_directory_current_drive(), 'D');
  EXPECT_EQ(current(), d);
  ASSERT_EQ(dos_directory_change("deep"), 0);
  // Moving below a drive's root does not change which drive is current.
  EXPECT_EQ(dos_directory_current_drive(), 'D');

  ASSERT_EQ(dos_directory_select_drive('Q'), 0);
  EXPECT_EQ(current(), q);
  ASSERT_EQ(dos_directory_select_drive('C'), 0);
  EXPECT_EQ(current(), real_ + "/work");
  // D returns to deep, not to its root, although Q and C were selected in between.
  ASSERT_EQ(dos_directory_select_drive('D'), 0);
  EXPECT_EQ(current(), d + "/deep");

  EXPECT_EQ(dos_directory_select_drive('E'), -1);
  EXPECT_EQ(current(), d + "/deep");
}

TEST_F(dos_directory_test, a_test_drive_whose_directory_is_gone_cannot_be_selected) {
  ASSERT_EQ(mkdir("gone", 0755), 0);
  const std::string gone = real_ + "/gone";
  const char* roots[] = {gone.c_str()};
  dos_directory_set_test_drives("G", roots, 1);
  // The directory is removed after the mapping is made, so the failure has to show at selection,
  // with drive and directory both unchanged.
  ASSERT_EQ(rmdir("gone"), 0);
  EXPECT_EQ(dos_directory_select_drive('G'), -1);
  EXPECT_EQ(dos_directory_current_drive(), 'C');
  EXPECT_EQ(current(), real_);
}

}  // namespace
