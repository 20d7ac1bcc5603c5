// Positioned reads and writes: one pread or pwrite with this system's own
// services, a seek and a read or write through the file record once a test
// has replaced a member.
#include <gtest/gtest.h>

#include <string>

#include "platform/file_io.h"
#include "support/test_dir.h"

namespace {

int seeks;
int64_t (*real_seek)(int, int64_t);
int64_t counting_seek(int fd, int64_t offset) {
  ++seeks;
  return real_seek(fd, offset);
}

// Reads come back one byte short.
long (*real_read)(int, void*, long);
long short_read(int fd, void* buffer, long count) { return real_read(fd, buffer, count > 0 ? count - 1 : 0); }

long (*real_write)(int, const void*, long);
long short_write(int fd, const void* buffer, long count) { return real_write(fd, buffer, count > 0 ? count - 1 : 0); }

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

// What a test puts into the record reaches the positioned calls too.
TEST_F(positioned, goes_through_the_records_members_once_one_is_replaced) {
  struct replaced_case {
    const char* name;
    bool seek;
    bool read;
    bool write;
    long read_back;    // bytes file_io_pread(4 bytes) gives
    long written;      // bytes file_io_pwrite(4 bytes) gives
    int seeks_made;    // by the two calls
  };
  const replaced_case cases[] = {
      {"seek counted", true, false, false, 4, 4, 2},
      {"read short", false, true, false, 3, 4, 0},
      {"write short", false, false, true, 4, 3, 0},
  };
  for (const replaced_case& c : cases) {
    SCOPED_TRACE(c.name);
    file_io_reset();
    seeks = 0;
    real_seek = file_io.seek;
    real_read = file_io.read;
    real_write = file_io.write;
    if (c.seek) file_io.seek = counting_seek;
    if (c.read) file_io.read = short_read;
    if (c.write) file_io.write = short_write;
    char got[4] = {};
    EXPECT_EQ(c.read_back, file_io_pread(fd, 4, got, 4));
    EXPECT_EQ('4', got[0]);
    EXPECT_EQ(c.written, file_io_pwrite(fd, 0, "wxyz", 4));
    EXPECT_EQ(c.seeks_made, seeks);
  }
}

}  // namespace
