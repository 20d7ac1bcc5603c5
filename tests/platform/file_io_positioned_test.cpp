// Positioned reads and writes: whole transfers made of the file record's
// pread and pwrite members, which leave the file's offset alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "support/test_dir.h"

namespace {

int seeks;
int64_t counting_seek(int fd, int64_t offset) {
  ++seeks;
  return file_io_native().seek(fd, offset);
}

// Positioned calls that move at most `step` bytes each; the call numbered
// `fail_call` (from 1) fails instead, with `fail_errno` (0: errno left as
// it stands, EINTR as it was before the call).
long step = 0;
int calls = 0;
int fail_call = 0;
int fail_errno = 0;
bool pass_on(long* count) {
  ++calls;
  if (calls == fail_call) {
    if (fail_errno != 0) errno = fail_errno;
    return false;
  }
  if (step > 0 && *count > step) *count = step;
  return true;
}
long stepping_pread(int fd, void* buffer, long count, int64_t offset) {
  if (!pass_on(&count)) return -1;
  return file_io_native().pread(fd, buffer, count, offset);
}
long stepping_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  if (!pass_on(&count)) return -1;
  return file_io_native().pwrite(fd, buffer, count, offset);
}

struct positioned : testing::Test {
  test_dir dir;
  int fd = -1;
  void SetUp() override {
    file_io_reset();
    dir = test_dir_enter();
    test_dir_write_file("pages", "0123456789abcdefghij");
    fd = file_io.open("pages", file_read_write);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    file_io.close(fd);
    file_io_reset();
    test_dir_leave(&dir);
  }
};

TEST_F(positioned, moves_bytes_at_the_offset_and_leaves_the_file_offset_alone) {
  ASSERT_EQ(3, file_io.seek(fd, 3));
  char got[5] = {};
  EXPECT_EQ(4, file_io_pread(fd, 10, got, 4));
  EXPECT_EQ(std::string("abcd"), std::string(got, 4));
  EXPECT_EQ(2, file_io_pwrite(fd, 18, "XY", 2));
  EXPECT_EQ(2, file_io_pwrite(fd, 22, "ZZ", 2));  // past the end: the gap reads as zeros
  // A read past the end comes back short.
  EXPECT_EQ(2, file_io_pread(fd, 22, got, 4));
  // The plain read goes on from offset 3.
  EXPECT_EQ(2, file_io.read(fd, got, 2));
  EXPECT_EQ(std::string("34"), std::string(got, 2));
  file_io.close(fd);
  fd = -1;
  EXPECT_EQ(std::string("0123456789abcdefghXY\0\0ZZ", 24), test_dir_read_file("pages"));
}

// file_io_pread and file_io_pwrite are whole transfers over the record's
// own pread and pwrite: a short call goes on from where it stopped, an
// interrupted one is tried again, a failure gives the bytes moved before
// it (or -1), the end of the file ends a read.  The record's seek, read and
// write take no part.
TEST_F(positioned, whole_transfers_are_made_of_the_records_pread_and_pwrite) {
  struct transfer_case {
    const char* name;
    long step;          // bytes a call moves at most (0: all it is asked)
    int fail_call;      // the call that fails (0: none)
    int fail_errno;
    long count;         // bytes asked, at offset 4
    long moved;         // bytes the whole transfer gives
    int calls_made;
  };
  const transfer_case cases[] = {
      {"one call", 0, 0, 0, 6, 6, 1},
      {"short calls go on", 1, 0, 0, 6, 6, 6},
      {"an interrupted call is tried again", 4, 1, EINTR, 6, 6, 3},
      {"a failure after some bytes gives them", 2, 2, EIO, 6, 2, 2},
      {"a failure at once", 0, 1, EIO, 6, -1, 1},
      {"a failure that sets no errno is not taken for EINTR", 0, 1, 0, 6, -1, 1},
  };
  for (const bool writing : {false, true}) {
    for (const transfer_case& c : cases) {
      SCOPED_TRACE(std::string(writing ? "pwrite: " : "pread: ") + c.name);
      file_io_reset();
      ASSERT_EQ(20, file_io_pwrite(fd, 0, "0123456789abcdefghij", 20));
      step = c.step;
      calls = 0;
      fail_call = c.fail_call;
      fail_errno = c.fail_errno;
      seeks = 0;
      file_io.seek = counting_seek;
      file_io.read = [](int, void*, long) -> long { return -1; };
      file_io.write = [](int, const void*, long) -> long { return -1; };
      file_io.pread = stepping_pread;
      file_io.pwrite = stepping_pwrite;
      // An EINTR left from before must not make a failing call loop.
      errno = EINTR;
      char got[8] = {};
      if (writing) {
        EXPECT_EQ(c.moved, file_io_pwrite(fd, 4, "ABCDEF", c.count));
      } else {
        EXPECT_EQ(c.moved, file_io_pread(fd, 4, got, c.count));
      }
      EXPECT_EQ(c.calls_made, calls);
      EXPECT_EQ(0, seeks);
      file_io_reset();
      const std::string expected_bytes = c.moved > 0 ? std::string(writing ? "ABCDEF" : "456789", static_cast<size_t>(c.moved)) : "";
      if (writing) {
        char now[8] = {};
        ASSERT_EQ(6, file_io_pread(fd, 4, now, 6));
        EXPECT_EQ(expected_bytes + std::string("456789").substr(expected_bytes.size()), std::string(now, 6));
      } else {
        EXPECT_EQ(expected_bytes, std::string(got, static_cast<size_t>(c.moved > 0 ? c.moved : 0)));
      }
    }
  }
  // The end of the file ends a read: the calls give 0 there.
  step = 3;
  calls = 0;
  fail_call = 0;
  file_io.pread = stepping_pread;
  char tail[8] = {};
  EXPECT_EQ(4, file_io_pread(fd, 16, tail, 8));
  EXPECT_EQ(std::string("ghij"), std::string(tail, 4));
  EXPECT_EQ(3, calls) << "3 bytes, 1 byte, then the end";
}

}  // namespace
