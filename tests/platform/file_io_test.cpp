// The file services of this system.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/test_dir.h"

namespace {

// Checks the file record against real files: how open sorts names and modes, how the two renames
// refuse to lose a file, and how a descriptor is closed in the background. Calls go through
// file_io, a record whose entries can be replaced, while file_io_native gives the system's own
// functions; a test that swaps an entry has to call file_io_reset afterwards. Tests that make
// files enter a test directory first and leave it last, since they use bare relative names.
// Renames are judged by file identities as well as by contents.
TEST(file_io_open, tells_a_refused_name_from_a_missing_one_by_its_result) {
  EXPECT_EQ(file_io_native().open("/", file_read_only), file_open_refused);
  EXPECT_EQ(file_io_native().open("/dev/null", file_read_write), file_open_refused);
  EXPECT_EQ(file_io_native().open("/nonexistent-dir/none.mem", file_read_only), file_open_failed);
}

TEST(file_io_open, a_regular_file_is_left_open_for_blocking_io_in_every_mode) {
  test_dir dir = test_dir_enter();
  test_dir_write_file("plain", "x");
  for (int mode : {file_read_only, file_read_write, file_create, file_create_private, file_create_new}) {
    SCOPED_TRACE(mode);
    // file_create_new needs a name that nothing has, so it cannot share "plain", which exists
    // already; the private mode gets a fresh name too.
    const char* name = mode == file_create_private ? "private" : mode == file_create_new ? "new" : "plain";
    const int fd = file_io.open(name, mode);
    ASSERT_GE(fd, 0);
    const int flags = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, mode == file_read_only ? O_RDONLY : O_RDWR);
    file_io.close(fd);
  }
  test_dir_leave(&dir);
}

