// Lines that carry zero bytes, a deletion whose free-chain step fails, and a
// file held by another copy after the current directory has moved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "support/memo_fixture.h"
#include "platform/file_io.h"
#include "store/list_store.h"

namespace {

using memo_edge_test = memo_fixture;

const char* const disk_error = "Disk read error.";
const char* const cannot_open = "File can not open.";

std::string block_at(const std::string& bytes, int32_t position) { return bytes.substr(position, 2048); }

std::string content_block(int32_t link, const std::string& packed_lines) {
  std::string b = memo_fixture_le32(link) + packed_lines;
  b.resize(2048, '\x1A');
  return b;
}

// A line list entry holds every byte of the line up to the terminator it is
// stored with, zero bytes inside included: all of them go into the block,
// and the room they take decides where the block ends.
TEST_F(memo_edge_test, a_line_holding_a_zero_byte_is_stored_with_all_its_bytes) {
  memo_fixture_open_new("z.mem");
  const std::string with_zero("ab\0cd", 5);
  int16_t lines = memo_fixture_make_lines({with_zero, "next"});
  int32_t last = 0;
  ASSERT_EQ(memo_write_content(lines, &last), 128);
  list_release(lines);
  std::string bytes = memo_fixture_file_bytes("z.mem");
  EXPECT_EQ(block_at(bytes, 128), content_block(-1, with_zero + '\0' + "next" + '\0'));

  // 4 + 1502 bytes used; the 601 bytes of the next line do not fit the 542 left.
  const std::string long_with_zero = std::string(1000, 'a') + '\0' + std::string(500, 'b');
  lines = memo_fixture_make_lines({long_with_zero, std::string(600, 'c')});
  ASSERT_EQ(memo_write_content(lines, &last), 2176);
  bytes = memo_fixture_file_bytes("z.mem");
  EXPECT_EQ(block_at(bytes, 2176), content_block(4224, long_with_zero + '\0'));
  EXPECT_EQ(block_at(bytes, 4224), content_block(-1, std::string(600, 'c') + '\0'));
  EXPECT_EQ(last, 4224);
  EXPECT_EQ(memo_pack_block(lines, 0, 4224), 1) << "the count placed follows the same room";
  list_release(lines);
}

// Writes and syncs seen, the second write failing.
std::string trace;
int writes_seen = 0;
long failing_second_write(int fd, const void* buffer, long count) {
  trace += 'w';
  if (++writes_seen == 2) return -1;
  return file_io_native().write(fd, buffer, count);
}
int traced_sync(int fd) {
  trace += 's';
  return file_io_native().sync(fd);
}

// The entry is cleared first; when linking the chain onto the free chain
// then fails, the cleared entry must still reach the disk before the
// operation returns.
TEST_F(memo_edge_test, a_deletion_whose_free_chain_step_fails_still_flushes_the_cleared_entry) {
  memo_fixture_open_new("d.mem");
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  ASSERT_NE(memo_fixture_add("B", "", {"b"}), -1);
  uint8_t name[17];
  memo_pad_field("B", name, 16);
  int32_t entry = memo_find_record(name);
  ASSERT_EQ(entry, 128 + 8 + 68);
  trace.clear();
  writes_seen = 0;
  file_io.write = failing_second_write;
  file_io.sync = traced_sync;
  auto boxes = memo_fixture_run_boxes([&] { memo_delete_entry(entry); }, {"Esc"});
  file_io_reset();
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace.substr(0, 2), "ww") << "the entry, then the failed link";
  EXPECT_NE(trace.find('s', 1), std::string::npos) << "the cleared entry is synced: " << trace;
  std::string bytes = memo_fixture_file_bytes("d.mem");
  EXPECT_EQ(bytes[entry + 8], '\0');
  EXPECT_EQ(memo_fixture_get32(bytes, 8), -1) << "the free chain is as it was";
  EXPECT_EQ(memo_fixture_check("d.mem", memo_check_interrupted), "");
}

int lock_from_here(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -2;
  int r = ::flock(fd, LOCK_EX | LOCK_NB);
  ::close(fd);
  return r;
}

// The file picker changes the current directory, so the previous file's
// relative name may now name another file.  Refusing a file that another
// copy holds must keep the previous file open as it is: not close it and
// take up whatever its name names now.
TEST_F(memo_edge_test, a_file_held_elsewhere_keeps_the_previous_file_open_after_the_directory_moved) {
  memo_fixture_open_new("prev.mem");
  ASSERT_NE(memo_fixture_add("KEPT", "", {"line"}), -1);
  const int previous_fd = memo.memo_fd;
  const int64_t previous_size = file_io.length(previous_fd);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::chdir("sub"), 0);
  ASSERT_EQ(memo_create("prev.mem"), 0);    // another memo file of the same name
  ASSERT_EQ(memo_create("other.mem"), 0);
  int holder = ::open("other.mem", O_RDONLY);   // the other copy's hold
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  auto boxes = memo_fixture_run_boxes([] { memo_open_or_create("other.mem"); }, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  EXPECT_EQ(memo.memo_fd, previous_fd);
  EXPECT_EQ(memo_record_count(), 1);
  EXPECT_EQ(file_io.length(memo.memo_fd), previous_size) << "still the first file";
  EXPECT_EQ(lock_from_here("../prev.mem"), -1) << "and still held";
  EXPECT_EQ(lock_from_here("prev.mem"), 0) << "the other file of that name is not taken up";
  ::close(holder);
  ASSERT_EQ(::chdir(".."), 0);
}

}  // namespace
