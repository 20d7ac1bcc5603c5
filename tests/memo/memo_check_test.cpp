// The independent memo file checker: what it reads from a sound file, the
// first problem it names in damaged files, and bounded work on any damage.
#include "memo/memo_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "support/file_faults.h"
#include "support/memo_fixture.h"

namespace {

// Blocks of the base file: directory 128 (entries A 136, B 204, C 272);
// A 2176; B 4224, 6272, 8320; C 10368.  12416 bytes.
const std::vector<std::string> lines_a = {"alpha", ""};
// Each line takes 1501 bytes with its zero and a block has room for 2044, so no two share a block.
// That gives B a chain of three blocks, long enough to have a middle block to break.
const std::vector<std::string> lines_b = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};
const std::vector<std::string> lines_c = {"gamma", "delta"};

// Each test starts with a c.mem written by the memo module itself, not by hand, so the checker is
// held against what the module really writes. The order of the adds fixes where entries and blocks
// lie, and the offsets in the tests rest on it.
class memo_check_test : public memo_fixture {
 protected:
  void SetUp() override {
    memo_fixture::SetUp();
    memo_fixture_open_new("c.mem");
    ASSERT_NE(memo_fixture_add("A", "first", lines_a), -1);
    ASSERT_NE(memo_fixture_add("B", "", lines_b), -1);
    ASSERT_NE(memo_fixture_add("C", "third", lines_c), -1);
    memo_fixture_clear_state();
    base_ = memo_fixture_file_bytes("c.mem");
    // 128 + 6 * 2048: one directory block, one block for A, three for B, one for C. If the module
    // ever laid the file out in another size, this stops the test before its fixed offsets hit the
    // wrong bytes.
    ASSERT_EQ(base_.size(), 12416u);
  }
  // Set once in SetUp; the tests damage copies of it, so each row starts from the sound file.
  std::string base_;
};

// Overwrites four bytes in place and does not check the offset: one within the last three bytes
// would lengthen the file, one past the end makes replace throw.
void put32(std::string& bytes, size_t offset, int32_t value) { bytes.replace(offset, 4, memo_fixture_le32(value)); }

// Turns the null of a passed check into "", so that a pass and a problem can be compared as
// strings alike. The report may be left out, and null is then handed on to the checker.
std::string problem_of(const std::string& path, int mode, memo_check_report* report = nullptr) {
  const char* problem = memo_check_file(path.c_str(), mode, report);
  return problem == nullptr ? "" : problem;
}

TEST_F(memo_check_test, a_sound_file_gives_no_problem_and_its_records_chains_and_lines) {
  memo_check_report report;
  EXPECT_EQ(problem_of("c.mem", memo_check_exact, &report), "");
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.file_size, 12416);
  EXPECT_EQ(report.file_length, 12416);
  EXPECT_EQ(report.directory_head, 128);
  // -1 ends a chain, so as a head it means an empty one: nothing has been deleted from this file
  // yet.
  EXPECT_EQ(report.free_head, -1);
  EXPECT_EQ(report.created, memo_fixture_today());
  EXPECT_EQ(report.directory_blocks, std::vector<int32_t>{128});
  EXPECT_TRUE(report.free_blocks.empty());
  EXPECT_EQ(report.unreached_blocks, 0);
  EXPECT_EQ(report.bytes_past_file_length, 0);
  ASSERT_EQ(report.records.size(), 3u);
  const memo_check_record& a = report.records[0];
  EXPECT_EQ(a.entry_position, 136);
  EXPECT_EQ(a.name, memo_fixture_padded("A", 16));
  EXPECT_EQ(a.remark, memo_fixture_padded("first", 44));
  EXPECT_EQ(a.blocks, std::vector<int32_t>{2176});
  EXPECT_EQ(a.first_block, 2176);
  EXPECT_EQ(a.last_block, 2176);
  EXPECT_EQ(a.lines, lines_a);
  EXPECT_EQ(report.records[1].blocks, (std::vector<int32_t>{4224, 6272, 8320}));
  EXPECT_EQ(report.records[1].lines, lines_b);
  EXPECT_EQ(report.records[2].lines, lines_c);
  EXPECT_EQ(report.records[2].remark, memo_fixture_padded("third", 44));
}

TEST_F(memo_check_test, a_deleted_record_is_on_the_free_chain) {
  memo_fixture_value(memo_open("c.mem"));
  uint8_t name[17];
  memo_pad_field("B", name, 16);
  memo_fixture_value(memo_delete_entry(memo_fixture_value(memo_find_record(name))));
  memo_fixture_clear_state();
  memo_check_report report;
  EXPECT_EQ(problem_of("c.mem", memo_check_exact, &report), "");
  // The free chain was empty before, so it now consists of B's whole chain in its old order. The
  // exact check passes only because all three blocks are on it; otherwise they would be on no
  // chain (I6).
  EXPECT_EQ(report.free_blocks, (std::vector<int32_t>{4224, 6272, 8320}));
  EXPECT_EQ(report.records.size(), 2u);
}