// The permission bits of `path`, or -1.
int mode_of(const char* path) {
  struct stat st;
  // lstat looks at a link itself, and the mask 07777 drops the file type bits, so a regular file
  // can be compared with plain 0644.
  return ::lstat(path, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(file_io_open, a_new_file_is_made_only_where_no_name_stands_with_the_usual_permissions) {
  test_dir dir = test_dir_enter();
  // The umask belongs to the whole process, so it is fixed here for a known result, 0666 less 022
  // giving 0644, and put back at the end.
  const mode_t mask = ::umask(022);
  test_dir_write_file("taken", "kept");
  ASSERT_EQ(::symlink("missing-target", "dangling"), 0);
  EXPECT_EQ(file_io.open("taken", file_create_new), file_open_failed);
  EXPECT_EQ(file_io.open("dangling", file_create_new), file_open_failed) << "a link is not followed to make its target";
  EXPECT_EQ(test_dir_read_file("taken"), "kept");
  bool exists = true;
  test_dir_read_file("missing-target", &exists);
  EXPECT_FALSE(exists);
  const int fd = file_io.open("fresh", file_create_new);
  ASSERT_GE(fd, 0);
  file_io.close(fd);
  EXPECT_EQ(mode_of("fresh"), 0644) << "rw-rw-rw- less the umask, as a created memo file always had";
  ::umask(mask);
  test_dir_leave(&dir);
}

file_identity identity_of(const char* path) {
  // The caller gets these zeros if the lookup fails; EXPECT is used because ASSERT cannot return
  // from a function with a value.
  file_identity id{0, 0};
  EXPECT_EQ(file_io.identify_name(path, &id), 0) << path;
  return id;
}

TEST(file_io_rename_no_replace, gives_the_name_only_while_nothing_has_it) {
  test_dir dir = test_dir_enter();
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::symlink("nowhere", "link"), 0);
  test_dir_write_file("other", "someone else's");
  struct taken_case {
    const char* name;
  } taken[] = {{"other"}, {"folder"}, {"link"}};
  for (const taken_case& c : taken) {
    SCOPED_TRACE(c.name);
    test_dir_write_file("new", "fresh");
    // "link" points nowhere, yet this lookup must succeed, so the identity is that of the link and
    // not of its target.
    const file_identity before = identity_of(c.name);
    EXPECT_EQ(file_io.rename_no_replace("new", c.name), file_rename_taken);
    const file_identity after = identity_of(c.name);
    EXPECT_EQ(after.inode, before.inode) << "the name still reaches what it reached";
    EXPECT_EQ(test_dir_read_file("new"), "fresh") << "the new file keeps its own name";
  }
  EXPECT_EQ(test_dir_read_file("other"), "someone else's");
  const file_identity fresh = identity_of("new");
  EXPECT_EQ(file_io.rename_no_replace("new", "free"), 0);
  EXPECT_EQ(identity_of("free").inode, fresh.inode);
  bool exists = true;
  test_dir_read_file("new", &exists);
  EXPECT_FALSE(exists) << "the first name is gone";
  EXPECT_EQ(file_io.rename_no_replace("gone", "free2"), -1);
  test_dir_leave(&dir);
}

TEST(file_io_rename_over, replaces_only_the_file_checked_while_it_is_no_longer_than_asked) {
  test_dir dir = test_dir_enter();
  struct over_case {
    const char* what;
    std::string target;          // bytes of the file under the name when it is identified
    std::string then;            // what the name holds at the rename: "" the same file, "grown", "other", "link", "gone"
    int result;
  } cases[] = {
      {"an empty file", "", "", 0},
      {"a file of the largest size", std::string(127, 'x'), "", 0},
      {"a file one byte over", std::string(128, 'x'), "", file_rename_taken},
      {"a file that grew after it was identified", "abc", "grown", file_rename_taken},
      {"another file put under the name", "abc", "other", file_rename_taken},
      {"a link put under the name", "abc", "link", file_rename_taken},
      {"a name that went", "abc", "gone", file_rename_taken},
  };
  for (const over_case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("target");
    ::unlink("aside");
    test_dir_write_file("target", c.target);
    test_dir_write_file("new", "fresh");
    // Taken before the name is tampered with, so rename_over has to notice whatever changes
    // between here and the call.
    const file_identity expected = identity_of("target");
    const std::string then = c.then;
    // 3 + 200 = 203 bytes, past the limit of 127.
    if (then == "grown") test_dir_write_file("target", c.target + std::string(200, 'y'));
    if (then == "other") {
      // Made while "target" still exists, so the two files cannot share an inode number.
      test_dir_write_file("aside", "other");
      ASSERT_EQ(::rename("aside", "target"), 0);
    }
    if (then == "link") {
      ASSERT_EQ(::rename("target", "aside"), 0);
      // The link leads to the very file identified, so a check that followed it would find a
      // match.
      ASSERT_EQ(::symlink("aside", "target"), 0);
    }
    if (then == "gone") {
      ASSERT_EQ(::unlink("target"), 0);
    }
    const std::string before = test_dir_read_file("target");
    const int r = file_io.rename_over("new", "target", &expected, 127);
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
      EXPECT_EQ(test_dir_read_file("target"), "fresh");
      bool exists = true;
      test_dir_read_file("new", &exists);
      EXPECT_FALSE(exists) << "nothing is left under the first name";
    } else {
      EXPECT_EQ(test_dir_read_file("target"), before) << "the name holds what it held";
      EXPECT_EQ(test_dir_read_file("new"), "fresh");
    }
    ::unlink("target");
    ::unlink("new");
  }
  test_dir_leave(&dir);
}

// Is `fd` still a descriptor of this process?
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int closed_by_test = -1;
int test_close(int fd) {
  closed_by_test = fd;
  return file_io_native().close(fd);
}

TEST(file_io_close_behind, closes_the_descriptor_of_a_file_whose_name_is_gone) {
  test_dir dir = test_dir_enter();
  test_dir_write_file("old.mem", std::string(1 << 20, 'x'));
  int fd = file_io.open("old.mem", file_read_write);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the nameless file alive, so its space is freed only when the close
  // comes.
  ASSERT_EQ(::unlink("old.mem"), 0);
  file_io_close_behind(fd);
  // Closed on a thread of its own: wait for it, as long as need be.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (is_open(fd) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(is_open(fd));
  test_dir_leave(&dir);
}

TEST(file_io_close_behind, a_tests_close_is_called_at_once) {
  test_dir dir = test_dir_enter();
  test_dir_write_file("old.mem", "x");
  int fd = file_io.open("old.mem", file_read_write);
  ASSERT_GE(fd, 0);
  // Swapped after the open, so a failed ASSERT above cannot leave the replacement in the record.
  file_io.close = test_close;
  closed_by_test = -1;
  file_io_close_behind(fd);
  // Checked with no waiting, unlike the test above: a replaced close has to have run before
  // file_io_close_behind returns.
  EXPECT_EQ(closed_by_test, fd);
  EXPECT_FALSE(is_open(fd));
  file_io_reset();
  test_dir_leave(&dir);
}

}  // namespace
