// The " Open MemoFile " flow: new files, files that are not memo files,
// short headers, names that are not regular files, long names and locks.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "ops/memo_open_flow.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/ops_fixture.h"

namespace {

const char* const not_memo = "This file is not QJ7 memo file !";
const char* const new_file = "Do you want to open this file ? (Y/N)";
const char* const disk_error = "Disk read error.";
const char* const cannot_open = "File can not open.";

class memo_open_flow_test : public ops_fixture {
 protected:
  void SetUp() override {
    ops_fixture::SetUp();
    // A guard: a test that blocks on a name ends here instead of hanging.
    alarm(60);
    memo_fixture_open_new("prev.mem");
    ASSERT_NE(memo_fixture_add("KEPT", "", {"line"}), -1);
    previous_fd_ = memo.fd;
    previous_list_ = memo.directory_list;
  }
  void TearDown() override {
    alarm(0);
    ops_fixture::TearDown();
  }

  // The previous file is still the open memo file, whole.
  void expect_previous_open() {
    EXPECT_EQ(memo.fd, previous_fd_);
    EXPECT_STREQ(memo.path, "prev.mem");
    EXPECT_EQ(memo_record_count(), 1);
    uint8_t header[128];
    EXPECT_EQ(file_io_pread(memo.fd, 0, header, 128), 128) << "its handle still works";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "QJ7x");
  }

  int previous_fd_ = -1;
  int16_t previous_list_ = -1;
};

// Another open of `path` cannot take the lock (-1) or can (0).
int try_lock_elsewhere(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -2;
  int r = ::flock(fd, LOCK_EX | LOCK_NB);
  ::close(fd);
  return r;
}

TEST_F(memo_open_flow_test, a_missing_file_answered_no_changes_nothing) {
  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("new.mem"); }, {"\"n\""});
  EXPECT_EQ(boxes, std::vector<std::string>{new_file});
  EXPECT_FALSE(file_io.kind("new.mem") == file_kind_regular);
  expect_previous_open();
}

TEST_F(memo_open_flow_test, a_missing_file_answered_yes_is_created_and_opened) {
  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("new.mem"); }, {"\"Y\""});
  EXPECT_EQ(boxes, std::vector<std::string>{new_file});
  EXPECT_EQ(memo_fixture_file_bytes("new.mem"), memo_fixture_header(128, -1, -1));
  EXPECT_NE(memo.fd, -1);
  EXPECT_STREQ(memo.path, "new.mem");
  EXPECT_EQ(memo.directory_list, -1);
  EXPECT_EQ(memo_space_in_use(), 0);
  EXPECT_EQ(memo_record_count(), -1);
  EXPECT_EQ(try_lock_elsewhere("prev.mem"), 0) << "the previous file is closed and its lock released";
  EXPECT_EQ(try_lock_elsewhere("new.mem"), -1) << "the new file is held";
}

TEST_F(memo_open_flow_test, files_that_are_not_memo_files_show_box_14_and_keep_the_previous_file) {
  const std::string contents[] = {"", "Q", "QJ7", "QJ7y" + std::string(300, 'x'), "hello, world"};
  for (const std::string& c : contents) {
    SCOPED_TRACE(c.size());
    test_dir_write_file("other.mem", c);
    auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("other.mem"); }, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{not_memo});
    expect_previous_open();
    EXPECT_EQ(memo_fixture_file_bytes("other.mem"), c) << "left as it was";
  }
}

TEST_F(memo_open_flow_test, a_tagged_file_shorter_than_a_header_shows_box_34_and_leaves_no_file_open) {
  for (size_t size : {4u, 5u, 127u}) {
    SCOPED_TRACE(size);
    memo_fixture_clear_state();
    memo_fixture_open_new("prev.mem");
    int16_t list_before = memo.directory_list;
    test_dir_write_file("short.mem", "QJ7x" + std::string(size - 4, '\x01'));
    auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("short.mem"); }, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
    EXPECT_EQ(memo.fd, -1);
    EXPECT_STREQ(memo.path, "prev.mem") << "still the previous file's path";
    EXPECT_EQ(memo.directory_list, list_before);
    EXPECT_EQ(try_lock_elsewhere("short.mem"), 0) << "the short file was closed again";
  }
}

