// The file services of this system.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "support/test_dir.h"

namespace {

// Exercises the file_io record and its native services on real paths. The first test calls the
// native open directly, while the others open through the record in a test directory that each one
// enters first and leaves last. Both close-behind tests judge the outcome with is_open, which asks
// the kernel about the descriptor number. The last test swaps file_io.close for test_close, so it
// must call file_io_reset before it ends or the replacement would stay in the shared record.
TEST(file_io_open, tells_a_refused_name_from_a_missing_one_by_its_result) {
  EXPECT_EQ(file_io_native().open("/", file_read_only), file_open_refused);
  EXPECT_EQ(file_io_native().open("/dev/null", file_read_write), file_open_refused);
  EXPECT_EQ(file_io_native().open("/nonexistent-dir/none.mem", file_read_only), file_open_failed);
}

TEST(file_io_open, a_regular_file_is_left_open_for_blocking_io_in_every_mode) {
  test_dir dir = test_dir_enter();
  test_dir_write_file("plain", "x");
  for (int mode : {file_read_only, file_read_write, file_create, file_create_private}) {
    SCOPED_TRACE(mode);
    // The private mode gets a name that does not exist yet; the other three modes open the file
    // written above.
    const char* name = mode == file_create_private ? "private" : "plain";
    const int fd = file_io.open(name, mode);
    ASSERT_GE(fd, 0);
    const int flags = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // O_ACCMODE masks off the other status flags; both create modes are expected to give read and
    // write access.
    EXPECT_EQ(flags & O_ACCMODE, mode == file_read_only ? O_RDONLY : O_RDWR);
    file_io.close(fd);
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
  // Unlinking takes only the name away: the open descriptor keeps the data alive until it is
  // closed.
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
  file_io.close = test_close;
  closed_by_test = -1;
  file_io_close_behind(fd);
  // There is no waiting loop here, because the replaced close must have run before
  // file_io_close_behind returns.
  EXPECT_EQ(closed_by_test, fd);
  EXPECT_FALSE(is_open(fd));
  file_io_reset();
  test_dir_leave(&dir);
}

}  // namespace
