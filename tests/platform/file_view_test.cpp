// A mapped view of a file: copies give the file's bytes, a file cut short
// under the view ends a copy with false instead of killing the program, and
// the view is made through the file record and keeps out of the way of
// other SIGBUS handlers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/file_view.h"
#include "support/file_faults.h"
#include "support/test_dir.h"

namespace {

// 5 pages and a half of bytes that differ from page to page and within one.
std::string file_bytes() {
  std::string bytes(5 * 4096 + 2048, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) % 251);
  return bytes;
}

struct file_view_test : testing::Test {
  test_dir dir;
  int fd = -1;
  std::string bytes = file_bytes();
  void SetUp() override {
    file_io_reset();
    dir = test_dir_enter();
    test_dir_write_file("viewed", bytes);
    fd = file_io.open("viewed", file_read_write);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    file_io.close(fd);
    file_io_reset();
    test_dir_leave(&dir);
  }
};

TEST_F(file_view_test, copies_give_the_files_bytes_and_refuse_what_lies_outside_the_view) {
  file_view view;
  ASSERT_TRUE(file_view_open(&view, fd, static_cast<int64_t>(bytes.size())));
  const int64_t size = static_cast<int64_t>(bytes.size());
  struct row {
    int64_t offset;
    long count;
    bool inside;
  };
  const row rows[] = {
      {0, 128, true},            // the start
      {2176, 2048, true},        // a block across a page boundary
      {4096 * 3, 4096, true},    // a whole page
      {size - 1, 1, true},       // the last byte
      {0, static_cast<long>(size), true},
      {size, 0, true},           // nothing, at the very end
      {size - 10, 11, false},    // one byte past the end
      {size, 1, false},
      {-1, 4, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
    std::string out(static_cast<size_t>(r.count), '?');
    const bool copied = file_view_copy(&view, r.offset, out.data(), r.count);
    EXPECT_EQ(copied, r.inside);
    if (copied) {
      EXPECT_TRUE(out == bytes.substr(static_cast<size_t>(r.offset), static_cast<size_t>(r.count)));
    }
  }
  file_view_close(&view);
  EXPECT_EQ(view.bytes, nullptr);
}

TEST_F(file_view_test, a_view_asked_past_the_end_of_the_file_ends_with_the_file) {
  file_view view;
  ASSERT_TRUE(file_view_open(&view, fd, 1 << 20));
  EXPECT_EQ(view.length, static_cast<int64_t>(bytes.size()));
  char byte = 0;
  EXPECT_FALSE(file_view_copy(&view, static_cast<int64_t>(bytes.size()), &byte, 1));
  file_view_close(&view);

  int empty = file_io.open("empty", file_create);
  ASSERT_GE(empty, 0);
  EXPECT_FALSE(file_view_open(&view, empty, 4096)) << "nothing to view";
  EXPECT_EQ(view.bytes, nullptr);
  file_io.close(empty);
  // A length read from a damaged header.
  EXPECT_FALSE(file_view_open(&view, fd, -2048));
  EXPECT_EQ(view.bytes, nullptr);
}

TEST_F(file_view_test, a_file_cut_short_under_the_view_ends_each_copy_past_its_end_with_false) {
  file_view view;
  ASSERT_TRUE(file_view_open(&view, fd, static_cast<int64_t>(bytes.size())));
  // Another program cuts the file to two pages: the pages after them are
  // gone, and touching them raises SIGBUS.
  ASSERT_EQ(::truncate("viewed", 2 * 4096), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    char out[2048];
    EXPECT_FALSE(file_view_copy(&view, 3 * 4096 + 100, out, sizeof out)) << "a page past the new end";
    EXPECT_FALSE(file_view_copy(&view, 2 * 4096 - 1000, out, sizeof out)) << "a copy running past the new end";
    ASSERT_TRUE(file_view_copy(&view, 4096 - 24, out, sizeof out)) << "the bytes still in the file";
    EXPECT_EQ(std::memcmp(out, bytes.data() + 4096 - 24, sizeof out), 0);
  }
  file_view_close(&view);
}

// Views made and let go through the record, counted.
int maps = 0;
int unmaps = 0;
const void* mapped_at = nullptr;
int64_t mapped_length = 0;
bool unmapped_as_mapped = false;
const void* counting_map(int fd, int64_t length) {
  ++maps;
  mapped_at = file_io_native().map(fd, length);
  mapped_length = length;
  return mapped_at;
}
int counting_unmap(const void* address, int64_t length) {
  ++unmaps;
  unmapped_as_mapped = address == mapped_at && length == mapped_length;
  return file_io_native().unmap(address, length);
}

TEST_F(file_view_test, the_view_is_made_and_let_go_through_the_records_map_and_unmap) {
  file_faults_scope faults;
  maps = unmaps = 0;
  file_io.map = counting_map;
  file_io.unmap = counting_unmap;
  // A test's read or seek has nothing to do with the view.
  file_io.read = [](int f, void* b, long c) { return file_io_native().read(f, b, c); };
  file_io.seek = [](int f, int64_t o) { return file_io_native().seek(f, o); };
  file_view view;
  ASSERT_TRUE(file_view_open(&view, fd, 1 << 20));
  EXPECT_EQ(maps, 1);
  EXPECT_EQ(mapped_length, static_cast<int64_t>(bytes.size())) << "asked for the file's size, not more";
  EXPECT_EQ(static_cast<const void*>(view.bytes), mapped_at);
  char out[100];
  ASSERT_TRUE(file_view_copy(&view, 3000, out, sizeof out));
  EXPECT_EQ(std::memcmp(out, bytes.data() + 3000, sizeof out), 0);
  file_view second;
  EXPECT_FALSE(file_view_open(&second, fd, 4096)) << "one view at a time";
  EXPECT_EQ(maps, 1) << "the second is not even asked for";
  file_view_close(&view);
  EXPECT_EQ(unmaps, 1);
  EXPECT_TRUE(unmapped_as_mapped);
  ASSERT_TRUE(file_view_open(&second, fd, 4096)) << "and another once it is closed";
  file_view_close(&second);
  EXPECT_EQ(unmaps, 2);

  // A refused view: no view, and the SIGBUS handler is left alone.
  struct sigaction before;
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  file_faults_refuse_views();
  EXPECT_FALSE(file_view_open(&view, fd, 4096));
  EXPECT_EQ(view.bytes, nullptr);
  struct sigaction after;
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  file_view_close(&view);
  EXPECT_EQ(unmaps, 2) << "nothing to let go";
}

// The tests' view that comes up short: its bytes from the cut on are gone,
// whatever page the cut falls in.
TEST_F(file_view_test, a_view_cut_by_a_test_fails_each_copy_that_reaches_the_cut) {
  for (const int64_t cut : {int64_t{5000}, int64_t{2 * 4096}, int64_t{128 + 3 * 2048}}) {
    SCOPED_TRACE(cut);
    file_faults_scope faults;
    file_faults_cut_views_at(cut);
    file_view view;
    ASSERT_TRUE(file_view_open(&view, fd, static_cast<int64_t>(bytes.size())));
    EXPECT_EQ(view.length, static_cast<int64_t>(bytes.size()));
    char out[2048];
    ASSERT_TRUE(file_view_copy(&view, cut - 2048, out, sizeof out)) << "the bytes before the cut";
    EXPECT_EQ(std::memcmp(out, bytes.data() + cut - 2048, sizeof out), 0);
    EXPECT_FALSE(file_view_copy(&view, cut - 1000, out, sizeof out)) << "a copy across the cut";
    EXPECT_FALSE(file_view_copy(&view, cut, out, 1)) << "the first byte gone";
    EXPECT_FALSE(file_view_copy(&view, static_cast<int64_t>(bytes.size()) - 10, out, 10)) << "the end";
    file_view_close(&view);
  }
}

int other_sigbus;
void count_sigbus(int, siginfo_t*, void*) { ++other_sigbus; }

TEST_F(file_view_test, a_sigbus_that_is_not_the_views_reaches_the_handler_from_before) {
  struct sigaction mine;
  std::memset(&mine, 0, sizeof mine);
  mine.sa_sigaction = count_sigbus;
  mine.sa_flags = SA_SIGINFO;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved;
  ASSERT_EQ(::sigaction(SIGBUS, &mine, &saved), 0);
  other_sigbus = 0;
  file_view view;
  ASSERT_TRUE(file_view_open(&view, fd, static_cast<int64_t>(bytes.size())));
  ::raise(SIGBUS);
  EXPECT_EQ(other_sigbus, 1);
  file_view_close(&view);
  struct sigaction now;
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &now), 0);
  EXPECT_EQ(now.sa_sigaction, count_sigbus) << "the handler from before is back";
  ::sigaction(SIGBUS, &saved, nullptr);
}