TEST_F(memo_open_flow_test, a_directory_and_a_fifo_are_refused_as_not_memo_files_without_blocking) {
  ASSERT_EQ(::mkdir("folder.mem", 0755), 0);
  ASSERT_EQ(::mkfifo("pipe.mem", 0644), 0);
  for (const char* name : {"folder.mem", "pipe.mem"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(memo_check_tag(name), 0);
    EXPECT_EQ(file_can_be_opened(name), -1);
    static const char* current;
    current = name;
    auto boxes = ops_fixture_run_boxes([] { memo_open_or_create(current); }, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{not_memo});
    expect_previous_open();
    int result = 0;
    boxes = ops_fixture_run_boxes([&] { result = memo_fixture_value(memo_open(current)); }, {"Esc"});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(boxes, std::vector<std::string>{not_memo});
    expect_previous_open();
  }
  EXPECT_EQ(memo_check_tag("missing.mem"), -1);
  EXPECT_EQ(memo_check_tag("prev.mem"), 1);
  EXPECT_EQ(file_can_be_opened("prev.mem"), 0);
}

TEST_F(memo_open_flow_test, a_name_of_100_bytes_is_kept_whole_and_a_longer_one_is_refused) {
  std::string name = std::string(96, 'n') + ".mem";
  ASSERT_EQ(name.size(), 100u);
  ASSERT_EQ(memo_fixture_value(memo_create(name.c_str())), 0);
  memo_open_or_create(name.c_str());
  EXPECT_STREQ(memo.path, name.c_str());
  int fd = memo.fd;
  std::string longer = "x" + name;
  auto boxes = ops_fixture_run_boxes([&] { memo_open_or_create(longer.c_str()); }, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  EXPECT_EQ(memo.fd, fd);
  EXPECT_STREQ(memo.path, name.c_str());
}

// Opening for reading is refused as for a file without read permission
// (the superuser would be let in by the real permissions).
int open_without_read_permission(const char* path, int mode) {
  if (std::string(path) == "locked.txt" && (mode == file_read_only || mode == file_read_write)) {
    errno = EACCES;
    return -1;
  }
  return file_io_native().open(path, mode);
}

TEST_F(memo_open_flow_test, a_file_that_exists_but_cannot_be_read_is_not_emptied) {
  test_dir_write_file("locked.txt", "precious");
  file_io.open = open_without_read_permission;
  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("locked.txt"); }, {"Esc"});
  file_io_reset();
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  EXPECT_EQ(memo_fixture_file_bytes("locked.txt"), "precious");
  expect_previous_open();
}

// The notice is on the screen while the file is read.
std::string row_during_reads;
long read_watching_screen(int fd, void* buffer, long count, int64_t offset) {
  // The tag check before the notice reads 4 bytes; the open reads the
  // header and the directory blocks.
  if (count >= 128 && row_during_reads.empty()) row_during_reads = headless_text_at(21, 30, 20);
  return file_io_native().pread(fd, buffer, count, offset);
}

TEST_F(memo_open_flow_test, working_stands_while_the_directory_loads_and_the_screen_comes_back) {
  ASSERT_EQ(memo_fixture_value(memo_create("other.mem")), 0);
  std::string before = headless_screen();
  row_during_reads.clear();
  {
    file_faults_scope faults;
    file_io.pread = read_watching_screen;
    memo_open_or_create("prev.mem");
  }
  EXPECT_NE(row_during_reads.find("Working !"), std::string::npos) << row_during_reads;
  EXPECT_EQ(headless_screen(), before);
  EXPECT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), 1);
}

TEST_F(memo_open_flow_test, opening_the_file_that_is_open_now_is_not_stopped_by_its_own_lock) {
  memo_open_or_create("prev.mem");
  EXPECT_NE(memo.fd, -1);
  EXPECT_STREQ(memo.path, "prev.mem");
  EXPECT_EQ(memo_record_count(), 1);
  EXPECT_EQ(try_lock_elsewhere("prev.mem"), -1);
}

TEST_F(memo_open_flow_test, a_file_held_by_a_second_copy_is_refused_and_the_previous_file_stays_open) {
  ASSERT_EQ(memo_fixture_value(memo_create("other.mem")), 0);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The second copy: opens the file as the program does and holds it.
    ::close(ready[0]);
    ::close(release[1]);
    // A copy of its own: nothing shared with this process's open file.
    ::close(memo.fd);
    memo.fd = -1;
    char ok = memo_fixture_value(memo_open("other.mem")) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("other.mem"); }, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  expect_previous_open();
  EXPECT_EQ(try_lock_elsewhere("prev.mem"), -1) << "and is still held";
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  // Once the other copy has ended, the file opens.
  memo_open_or_create("other.mem");
  EXPECT_STREQ(memo.path, "other.mem");
  EXPECT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), -1);
}

