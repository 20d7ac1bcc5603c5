// Damaged files, interrupted writes, the end of the file and flushing.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/memo_fixture.h"

namespace {

const char* const disk_error = "Disk read error.";

// Blocks of the base file: directory 128; A 2176; B 4224, 6272, 8320; C 10368.
const std::vector<std::string> lines_a = {"alpha"};
// Each line of B is 1500 bytes and a terminator. The three make 4503 bytes, more than the 2 * 2044
// that two blocks hold after their links, so B has a chain of three blocks for the loop and bad
// link tests to break.
const std::vector<std::string> lines_b = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};
const std::vector<std::string> lines_c = {"gamma", "delta"};

class memo_damage_test : public memo_fixture {
 protected:
  void SetUp() override {
    memo_fixture::SetUp();
    alarm(120);   // a walk that never ends fails the test instead of hanging it
    memo_fixture_open_new("d.mem");
    ASSERT_NE(memo_fixture_add("A", "", lines_a), -1);
    ASSERT_NE(memo_fixture_add("B", "", lines_b), -1);
    ASSERT_NE(memo_fixture_add("C", "", lines_c), -1);
    memo_fixture_clear_state();
    base_ = memo_fixture_file_bytes("d.mem");
    // The tests patch fixed offsets, so the layout is pinned here: a header of 128 bytes and six
    // blocks of 2048 make 128 + 12288 = 12416. The entries of A, B and C stand at 136, 204 and
    // 272, 68 bytes apart after the first 8 bytes of the directory block.
    ASSERT_EQ(base_.size(), 12416u);
  }
  void TearDown() override {
    alarm(0);
    memo_fixture::TearDown();
  }

  // Write the base file with `offset` patched to `value`, open it and give
  // the boxes the open showed (answered with Esc).
  std::vector<std::string> open_patched(std::vector<std::pair<size_t, int32_t>> patches, int boxes_expected) {
    std::string bytes = base_;
    // A patch replaces 4 bytes with 4 bytes, so no block moves. It is made in a copy, and base_
    // stays whole for the next case.
    for (auto [offset, value] : patches) bytes.replace(offset, 4, memo_fixture_le32(value));
    test_dir_write_file("d.mem", bytes);
    return memo_fixture_run_boxes([] { memo_fixture_open("d.mem"); },
                                  std::vector<std::string>(boxes_expected, "Esc"));
  }

  std::string base_;
};

struct read_result {
  int result;
  std::vector<std::string> lines;
};

int collect(const uint8_t* line, int length, int, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(line), length);
  return 0;
}

// boxes_expected is the number of Esc answers laid ready; a walk that ends as a read failure shows
// one box. Lines collected before the failure stay in the result, so a test can tell how far the
// walk came.
read_result read_record(int32_t first, int boxes_expected) {
  read_result r{0, {}};
  auto boxes = memo_fixture_run_boxes([&] { r.result = memo_fixture_value(memo_read_lines(first, collect, &r.lines)); },
                         std::vector<std::string>(boxes_expected, "Esc"));
  for (const std::string& b : boxes) EXPECT_EQ(b, disk_error);
  return r;
}