TEST_F(memo_check_test, damaged_files_report_their_first_problem) {
  using patch = std::function<void(std::string&)>;
  struct row {
    const char* what;
    patch damage;
    // Some damage is listed once for each mode. With file_length set to 10368, the exact check
    // stops first at the size (I3), while the interrupted one lets the size pass and finds that
    // C's block at 10368 now lies outside (I4 at 272).
    int mode;
    const char* first_problem;   // the start of the text; "" for none
  };
  const int exact = memo_check_exact;
  const int interrupted = memo_check_interrupted;
  // The expected positions follow from the layout. The first free entry is the fourth, at 128 + 8
  // + 3 * 68 = 340, so its byte 2 is told at 342; the last byte of A's block is at 2176 + 2047 =
  // 4223. Records are numbered from 1 in directory order.
  const row rows[] = {
      {"an empty file", [](std::string& b) { b.clear(); }, exact, "I1 at 0: no \"QJ7x\" tag"},
      {"three bytes of the tag", [](std::string& b) { b = "QJ7"; }, exact, "I1 at 0: no \"QJ7x\" tag"},
      {"another tag", [](std::string& b) { b[3] = 'y'; }, exact, "I1 at 0: no \"QJ7x\" tag"},
      {"a tagged file shorter than the header", [](std::string& b) { b.resize(100); }, exact,
       "I1 at 0: 100 bytes, shorter"},
      {"a date that is not dddd/dd/dd", [](std::string& b) { b[20] = '-'; }, exact, "I2 at 20:"},
      {"a reserved header byte set", [](std::string& b) { b[30] = 1; }, exact, "I2 at 30:"},
      {"a layout word changed", [](std::string& b) { b[40] = 69; }, exact, "I2 at 40: layout word at 40 is 69"},
      {"the header filler broken", [](std::string& b) { b[127] = 0; }, exact, "I2 at 127:"},
      {"file_length not 128 + 2048*n", [](std::string& b) { put32(b, 4, 12417); }, exact,
       "I3 at 4: file_length 12417 is not"},
      {"file_length past the end of the file", [](std::string& b) { put32(b, 4, 12416 + 2048); }, exact,
       "I3 at 4: file_length 14464 passes the end"},
      {"file_length short of the file", [](std::string& b) { put32(b, 4, 10368); }, exact,
       "I3 at 4: file_length 10368, but the file has 12416"},
      {"file_length short of a block a record uses", [](std::string& b) { put32(b, 4, 10368); }, interrupted,
       "I4 at 272: first_block 10368 is not a block position"},
      {"a block appended after the header was written", [](std::string& b) { b += std::string(2048, 'j'); },
       exact, "I3 at 4: file_length 12416, but the file has 14464"},
      {"a block appended after the header was written", [](std::string& b) { b += std::string(2048, 'j'); },
       interrupted, ""},
      {"half a block appended", [](std::string& b) { b += std::string(1000, 'j'); }, interrupted, ""},
      {"directory_head not a block position", [](std::string& b) { put32(b, 12, 130); }, exact,
       "I4 at 12: directory_head 130"},
      {"free_head not a block position", [](std::string& b) { put32(b, 8, -5); }, exact, "I4 at 8: free_head -5"},
      {"a link far outside the file", [](std::string& b) { put32(b, 4224, 999999999); }, exact,
       "I4 at 4224: link 999999999"},
      {"a link into the header", [](std::string& b) { put32(b, 4224, 0); }, exact, "I4 at 4224: link 0"},
      {"a content chain that loops", [](std::string& b) { put32(b, 6272, 4224); }, exact,
       "I5 at 6272: the content chain of record 2 loops back to block 4224"},
      {"the directory chain loops", [](std::string& b) { put32(b, 128, 128); }, exact,
       "I5 at 128: the directory chain loops back"},
      {"two records share a block", [](std::string& b) { put32(b, 272, 6272); }, exact,
       "I5 at 272: block 6272 is on the content chain of record 2 and on the content chain of record 3"},
      {"the free chain takes a record's block", [](std::string& b) { put32(b, 8, 2176); }, exact,
       "I5 at 8: block 2176 is on the content chain of record 1 and on the free chain"},
      {"a cleared entry leaves its blocks on no chain", [](std::string& b) { b.replace(204, 68, 68, '\0'); },
       exact, "I6 at 4224: 3 blocks on no chain"},
      {"a cleared entry leaves its blocks on no chain", [](std::string& b) { b.replace(204, 68, 68, '\0'); },
       interrupted, ""},
      {"a free entry that is not all zero", [](std::string& b) { b[340 + 2] = 7; }, exact,
       "I7 at 342: free entry at 340"},
      {"a directory block's reserved word set", [](std::string& b) { b[133] = 1; }, exact, "I7 at 132:"},
      {"a zero byte inside a name", [](std::string& b) { b[136 + 8 + 3] = 0; }, exact,
       "I8 at 136: entry at 136 has a zero byte"},
      {"a zero byte inside a remark", [](std::string& b) { b[136 + 24 + 40] = 0; }, exact,
       "I8 at 136: entry at 136 has a zero byte"},
      {"a record without a content block", [](std::string& b) { put32(b, 136, -1); }, exact,
       "I8 at 136: entry at 136 has no content block"},
      {"last_block not the end of the chain", [](std::string& b) { put32(b, 204 + 4, 6272); }, exact,
       "I8 at 208: entry at 204: last_block 6272, but its chain ends at 8320"},
      {"last_block outside the file", [](std::string& b) { put32(b, 204 + 4, 1 << 30); }, exact,
       "I8 at 208: entry at 204: last_block 1073741824"},
      {"two names equal after folding", [](std::string& b) { b[272 + 8] = 'a'; }, exact,
       "I9 at 280: entry at 272 repeats the name"},
      {"a line without its zero at the block end", [](std::string& b) { b.replace(2176 + 4, 2044, 2044, 'x'); },
       exact, "I10 at 2180: a line at offset 4 of block 2176 has no zero"},
      {"a byte after the last line that is not 0x1A", [](std::string& b) { b[2176 + 2047] = 'z'; }, exact,
       "I10 at 4223: byte 2047 of block 2176"},
      {"a free block whose filler is broken",
       [](std::string& b) {
         // Clearing B's entry and pointing free_head at 4224 together turn B's chain into a proper
         // free chain, so the broken filler is the only fault left. Byte 2040 lies well behind the
         // text of block 8320, which ends at 4 + 1501 = 1505.
         b.replace(204, 68, 68, '\0');
         put32(b, 8, 4224);
         b[8320 + 2040] = 'q';
       },
       exact, "I10 at 10360: byte 2040 of block 8320"},
  };
  for (const row& r : rows) {
    // The mode belongs in the trace because two rows can have the same description and differ only
    // in it.
    SCOPED_TRACE(std::string(r.what) + (r.mode == exact ? " (exact)" : " (interrupted)"));
    std::string bytes = base_;
    r.damage(bytes);
    test_dir_write_file("c.mem", bytes);
    memo_check_report report;
    const std::string problem = problem_of("c.mem", r.mode, &report);
    if (*r.first_problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(report.problems.empty());
    } else {
      // Only the start is compared, so a row can stop at the part that matters to it; the full
      // text is printed on failure.
      EXPECT_EQ(problem.substr(0, std::string(r.first_problem).size()), r.first_problem) << problem;
      ASSERT_FALSE(report.problems.empty());
      // The + 1 steps over the letter I, and atoi stops at the blank: "I10 at 2180" gives 10.
      EXPECT_EQ(report.problems.front().invariant, std::atoi(r.first_problem + 1));
    }
  }
}