// A handler from before that ends the program by raising the signal again
// once it has done its work, as the terminal's does (SA_RESETHAND): it runs
// once, and the program ends by SIGBUS.
int told_pipe = -1;
void tell_and_end(int signal) {
  const char byte = 'x';
  ssize_t ignored = ::write(told_pipe, &byte, 1);
  (void)ignored;
  ::raise(signal);
}

TEST_F(file_view_test, a_handler_from_before_that_raises_again_ends_the_program_once) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    told_pipe = ends[1];
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = tell_and_end;
    handler.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGBUS, &handler, nullptr);
    file_view view;
    if (!file_view_open(&view, fd, 4096)) ::_exit(2);
    ::raise(SIGBUS);
    ::_exit(3);   // not reached: the handler ends the program
  }
  ::close(ends[1]);
  std::string told;
  char byte;
  while (::read(ends[0], &byte, 1) == 1) told.push_back(byte);
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << "status " << status;
  EXPECT_EQ(told, "x") << "the handler from before ran once";
}

// A fault outside the view (another mapping of a file cut short) is not
// the view's to end: the program ends by SIGBUS, whether SIGBUS was left to
// its default or ignored before (a fault cannot be ignored), and never
// comes back to the fault over and over.
TEST_F(file_view_test, a_fault_outside_the_view_ends_the_program_by_sigbus) {
  test_dir_write_file("other", std::string(3 * 4096, 'o'));
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGBUS ignored before" : "SIGBUS left to its default");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(10);   // a fault met over and over ends by SIGALRM instead
      ::signal(SIGBUS, ignored ? SIG_IGN : SIG_DFL);
      file_view view;
      if (!file_view_open(&view, fd, 4096)) ::_exit(2);
      const int other = ::open("other", O_RDONLY);
      void* mapped = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, other, 0);
      if (mapped == MAP_FAILED || ::truncate("other", 4096) != 0) ::_exit(3);
      volatile const char* past = static_cast<const char*>(mapped) + 2 * 4096;
      const char byte = *past;   // the fault
      ::_exit(byte == 'o' ? 4 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << "status " << status;
  }
}

}  // namespace