// B's second block, at 6272, links back to its first, at 4224, which cuts off the third at 8320.
// The file must open without a box and the counts must stop quietly at the repeat, while reading,
// deleting and copying have to report the loop.
TEST_F(memo_damage_test, a_content_chain_that_loops_opens_and_ends_every_walk) {
  EXPECT_TRUE(open_patched({{6272, 4224}}, 0).empty());
  ASSERT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), 3);
  // The count of B stops at its first repeat: directory, A, B's two
  // blocks before the loop, C.
  EXPECT_EQ(memo_space_in_use(), (1 + 1 + 2 + 1) * 2048);
  EXPECT_EQ(memo_chain_bytes(4224), 2 * 2048);
  read_result b = read_record(4224, 1);
  EXPECT_EQ(b.result, -1);
  EXPECT_EQ(b.lines, (std::vector<std::string>{lines_b[0], lines_b[1]})) << "each block once";
  EXPECT_EQ(read_record(2176, 0).lines, lines_a) << "the intact records read";
  EXPECT_EQ(read_record(10368, 0).lines, lines_c);
  // Deleting B clears its entry; its looping chain is not put on the free chain.
  uint8_t name[17];
  memo_pad_field("B", name, 16);
  int32_t entry = memo_fixture_value(memo_find_record(name));
  ASSERT_EQ(entry, 204);
  auto boxes = memo_fixture_run_boxes([&] { memo_fixture_value(memo_delete_entry(entry)); }, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  std::string bytes = memo_fixture_file_bytes("d.mem");
  // free_head stays -1 both on the disk and in the header in memory. Putting a looping chain on
  // the free chain would make the free chain loop too, and a block could be handed out twice.
  EXPECT_EQ(memo_fixture_get32(bytes, 8), -1) << "free_head untouched";
  EXPECT_EQ(memo_get_i32(memo.header + 8), -1);
  // The first byte of the name, 8 bytes into the entry after the two block positions, says whether
  // the entry is in use; 0 makes it free.
  EXPECT_EQ(bytes[204 + 8], '\0');
  EXPECT_EQ(memo_fixture_check("d.mem", memo_check_interrupted), "");
  // The copy for Condense refuses the loop.
  int32_t last = 0;
  ASSERT_EQ(memo_fixture_value(memo_create("copy.mem")), 0);
  int target = file_io.open("copy.mem", file_read_write);
  uint8_t target_header[128];
  ASSERT_EQ(file_io_pread(target, 0, target_header, 128), 128);
  int32_t copied = 0;
  boxes = memo_fixture_run_boxes(
      [&] { copied = memo_fixture_value(memo_copy_chain(target, target_header, 4224, &last)); }, {"Esc"});
  file_io.close(target);
  EXPECT_EQ(copied, -1);
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
}

// Reads of whole blocks (one or more, 2048 bytes each) from the open memo file.
long block_reads = 0;
long counting_block_read(int fd, void* buffer, long count, int64_t offset) {
  if (count >= 2048 && count % 2048 == 0) ++block_reads;
  return file_io_native().pread(fd, buffer, count, offset);
}

// The file has room for 32768 blocks, so a walk bounded by the number of blocks alone would read
// the same block thousands of times before it gave up. Stopping at the first repeat costs B one
// block read and C two.
TEST_F(memo_damage_test, a_looping_chain_in_a_large_sparse_file_stops_at_its_first_repeat) {
  // 64 MB by file_length and by size, nearly all of it a hole; B's first
  // block names itself, C's last block names B's first.
  const int32_t length = 128 + 2048 * 32768;
  std::string bytes = base_;
  bytes.replace(4, 4, memo_fixture_le32(length));
  bytes.replace(4224, 4, memo_fixture_le32(4224));
  bytes.replace(10368, 4, memo_fixture_le32(4224));
  test_dir_write_file("d.mem", bytes);
  ASSERT_EQ(truncate("d.mem", length), 0);
  memo_fixture_open("d.mem");
  ASSERT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), 3);
  EXPECT_EQ(memo_chain_bytes(4224), 2048) << "the block once";
  EXPECT_EQ(memo_chain_bytes(10368), 2 * 2048) << "C's block, then B's once";
  // Each record is counted on its own, so B's first block is counted twice, once for B and once
  // for C: directory 1, A 1, B 1, C 2.
  EXPECT_EQ(memo_space_in_use(), (1 + 1 + 1 + 2) * 2048);
  block_reads = 0;
  read_result b;
  read_result c;
  {
    file_faults_scope faults;
    file_io.pread = counting_block_read;
    b = read_record(4224, 1);
    c = read_record(10368, 1);
  }
  EXPECT_EQ(b.result, -1) << "the loop is a read failure";
  EXPECT_EQ(b.lines, std::vector<std::string>{lines_b[0]}) << "nothing past the first repeat";
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.lines, (std::vector<std::string>{"gamma", "delta", lines_b[0]}));
  EXPECT_EQ(block_reads, 1 + 2) << "no block read twice in one walk";
}

TEST_F(memo_damage_test, a_link_that_is_not_a_block_of_the_file_ends_the_walk_as_a_read_failure) {
  // The links are wrong in different ways: 999999999 lies far past the file, 130 and 2177 lie
  // inside it but not at the start of a block, 12416 is the first position after the last block, 0
  // lies in the header, and -5 is negative without being -1, the end of a chain.
  for (int32_t link : {999999999, 130, 12416, -5, 0, 2176 + 1}) {
    SCOPED_TRACE(link);
    memo_fixture_clear_state();
    EXPECT_TRUE(open_patched({{4224, link}}, 0).empty());
    ASSERT_NE(memo.fd, -1);
    EXPECT_EQ(memo_chain_bytes(4224), 2048);
    read_result b = read_record(4224, 1);
    EXPECT_EQ(b.result, -1);
    EXPECT_EQ(b.lines, std::vector<std::string>{lines_b[0]}) << "the lines before the bad link";
    EXPECT_EQ(read_record(10368, 0).lines, lines_c);
  }
}