TEST_F(memo_check_test, what_an_interrupted_write_leaves_is_counted) {
  std::string bytes = base_;
  // 68 zero bytes make the entry at 204 a proper free one, so no stale entry is added to the three
  // unreached blocks.
  bytes.replace(204, 68, 68, '\0');   // B's entry cleared, its blocks on no chain
  bytes += std::string(3000, 'j');   // a block and a half appended
  test_dir_write_file("c.mem", bytes);
  memo_check_report report;
  EXPECT_EQ(problem_of("c.mem", memo_check_interrupted, &report), "");
  EXPECT_EQ(report.unreached_blocks, 3);
  EXPECT_EQ(report.bytes_past_file_length, 3000);
  EXPECT_EQ(report.reclaimable_bytes, 3 * 2048 + 3000);
  EXPECT_EQ(report.records.size(), 2u);
  // Exactly: the file's size comes first, then the blocks on no chain.
  EXPECT_EQ(problem_of("c.mem", memo_check_exact, &report).substr(0, 5), "I3 at");
  // Three unreached blocks make one problem, not three: it is told at the first of them, 4224, and
  // the other problem is the file's size.
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[1].invariant, 6);
  EXPECT_EQ(report.problems[1].position, 4224);
}

TEST_F(memo_check_test, names_that_are_no_readable_file_are_told) {
  // On Linux a folder can be opened for reading and fails only when it is read. The test wants the
  // same text for it as for a missing name, with position -1 as there is no place in a file to
  // point to.
  ASSERT_EQ(mkdir("folder", 0755), 0);
  for (const char* path : {"missing.mem", "folder"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(problem_of(path, memo_check_exact), "I1 at -1: the file cannot be opened for reading");
  }
}

// A read of block 6272 comes back short: 100 bytes and no more.
long failing_read_at_6272(int fd, void* buffer, long count, int64_t offset) {
  // Returning 0 looks like the end of the file, so a caller that asks again for the rest of the
  // block gets nothing beyond the 100 bytes.
  if (file_faults_retry(fd, offset)) return 0;
  // Picks the block by the offset of the read, so this works as long as the checker reads a block
  // starting at its own position.
  if (offset == 6272) return file_faults_pread_short(fd, buffer, count, 100, offset);
  return file_io_native().pread(fd, buffer, count, offset);
}

TEST_F(memo_check_test, a_block_that_cannot_be_read_is_told_and_the_walk_goes_on_elsewhere) {
  memo_check_report report;
  std::string problem;
  {
    file_faults_scope faults;
    file_io.pread = failing_read_at_6272;
    problem = problem_of("c.mem", memo_check_interrupted, &report);
  }
  EXPECT_EQ(problem, "I1 at 6272: the block at 6272 cannot be read");
  ASSERT_EQ(report.records.size(), 3u);
  // The link to B's third block stands in the second, which could not be read, so the walk of B
  // ends there with the one line from block 4224. C has a chain of its own and is still read in
  // full.
  EXPECT_EQ(report.records[1].lines, std::vector<std::string>{lines_b[0]}) << "up to the unreadable block";
  EXPECT_EQ(report.records[2].lines, lines_c);
}

// Reads made by the check, counted.
long reads_made = 0;
// Counts calls, not blocks: a checker that read a block in several pieces would go over the limit
// in the test below.
long counting_read(int fd, void* buffer, long count, int64_t offset) {
  ++reads_made;
  return file_io_native().pread(fd, buffer, count, offset);
}

TEST_F(memo_check_test, any_damage_ends_with_a_bounded_number_of_reads) {
  // Links and entry words of the base file overwritten with positions in
  // and around the file, a few at a time.
  std::mt19937 random(7);
  // The header's file_length, free_head and directory_head, the directory's link, first and last
  // block of each record, the start of the first free entry, and the links of all content blocks:
  // the words that steer a walk.
  const std::vector<size_t> words = {4, 8, 12, 128, 136, 140, 204, 208, 272, 276, 340, 2176, 4224, 6272, 8320, 10368};
  // Chain end, header, every block position, the end of the file (12416), a misaligned position,
  // and the two extremes, where adding a block size to the position could overflow.
  const std::vector<int32_t> values = {-1, 0, 128, 2176, 4224, 6272, 8320, 10368, 12416, 130, INT32_MIN, INT32_MAX};
  // (12416 - 128) / 2048 = 6, so a check may make at most 7 reads, the header's included.
  const long blocks = (12416 - 128) / 2048;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = base_;
    // One to four words are changed, and the same word may be drawn twice. The fixed seed repeats
    // the same numbers in every run, so a failing round can be found again by its trace.
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      put32(bytes, words[random() % words.size()], values[random() % values.size()]);
    }
    test_dir_write_file("c.mem", bytes);
    reads_made = 0;
    memo_check_report report;
    {
      file_faults_scope faults;
      file_io.pread = counting_read;
      // The result is not looked at: a draw may put back the value a word already had and leave
      // the file sound. What counts is that the check ends and stays within the limits below.
      memo_check_file("c.mem", random() % 2 == 0 ? memo_check_exact : memo_check_interrupted, &report);
    }
    EXPECT_GE(reads_made, 1) << "the header at least";
    // The header once, and each block at most once: a block is read only
    // by the chain that reaches it first.
    EXPECT_LE(reads_made, 1 + blocks);
    for (const memo_check_problem& p : report.problems) {
      EXPECT_GE(p.invariant, 1);
      EXPECT_LE(p.invariant, 10);
    }
    // Adds up the blocks of the directory, the free chain and all records. The file has six, so a
    // larger sum would mean that a loop was followed or a shared block was given to two chains.
    size_t blocks_listed = report.directory_blocks.size() + report.free_blocks.size();
    for (const memo_check_record& r : report.records) blocks_listed += r.blocks.size();
    EXPECT_LE(blocks_listed, static_cast<size_t>(blocks)) << "no block listed twice";
  }
}

}  // namespace