// A fresh memo file state without the previous file of memo_open_flow_test.
using memo_open_moved_directory_test = ops_fixture;

// The file picker changes the current directory, so the previous file's
// relative name may now name another file.  Refusing a file that another
// copy holds must keep the previous file open as it is: not close it and
// take up whatever its name names now.
TEST_F(memo_open_moved_directory_test, a_file_held_elsewhere_keeps_the_previous_file_open_after_the_directory_moved) {
  memo_fixture_open_new("prev.mem");
  ASSERT_NE(memo_fixture_add("KEPT", "", {"line"}), -1);
  const int previous_fd = memo.fd;
  const int64_t previous_size = file_io.length(previous_fd);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::chdir("sub"), 0);
  ASSERT_EQ(memo_fixture_value(memo_create("prev.mem")), 0);    // another memo file of the same name
  ASSERT_EQ(memo_fixture_value(memo_create("other.mem")), 0);
  int holder = ::open("other.mem", O_RDONLY);   // the other copy's hold
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("other.mem"); }, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  EXPECT_EQ(memo.fd, previous_fd);
  EXPECT_EQ(memo_record_count(), 1);
  EXPECT_EQ(file_io.length(memo.fd), previous_size) << "still the first file";
  EXPECT_EQ(try_lock_elsewhere("../prev.mem"), -1) << "and still held";
  EXPECT_EQ(try_lock_elsewhere("prev.mem"), 0) << "the other file of that name is not taken up";
  ::close(holder);
  ASSERT_EQ(::chdir(".."), 0);
}

TEST_F(memo_open_flow_test, a_file_that_cannot_be_created_shows_box_33) {
  auto boxes = ops_fixture_run_boxes([] { memo_open_or_create("no/such/dir.mem"); }, {"\"y\"", "Esc"});
  EXPECT_EQ(boxes, (std::vector<std::string>{new_file, cannot_open}));
  expect_previous_open();
}

// Another copy of the program makes the new file while this one writes
// its own: at the moment of the rename, the name is taken.
std::string their_file;
int rename_after_another_copy(const char* from, const char* to) {
  test_dir_write_file(to, their_file);
  return file_io_native().rename_no_replace(from, to);
}

TEST_F(memo_open_flow_test, a_file_another_copy_made_meanwhile_is_opened_as_it_is_and_not_emptied) {
  their_file = memo_fixture_file_bytes("prev.mem");   // one record, KEPT
  std::vector<std::string> boxes;
  {
    file_faults_scope faults;
    file_io.rename_no_replace = rename_after_another_copy;
    boxes = ops_fixture_run_boxes([] { memo_open_or_create("new.mem"); }, {"\"Y\""});
  }
  EXPECT_EQ(boxes, std::vector<std::string>{new_file});
  EXPECT_STREQ(memo.path, "new.mem");
  EXPECT_EQ(memo_record_count(), 1) << "the other copy's record is there";
  EXPECT_EQ(memo_fixture_file_bytes("new.mem"), their_file);
  EXPECT_EQ(test_dir_listing("."), "new.mem prev.mem") << "no temporary file is left";
}

// The header of a new file cannot be written: box 34 and the file is removed.
long failing_write(int, const void*, long, int64_t) { return -1; }

TEST_F(memo_open_flow_test, a_new_header_that_cannot_be_written_removes_the_file) {
  std::vector<std::string> boxes;
  {
    file_faults_scope faults;
    file_io.pwrite = failing_write;
    boxes = ops_fixture_run_boxes([] { memo_open_or_create("new.mem"); }, {"\"y\"", "Esc"});
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{new_file, disk_error}));
  EXPECT_EQ(file_io.kind("new.mem"), file_kind_missing);
  expect_previous_open();
}

}  // namespace

namespace {

TEST_F(memo_open_flow_test, memo_open_of_an_untagged_file_shows_box_14_and_leaves_no_file_open) {
  test_dir_write_file("plain.txt", std::string(200, 'p'));
  int result = 0;
  auto boxes = ops_fixture_run_boxes([&] { result = memo_fixture_value(memo_open("plain.txt")); }, {"Esc"});
  EXPECT_EQ(result, -1);
  EXPECT_EQ(boxes, std::vector<std::string>{not_memo});
  EXPECT_EQ(memo.fd, -1);
  EXPECT_STREQ(memo.path, "prev.mem");
  EXPECT_EQ(try_lock_elsewhere("plain.txt"), 0);
  EXPECT_EQ(try_lock_elsewhere("prev.mem"), 0);
}

}  // namespace