// The directory block links to itself. A lookup of a name that is not in it has to follow that
// link, and it must fail with -1 and a box, since a walk that was broken off cannot say that the
// name is absent.
TEST_F(memo_damage_test, a_directory_chain_that_loops_lists_its_records_once) {
  auto boxes = open_patched({{128, 128}}, 1);
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  ASSERT_NE(memo.fd, -1) << "the file stays open";
  EXPECT_EQ(memo_record_count(), 3);
  uint8_t image[66];
  ASSERT_EQ(memo_directory_image(2, image), 0);
  EXPECT_EQ(read_record(memo_get_i32(image), 0).lines, lines_c);
  uint8_t name[17];
  memo_pad_field("nothing", name, 16);
  int32_t found = 0;
  boxes = memo_fixture_run_boxes([&] { found = memo_fixture_value(memo_find_record(name)); }, {"Esc"});
  EXPECT_EQ(found, -1);
  // A free entry of the first block is still found: the walk ends there.
  EXPECT_EQ(memo_fixture_value(memo_find_free_entry(memo.fd, memo.header)), 128 + 8 + 3 * 68);
  EXPECT_EQ(memo_fixture_file_bytes("d.mem").size(), 12416u);
}

TEST_F(memo_damage_test, a_directory_head_outside_the_file_opens_with_no_records) {
  // Offset 12 of the header holds the position of the first directory block. 1 << 30 is far past
  // the 12416 bytes of the file, so there is no block to list records from.
  auto boxes = open_patched({{12, 1 << 30}}, 1);
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  ASSERT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), 0);
}

TEST_F(memo_damage_test, a_file_shorter_than_its_file_length_opens_and_grows_past_its_file_length) {
  // file_length says 16512 while the file ends at 12416. A new block goes where file_length ends
  // and not where the file ends, so D lands at 16512 and the file grows to 18560, with the 4096
  // bytes between now part of it.
  EXPECT_TRUE(open_patched({{4, 12416 + 2 * 2048}}, 0).empty());
  ASSERT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), 3);
  EXPECT_EQ(read_record(4224, 0).lines, lines_b);
  ASSERT_NE(memo_fixture_add("D", "", {"new"}), -1);
  std::string bytes = memo_fixture_file_bytes("d.mem");
  ASSERT_EQ(bytes.size(), 12416u + 3 * 2048);
  EXPECT_EQ(memo_fixture_records("d.mem", memo_check_interrupted).at(memo_fixture_padded("D", 16)).first_block,
            12416 + 2 * 2048);
  EXPECT_EQ(memo_fixture_get32(bytes, 4), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes.substr(2176, 10240), base_.substr(2176, 10240)) << "the old blocks untouched";
}

const std::vector<std::string> new_content = {std::string(1500, 'n'), std::string(1500, 'o'), std::string(1500, 'p')};

// The first write of whole blocks comes back short: it stops half-way
// through its n-th block.
long block_writes_seen = 0;
long short_block_at = -1;
// The counter moves only for a write of whole blocks that is at least short_block_at blocks long,
// because && stops at the first false test. The first such write is cut in the middle of that
// block: for 2, (2 - 1) * 2048 + 1024 = 3072 bytes go out. A call that file_faults_retry picks out
// writes nothing and returns 0, so the writer cannot finish the rest.
long short_block_write(int fd, const void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (count % 2048 == 0 && count / 2048 >= short_block_at && ++block_writes_seen == 1) {
    return file_faults_pwrite_short(fd, buffer, count, (short_block_at - 1) * 2048 + 1024, offset);
  }
  return file_io_native().pwrite(fd, buffer, count, offset);
}

// n runs over the three blocks of new_content, so the cut falls in the first, the middle and the
// last one. For n = 3 the fault needs a single write of at least three blocks, and the check of
// block_writes_seen makes sure that it took place.
TEST_F(memo_damage_test, a_short_block_write_is_undone_and_the_file_stays_exact) {
  struct row {
    const char* what;
    const char* name;   // "B" replaces a record
  };
  for (const row r : {row{"a new record", "D"}, row{"a replaced record", "b"}}) {
    SCOPED_TRACE(r.what);
    for (long n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      test_dir_write_file("d.mem", base_);
      memo_fixture_clear_state();
      memo_fixture_open("d.mem");
      ASSERT_NE(memo.fd, -1);
      block_writes_seen = 0;
      short_block_at = n;
      uint8_t name[17], remark[45];
      memo_pad_field(r.name, name, 16);
      memo_pad_field("", remark, 44);
      // The search does not tell b from B, so the second row gets the entry of B and replaces that
      // record, while D is not found and is saved as a new one. B must survive in both rows, so
      // its entry may not change before the new blocks are written whole.
      int32_t existing = memo_fixture_value(memo_find_record(name));
      int16_t lines = memo_fixture_make_lines(new_content);
      std::vector<std::string> boxes;
      {
        file_faults_scope faults;
        file_io.pwrite = short_block_write;
        boxes = memo_fixture_run_boxes([&] { memo_fixture_value(memo_save_record(name, remark, lines, existing)); }, {"Esc"});
      }
      EXPECT_EQ(block_writes_seen, 1) << "the short write was made";
      list_release(lines);
      EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
      memo_fixture_clear_state();
      EXPECT_EQ(memo_fixture_check("d.mem"), "") << "no partial block, file_length is the size";
      auto after = memo_fixture_records("d.mem");
      for (const char* kept : {"A", "B", "C"}) {
        EXPECT_TRUE(after.count(memo_fixture_padded(kept, 16))) << kept;
      }
    }
  }
}

// What an append stopped before its header write leaves: whole blocks with
// link -1 past file_length.
std::string interrupted_block(char fill) {
  std::string block = memo_fixture_le32(-1) + std::string(5, fill) + std::string(1, '\0');
  block.resize(2048, '\x1A');
  return block;
}

// A block whose link and every other word name positions in and past the
// base file, among them blocks of the tail itself.
std::string junk_links_block(int32_t first) {
  // 512 words of 4 bytes fill the block exactly. With first 128 they name 128, 2176, 4224 and so
  // on, each a position where a block can start, so the block seems to be linked to everything
  // though nothing links to it.
  std::string block;
  for (int32_t word = first; block.size() < 2048; word += 2048) block += memo_fixture_le32(word);
  return block;
}

// Blocks past file_length that nothing names, `count` of them.
std::string long_tail(int count) {
  std::string tail;
  // The odd blocks are junk whose first word is their own position: block 1 of the tail stands at
  // 12416 + 2048 = 14464 and links to itself. Links that start in the tail must not make the tail
  // count as reached.
  for (int k = 0; k < count; ++k) tail += k % 2 == 0 ? interrupted_block('l') : junk_links_block(12416 + 2048 * k);
  return tail;
}

// What counts is whether a chain of the file gets to the tail, not what the tail holds. The open
// notes this in memo.tail_unreached and leaves the file alone; the next change cuts the tail off,
// so D's block lands at 12416 and the size becomes 14464.
TEST_F(memo_damage_test, blocks_past_file_length_that_no_chain_reaches_are_cut_off_at_the_next_write) {
  struct row {
    const char* what;
    std::string tail;
  };
  const row rows[] = {
      {"one block", interrupted_block('x')},
      {"two blocks and a part of a third", interrupted_block('x') + interrupted_block('y') + memo_fixture_le32(-1) + "zz"},
      {"bytes that hold no link", std::string(3000, '\x55')},
      {"zeros", std::string(2048 + 700, '\0')},
      {"blocks of junk links into the tail and the file", junk_links_block(12416) + junk_links_block(128) + "abc"},
      {"a tail of 100 blocks", long_tail(100)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memo_fixture_clear_state();
    test_dir_write_file("d.mem", base_ + r.tail);
    memo_fixture_take_reports();
    memo_fixture_open("d.mem");
    ASSERT_NE(memo.fd, -1);
    EXPECT_TRUE(memo_fixture_take_reports().empty()) << "not taken for damage";
    EXPECT_TRUE(memo.tail_unreached);
    EXPECT_EQ(memo_fixture_file_bytes("d.mem").size(), base_.size() + r.tail.size()) << "kept until a write";
    ASSERT_NE(memo_fixture_add("D", "", {"new"}), -1);
    std::string bytes = memo_fixture_file_bytes("d.mem");
    EXPECT_EQ(bytes.size(), 12416u + 2048);
    EXPECT_EQ(memo_fixture_check("d.mem"), "");
    EXPECT_EQ(memo_fixture_records("d.mem").at(memo_fixture_padded("D", 16)).first_block, 12416);
    EXPECT_EQ(memo_fixture_records("d.mem").at(memo_fixture_padded("B", 16)).lines, lines_b);
    EXPECT_EQ(bytes.substr(0, 4), base_.substr(0, 4));
  }
}

// A delete appends nothing, so the size must come back to exactly 12416: the tail goes, while A's
// freed block stays in the file.
TEST_F(memo_damage_test, a_tail_that_no_chain_reaches_is_cut_off_by_a_delete_too) {
  test_dir_write_file("d.mem", base_ + long_tail(3));
  memo_fixture_open("d.mem");
  ASSERT_NE(memo.fd, -1);
  memo_fixture_delete("A");
  memo_fixture_clear_state();
  EXPECT_EQ(memo_fixture_file_bytes("d.mem").size(), 12416u);
  EXPECT_EQ(memo_fixture_check("d.mem"), "");
}

TEST_F(memo_damage_test, blocks_past_file_length_that_a_chain_reaches_are_kept) {
  // C's block names a block past file_length: another program wrote it.
  std::string bytes = base_ + interrupted_block('x');
  bytes.replace(10368, 4, memo_fixture_le32(12416));
  test_dir_write_file("d.mem", bytes);
  memo_fixture_open("d.mem");
  ASSERT_NE(memo.fd, -1);
  // The new block must go past the kept one, to 12416 + 2048 = 14464, even though file_length
  // still says 12416. Appending at file_length would overwrite the end of C's chain.
  ASSERT_NE(memo_fixture_add("D", "", {"new"}), -1);
  std::string after = memo_fixture_file_bytes("d.mem");
  ASSERT_EQ(after.size(), bytes.size() + 2048);
  EXPECT_EQ(after.substr(12416, 2048), interrupted_block('x')) << "not cut off, not overwritten";
  EXPECT_EQ(memo_fixture_get32(after, 128 + 8 + 3 * 68), 12416 + 2048) << "D's first block, past the kept one";
}

TEST_F(memo_damage_test, a_tail_that_anything_names_is_kept_whatever_it_holds_and_however_long) {
  struct row {
    const char* what;
    std::string tail;
    size_t offset;    // the word that names a block of the tail
    int32_t value;
  };
  // The words patched are the first and last block in C's entry at 272 and 276, the link of the
  // directory block at 128, free_head at 8 and the link of C's block at 10368. The 71st block of
  // the long tail stands at 12416 + 70 * 2048 = 155776, so looking at the first blocks of the tail
  // is not enough.
  const row rows[] = {
      {"C's entry ends at it", interrupted_block('x'), 272 + 4, 12416},
      {"C's entry starts at it", interrupted_block('x'), 272, 12416},
      {"the directory block links to it", std::string(2048, '\0'), 128, 12416},
      {"free_head names it", interrupted_block('x'), 8, 12416},
      {"C's last block links to a block of junk links", junk_links_block(12416), 10368, 12416},
      {"C's last block links to the 71st of 100 blocks", long_tail(100), 10368, 12416 + 70 * 2048},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memo_fixture_clear_state();
    std::string bytes = base_ + r.tail;
    bytes.replace(r.offset, 4, memo_fixture_le32(r.value));
    test_dir_write_file("d.mem", bytes);
    memo_fixture_open("d.mem");
    ASSERT_NE(memo.fd, -1);
    EXPECT_FALSE(memo.tail_unreached);
    // A change of the file: A's entry cleared, its block freed.
    memo_fixture_run_boxes([] { memo_delete_entry(136); }, {});
    memo_fixture_clear_state();
    const std::string after = memo_fixture_file_bytes("d.mem");
    ASSERT_EQ(after.size(), bytes.size()) << "not cut off";
    EXPECT_EQ(after[136 + 8], '\0') << "the change was made";
    EXPECT_EQ(after.substr(12416), r.tail) << "not overwritten";
  }
}

// A file whose next block would end past what a signed 32-bit position
// addresses: the append fails as a short write would, and a record that
// does not fit is told as a full file and keeps nothing.
int64_t huge_length(int) { return int64_t{INT32_MAX} - 1000; }

// The length reported is 2147482647; a block of 2048 more would end at 2147484695, past INT32_MAX,
// so the append must fail and leave file_length alone. The save that follows passes 0 as the
// existing entry, for a new record, and must leave the file byte for byte as it was.
TEST_F(memo_damage_test, the_file_never_grows_past_a_32_bit_position) {
  memo_fixture_open("d.mem");
  ASSERT_NE(memo.fd, -1);
  uint8_t name[17], remark[45];
  memo_pad_field("D", name, 16);
  memo_pad_field("", remark, 44);
  int16_t lines = memo_fixture_make_lines({"x"});
  std::vector<std::string> boxes;
  int result = 0;
  {
    file_faults_scope faults;
    file_io.length = huge_length;
    EXPECT_EQ(memo_append_block(memo.fd, memo.header), -1);
    EXPECT_EQ(memo_get_i32(memo.header + 4), 12416) << "file_length unchanged";
    boxes = memo_fixture_run_boxes([&] { result = memo_fixture_value(memo_save_record(name, remark, lines, 0)); }, {"Esc"});
  }
  list_release(lines);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(boxes, std::vector<std::string>{"Memory not enough or disk full !"});
  EXPECT_EQ(memo_fixture_file_bytes("d.mem"), base_);
}

// Every read of the file gives 2 bytes and no more.
long short_read(int fd, void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  return file_faults_pread_short(fd, buffer, count, 2, offset);
}

// The entry tells which chain is to be freed. When 2 bytes are all that a read gives, the delete
// must stop before its first write, so the file and the free_head in memory stay as they were.
TEST_F(memo_damage_test, a_delete_whose_entry_cannot_be_read_changes_nothing) {
  memo_fixture_open("d.mem");
  ASSERT_NE(memo.fd, -1);
  std::vector<std::string> boxes;
  {
    file_faults_scope faults;
    file_io.pread = short_read;
    boxes = memo_fixture_run_boxes([] { memo_fixture_value(memo_delete_entry(204)); }, {"Esc"});
  }
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  EXPECT_EQ(memo_fixture_file_bytes("d.mem"), base_);
  EXPECT_EQ(memo_get_i32(memo.header + 8), -1);
}

// ---------------------------------------------------------------------------
// Interrupted writes: every write after the k-th fails, as if the program
// had been stopped there.

long writes_allowed = -1;   // -1: no limit
long writes_seen = 0;
// A refused write puts nothing on the disk, and once the limit is passed the later ones fail too.
// The file therefore keeps just the first writes_allowed writes of the operation, and each stop
// falls between two writes.
long counted_write(int fd, const void* buffer, long count, int64_t offset) {
  ++writes_seen;
  if (writes_allowed >= 0 && writes_seen > writes_allowed) return -1;
  return file_io_native().pwrite(fd, buffer, count, offset);
}

struct crash_case {
  const char* what;
  std::function<void(std::string&)> prepare;   // shape the base file before the run
  std::function<void()> operation;
  // Check of the target record after a stop: the records before must be intact.
  std::function<void(const std::map<std::string, memo_check_record>&, const std::map<std::string, memo_check_record>&)>
      check;
};

// A failed save is expected under the write limit, so its result is not checked here. A negative
// search result means the search failed and nothing is saved, while a name that is not found
// passes on and is saved as new. The list is released whether the save worked or not.
void add_for_crash(const std::string& name, const std::vector<std::string>& lines) {
  uint8_t n[17], r[45];
  memo_pad_field(name.c_str(), n, 16);
  memo_pad_field("remark", r, 44);
  int32_t existing = memo_fixture_value(memo_find_record(n));
  if (existing < 0) return;
  int16_t list = memo_fixture_make_lines(lines);
  memo_fixture_value(memo_save_record(n, r, list, existing));
  list_release(list);
}

const std::vector<std::string> new_lines = {std::string(1500, 'n'), std::string(1500, 'o'), std::string(1500, 'p')};

TEST_F(memo_damage_test, a_record_written_up_to_any_write_leaves_a_sound_file_and_the_old_records_whole) {
  // The returned check holds its own copy of target, because it is used after the call that made
  // it has ended. An empty target skips no record, as the names in the map are padded to 16
  // characters.
  auto unchanged_except = [](const std::string& target) {
    return [target](const std::map<std::string, memo_check_record>& before,
                    const std::map<std::string, memo_check_record>& after) {
      for (const auto& [name, record] : before) {
        if (name == target) continue;
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(after.at(name).lines, record.lines) << name;
        EXPECT_EQ(after.at(name).remark, record.remark) << name;
      }
    };
  };
  crash_case cases[] = {
      {"a new record needing a new directory block",
       [](std::string&) {
         memo_fixture_open("d.mem");
         // The base file has 3 records and a directory block holds (2048 - 8) / 68 = 30 entries.
         // These 27 fill it, so NEW needs a second directory block, and some of the stops fall
         // among the writes that bring it in.
         for (int i = 0; i < 27; ++i) add_for_crash("R" + std::to_string(i), {"r" + std::to_string(i)});
         memo_fixture_clear_state();
       },
       [] { add_for_crash("NEW", new_lines); },
       [&](const auto& before, const auto& after) {
         unchanged_except("")(before, after);
         if (after.count(memo_fixture_padded("NEW", 16))) {
           EXPECT_EQ(after.at(memo_fixture_padded("NEW", 16)).lines, new_lines);
         }
       }},
      {"the first record of an empty file",
       [](std::string& bytes) { bytes = memo_fixture_header(128, -1, -1); },
       [] { add_for_crash("NEW", new_lines); },
       [&](const auto&, const auto& after) {
         if (after.count(memo_fixture_padded("NEW", 16))) {
           EXPECT_EQ(after.at(memo_fixture_padded("NEW", 16)).lines, new_lines);
         }
       }},
      {"replacing a record",
       [](std::string&) {},
       [] { add_for_crash("b", new_lines); },
       [&](const auto& before, const auto& after) {
         unchanged_except(memo_fixture_padded("B", 16))(before, after);
         std::string key = memo_fixture_padded("B", 16);
         std::string replaced = memo_fixture_padded("b", 16);
         bool old_there = after.count(key) != 0;
         bool new_there = after.count(replaced) != 0;
         EXPECT_NE(old_there, new_there) << "exactly one of old and new";
         if (old_there) {
           EXPECT_EQ(after.at(key).lines, lines_b);
         }
         if (new_there) {
           EXPECT_EQ(after.at(replaced).lines, new_lines);
         }
       }},
      {"deleting a record",
       [](std::string&) {},
       [] {
         uint8_t n[17];
         memo_pad_field("B", n, 16);
         int32_t entry = memo_fixture_value(memo_find_record(n));
         if (entry > 0) memo_fixture_value(memo_delete_entry(entry));
       },
       [&](const auto& before, const auto& after) {
         unchanged_except(memo_fixture_padded("B", 16))(before, after);
         if (after.count(memo_fixture_padded("B", 16))) {
           EXPECT_EQ(after.at(memo_fixture_padded("B", 16)).lines, lines_b);
         }
       }},
  };
  for (const crash_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_dir_write_file("d.mem", base_);
    std::string start = base_;
    c.prepare(start);
    // A prepare that works through the open file changes d.mem and leaves start as it was; one
    // that changes start has it written here. Reading the file back afterwards gives the bytes
    // that each pass begins with in both cases.
    if (start != base_) test_dir_write_file("d.mem", start);
    start = memo_fixture_file_bytes("d.mem");
    ASSERT_EQ(memo_fixture_check("d.mem"), "");
    auto before = memo_fixture_records("d.mem");
    long total = -1;
    // The first pass runs without a limit to learn total. It then sets k to -1, so the loop goes
    // on with k = 0, no write allowed, and ends with k = total, where the limit cuts nothing off.
    // A total of 5 makes 1 + 6 = 7 passes.
    for (long k = 0; total < 0 || k <= total; ++k) {
      SCOPED_TRACE(k);
      test_dir_write_file("d.mem", start);
      memo_fixture_clear_state();
      memo_fixture_open("d.mem");
      ASSERT_NE(memo.fd, -1);
      memo_fixture_take_reports();
      writes_seen = 0;
      // The first run counts the writes of a whole operation.
      writes_allowed = total < 0 ? -1 : k;
      {
        file_faults_scope faults;
        file_io.pwrite = counted_write;
        c.operation();
      }
      if (total < 0) {
        total = writes_seen;
        ASSERT_GT(total, 0);
        EXPECT_TRUE(memo_fixture_take_reports().empty()) << "no box in the whole run";
        k = -1;
      }
      memo_fixture_clear_state();
      std::string bytes = memo_fixture_file_bytes("d.mem");
      ASSERT_EQ(memo_fixture_check("d.mem", memo_check_interrupted), "")
          << "stopped after " << k << " of " << total << " writes";
      c.check(before, memo_fixture_records("d.mem", memo_check_interrupted));
      if (k < 0) {
           EXPECT_NE(bytes, start);
         }
    }
  }
}

// ---------------------------------------------------------------------------
// Flushing: whatever an operation wrote is synced before it returns.

std::string trace;
long traced_write(int fd, const void* buffer, long count, int64_t offset) {
  trace += 'w';
  return file_io_native().pwrite(fd, buffer, count, offset);
}
int traced_sync(int fd) {
  trace += 's';
  return file_io_native().sync(fd);
}
// Noted with the same letter as sync, since either call flushes the written bytes and the tests do
// not ask which one was used.
int traced_sync_data(int fd) {
  trace += 's';
  return file_io_native().sync_data(fd);
}
int traced_close(int fd) {
  trace += 'c';
  return file_io_native().close(fd);
}

TEST_F(memo_damage_test, every_write_path_syncs_before_it_returns) {
  memo_fixture_open("d.mem");
  uint8_t name[17];
  memo_pad_field("B", name, 16);
  // The cases run in this order on the same open file. The replace changes A, so B is still there
  // for the delete to look up.
  struct {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"add", [] { memo_fixture_add("NEW", "", {"x", "y"}); }},
      {"replace", [] { memo_fixture_add("A", "", {"z"}); }},
      {"delete", [&] { memo_fixture_value(memo_delete_entry(memo_fixture_value(memo_find_record(name)))); }},
      {"header", [] { memo_fixture_value(memo_write_header(memo.fd, memo.header)); }},
      {"create", [] { memo_fixture_value(memo_create("fresh.mem")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trace.clear();
    {
      file_faults_scope faults;
      file_io.pwrite = traced_write;
      file_io.sync = traced_sync;
      file_io.sync_data = traced_sync_data;
      file_io.close = traced_close;
      c.operation();
    }
    // The last w must be followed by an s. For create the close comes directly after that sync, as
    // in "wsc"; for the others no c may follow, since the file stays open. The folder sync of
    // memo_create is not replaced here and leaves no letter.
    size_t last_write = trace.rfind('w');
    ASSERT_NE(last_write, std::string::npos) << trace;
    size_t sync_after = trace.find('s', last_write);
    ASSERT_NE(sync_after, std::string::npos) << trace;
    EXPECT_EQ(trace.find('c', last_write), c.what == std::string("create") ? sync_after + 1 : std::string::npos)
        << trace;
  }
  EXPECT_EQ(memo_fixture_check("d.mem"), "");
}

// The third write fails.
long failing_third_write(int fd, const void* buffer, long count, int64_t offset) {
  trace += 'w';
  // The count moves past 3, so later writes go through again and the failure is a single one. The
  // letter is added before this test, which is why the failed write shows in the trace too.
  if (++writes_seen == 3) return -1;
  return file_io_native().pwrite(fd, buffer, count, offset);
}

// The entry goes out of use first, on the disk before anything else:
// its first name byte, a sync, then the rest of it cleared and the chain
// linked onto the free chain.  When that link fails, the entry is out of
// use and cleared on the disk before the operation returns.
TEST_F(memo_damage_test, a_deletion_whose_free_chain_step_fails_still_flushes_the_cleared_entry) {
  memo_fixture_open_new("d.mem");
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  ASSERT_NE(memo_fixture_add("B", "", {"b"}), -1);
  uint8_t name[17];
  memo_pad_field("B", name, 16);
  int32_t entry = memo_fixture_value(memo_find_record(name));
  ASSERT_EQ(entry, 128 + 8 + 68);
  trace.clear();
  // The counter is shared with the interrupted write tests, so it has to start at 0 for the third
  // write of this deletion to be the one that fails.
  writes_seen = 0;
  std::vector<std::string> boxes;
  {
    file_faults_scope faults;
    file_io.pwrite = failing_third_write;
    file_io.sync = traced_sync;
    file_io.sync_data = traced_sync_data;
    boxes = memo_fixture_run_boxes([&] { memo_fixture_value(memo_delete_entry(entry)); }, {"Esc"});
  }
  EXPECT_EQ(boxes, std::vector<std::string>{disk_error});
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(trace.substr(0, 4), "wsww") << "the first name byte, a sync, the rest of the entry, the failed link";
  // The search starts at 4 to pass over the sync between the first two writes. That one came
  // before the rest of the entry was cleared, so it says nothing about the clearing.
  EXPECT_NE(trace.find('s', 4), std::string::npos) << "the cleared entry is synced: " << trace;
  std::string bytes = memo_fixture_file_bytes("d.mem");
  EXPECT_EQ(bytes[entry + 8], '\0');
  EXPECT_EQ(memo_fixture_get32(bytes, 8), -1) << "the free chain is as it was";
  EXPECT_EQ(memo_fixture_check("d.mem", memo_check_interrupted), "");
}

}  // namespace
