// What the checker tells apart in a file a stopped change may have left:
// leftovers that nothing reaches (a tail past file_length, a file shorter
// than file_length, blocks on no chain, free entries not cleared), which
// memo_check_interrupted counts and lets pass, from damage that can make a
// record read wrong, which fails in either mode.  The files are small
// hand-made byte strings.
#include "memo/memo_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/memo_fixture.h"

namespace {

// The base file: the directory block at 128 with A (entry 136: block 2176)
// and B (entry 204: blocks 4224, 6272), entry 272 and the rest free; the
// free chain holds 8320.  10368 bytes.
constexpr int32_t directory = 128;
// Block positions are 128 + 2048*n, the header taking the first 128 bytes: 2176 is n = 1 and
// base_length is n = 5. The rows and the expected texts below spell out these numbers, so moving a
// block means changing them too.
constexpr int32_t block_a = 2176;
constexpr int32_t block_b1 = 4224;
constexpr int32_t block_b2 = 6272;
constexpr int32_t block_free = 8320;
constexpr int32_t base_length = 10368;
// A directory block starts with a 4-byte link and a reserved 4-byte word, so its first entry is at
// 128 + 8 = 136. The next ones follow 68 bytes apart, at 204 and 272.
constexpr size_t entry_a = 136;
constexpr size_t entry_b = 204;
constexpr size_t entry_free = 272;

// The fields add up to 4 + 4 + 16 + 44 = 68 bytes. The patches below count on that size when they
// clear or overwrite an entry in place; another length would shift every block behind it.
std::string entry_bytes(int32_t first, int32_t last, const std::string& name, const std::string& remark = "") {
  return memo_fixture_le32(first) + memo_fixture_le32(last) + memo_fixture_padded(name, 16) +
         memo_fixture_padded(remark, 44);
}

// The resize fills the rest with zeros, which is what makes the remaining entries properly free.
// Thirty entries fill the block exactly (8 + 30*68 = 2048); more would be cut off without a word.
std::string directory_block(int32_t next, const std::vector<std::string>& entries) {
  std::string block = memo_fixture_le32(next) + std::string(4, '\0');
  for (const std::string& e : entries) block += e;
  block.resize(2048, '\0');
  return block;
}

// Each line gets its own zero byte and the rest is 0x1A filler, the form that invariant 10 looks
// for. Lines and their zeros have 2044 bytes after the link; the resize would cut anything longer.
std::string content_block(int32_t next, const std::vector<std::string>& lines) {
  std::string block = memo_fixture_le32(next);
  for (const std::string& line : lines) block += line + '\0';
  block.resize(2048, '\x1A');
  return block;
}

// A block's position is simply its offset in this string, so the order of the pieces has to agree
// with the constants above: directory, A, the two blocks of B, the free block. Only B's first
// block has a link; the other chains end at once with -1.
std::string base_file() {
  return memo_fixture_header(base_length, block_free, directory) +
         directory_block(-1, {entry_bytes(block_a, block_a, "A", "first"), entry_bytes(block_b1, block_b2, "B")}) +
         content_block(-1, {"alpha"}) + content_block(block_b2, {"b one"}) + content_block(-1, {"b two"}) +
         content_block(-1, {"old"});
}

// The size check keeps a patch from lengthening the file by writing over its end. Being an ASSERT
// in a helper, it leaves only put32 when it fails: the test is marked failed but runs on with the
// bytes unpatched.
void put32(std::string& bytes, size_t offset, int32_t value) {
  ASSERT_LE(offset + 4, bytes.size());
  bytes.replace(offset, 4, memo_fixture_le32(value));
}

// A block whose every word names a position in the base file.
std::string junk_links_block() {
  // The words run 128, 2176, 4224, 6272, 8320 and then wrap: 10368 % 10368 is 0, the next is 2048.
  // The first five are real block positions, so a checker that followed links from an unreached
  // block would run into blocks in use.
  std::string block;
  for (int32_t word = directory; block.size() < 2048; word += 2048) block += memo_fixture_le32(word % base_length);
  return block;
}

// The file as a stopped add leaves it: `blocks` appended and counted in
// file_length, and nothing names them.
void append_unnamed(std::string& bytes, int blocks) {
  // The length is stored after the loop, so it takes in all the new blocks: with one block 12416 =
  // 10368 + 2048. Bytes that a patch adds after this call therefore lie past file_length and are
  // counted as a tail, not as unreached blocks.
  for (int k = 0; k < blocks; ++k) bytes += content_block(-1, {"never named"});
  put32(bytes, 4, static_cast<int32_t>(bytes.size()));
}

using patch = std::function<void(std::string&)>;

const char* mode_name(int mode) { return mode == memo_check_exact ? "exact" : "interrupted"; }

class memo_check_leftovers_test : public memo_fixture {};

TEST_F(memo_check_leftovers_test, the_base_file_is_sound_and_has_no_leftover) {
  test_dir_write_file("l.mem", base_file());
  for (int mode : {memo_check_exact, memo_check_interrupted}) {
    SCOPED_TRACE(mode_name(mode));
    memo_check_report report;
    EXPECT_EQ(memo_check_file("l.mem", mode, &report), nullptr);
    EXPECT_FALSE(memo_check_has_leftovers(report));
    EXPECT_EQ(report.reclaimable_bytes, 0);
    ASSERT_EQ(report.records.size(), 2u);
    // B has one line in each of its two blocks, so this also shows that the checker follows the
    // link at 4224 and joins the lines in chain order.
    EXPECT_EQ(report.records[1].lines, (std::vector<std::string>{"b one", "b two"}));
    EXPECT_EQ(report.free_blocks, std::vector<int32_t>{block_free});
  }
}

TEST_F(memo_check_leftovers_test, leftovers_pass_when_interrupted_are_counted_and_fail_exactly) {
  struct row {
    const char* what;
    patch leave;
    // Whole blocks below file_length that the file holds but no chain reaches.
    int32_t unreached;
    int64_t past;
    // Blocks that file_length takes in but the file does not hold whole; one cut off in the middle
    // counts here.
    int32_t missing;
    // Entries counted as free because their first name byte is zero, although another of their 68
    // bytes is not.
    int32_t stale;
    // 2048 for each unreached block plus the bytes past file_length, as in 2 * 2048 + 3000.
    // Missing blocks and stale entries add nothing.
    int64_t reclaimable;
    int exact_invariant;   // the first problem in memo_check_exact
  };
  // Where a row leaves several kinds of leftover, the exact check names the file's size (3) ahead
  // of unreached blocks (6) and stale entries (7). The deleted entry whose two blocks are also
  // unreached shows that 7 comes ahead of 6.
  const row rows[] = {
      // Past file_length, whatever the bytes hold.
      {"a block with link -1 past file_length", [](std::string& b) { b += content_block(-1, {"x"}); }, 0, 2048, 0, 0,
       2048, 3},
      {"junk bytes past file_length", [](std::string& b) { b += std::string(3000, '\x55'); }, 0, 3000, 0, 0, 3000, 3},
      {"a part of a block of zeros", [](std::string& b) { b += std::string(100, '\0'); }, 0, 100, 0, 0, 100, 3},
      {"a block of junk links past file_length", [](std::string& b) { b += junk_links_block(); }, 0, 2048, 0, 0, 2048,
       3},
      // Blocks below file_length on no chain.
      {"a block appended and never named", [](std::string& b) { append_unnamed(b, 1); }, 1, 0, 0, 0, 2048, 6},
      {"a freed chain never pushed on the free chain", [](std::string& b) { b.replace(entry_b, 68, 68, '\0'); }, 2, 0,
       0, 0, 4096, 6},
      {"the free chain's first block taken off it and never used", [](std::string& b) { put32(b, 8, -1); }, 1, 0, 0,
       0, 2048, 6},
      {"a directory block replaced by a copy",
       [](std::string& b) {
         // The copy lands at 10368 and directory_head is turned to it. Both directory blocks name
         // the same records, but only the copy is reached, so the old one at 128 is the single
         // unreached block.
         b += b.substr(directory, 2048);
         put32(b, 4, base_length + 2048);
         put32(b, 12, base_length);
       },
       1, 0, 0, 0, 2048, 6},
      // A header that reached the disk before the blocks appended under it.
      {"a file one block shorter than file_length", [](std::string& b) { put32(b, 4, base_length + 2048); }, 0, 0, 1, 0,
       0, 3},
      {"a file ending inside the last of three blocks under file_length",
       [](std::string& b) {
         // The file now has 15464 bytes against a file_length of 16512. The blocks at 10368 and
         // 12416 are whole but unreached; the one at 14464 has only 1000 of its bytes and is
         // missing, and those 1000 bytes are not reclaimable.
         b += std::string(2048 * 2 + 1000, 'p');
         put32(b, 4, base_length + 3 * 2048);
       },
       2, 0, 1, 0, 4096, 3},
      {"a file ending inside a missing block",
       [](std::string& b) {
         // Here even the first of the three blocks has only 1000 bytes, so all three are missing
         // and nothing can be reclaimed.
         b += std::string(1000, 'p');
         put32(b, 4, base_length + 3 * 2048);
       },
       0, 0, 3, 0, 0, 3},
      // Free entries not all zero.
      {"an added entry whose first name byte never reached the disk",
       [](std::string& b) {
         // Everything of the entry is written but the first byte of its name, so it still counts
         // as free. Its first_block is not followed: block 8320 stays on the free chain alone, and
         // the row expects no clash between the two.
         b.replace(entry_free, 68, entry_bytes(block_free, block_free, "C"));
         b[entry_free + 8] = '\0';
       },
       0, 0, 0, 1, 0, 7},
      {"a free entry with one stray byte", [](std::string& b) { b[entry_free + 67] = 1; }, 0, 0, 0, 1, 0, 7},
      {"a deleted entry with only its first name byte cleared", [](std::string& b) { b[entry_b + 8] = '\0'; }, 2, 0, 0,
       1, 4096, 7},
      // Together.
      {"a freed chain, a stale entry and junk past file_length",
       [](std::string& b) {
         // Clearing this one byte frees the entry, so B's two blocks lose their only chain: two
         // unreached blocks and one stale entry from a single byte.
         b[entry_b + 8] = '\0';
         b += std::string(3000, 'j');
       },
       2, 3000, 0, 1, 2 * 2048 + 3000, 3},
      {"blocks appended and never named, then a tail past file_length",
       [](std::string& b) {
         // The order matters: append_unnamed sets file_length from the size so far, so the 2048 +
         // 3 bytes added next fall outside it and give the 2051 in the row.
         append_unnamed(b, 2);
         b += junk_links_block() + "abc";
       },
       2, 2051, 0, 0, 2 * 2048 + 2051, 3},
      {"a short file whose freed chain was never pushed",
       [](std::string& b) {
         b.replace(entry_b, 68, 68, '\0');
         put32(b, 4, base_length + 2 * 2048);
       },
       2, 0, 2, 0, 4096, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row starts from a new base file, so no leftover carries over into the next row.
    std::string bytes = base_file();
    r.leave(bytes);
    test_dir_write_file("l.mem", bytes);
    memo_check_report report;
    const char* problem = memo_check_file("l.mem", memo_check_interrupted, &report);
    EXPECT_EQ(problem, nullptr) << problem;
    EXPECT_TRUE(memo_check_has_leftovers(report));
    EXPECT_EQ(report.unreached_blocks, r.unreached);
    EXPECT_EQ(report.bytes_past_file_length, r.past);
    EXPECT_EQ(report.missing_blocks, r.missing);
    EXPECT_EQ(report.stale_free_entries, r.stale);
    EXPECT_EQ(report.reclaimable_bytes, r.reclaimable);
    // The record a reader sees is whole.
    ASSERT_FALSE(report.records.empty());
    // No row touches A's entry or its block, so A must come through whole each time. B cannot
    // serve here, since some rows clear its entry.
    EXPECT_EQ(report.records.front().lines, std::vector<std::string>{"alpha"});

    memo_check_report exact;
    EXPECT_NE(memo_check_file("l.mem", memo_check_exact, &exact), nullptr);
    ASSERT_FALSE(exact.problems.empty());
    EXPECT_EQ(exact.problems.front().invariant, r.exact_invariant) << exact.problems.front().text;
    EXPECT_EQ(exact.reclaimable_bytes, r.reclaimable) << "counted in either mode";
  }
}

TEST_F(memo_check_leftovers_test, damage_fails_in_either_mode) {
  // A tail past file_length, and a file short of file_length, as the
  // leftover rows have them: damage once anything reaches into them.
  const patch tail = [](std::string& b) { b += content_block(-1, {"tail"}); };
  // file_length becomes 14464 while the file ends at 10368. The positions 10368 and 12416 are then
  // valid by their number, but the file holds no bytes there.
  const patch short_by_two = [](std::string& b) { put32(b, 4, base_length + 2 * 2048); };
  const patch short_inside_a_block = [](std::string& b) {
    b += std::string(1000, '\x1A');
    put32(b, 4, base_length + 2048);
  };
  struct row {
    const char* what;
    // Applied from left to right. The leftover comes first and is harmless by itself; the put
    // after it makes something in use point into it.
    std::vector<patch> damage;
    // Begins with the letter I, the invariant's number and the position of the faulty word. The
    // test also takes the number from it with atoi, so this form has to be kept.
    const char* first_problem;   // the start of the text in either mode
  };
  // Captures by value, since the returned patch is stored in the table and runs long after this
  // call's parameters are gone.
  const auto put = [](size_t offset, int32_t value) -> patch {
    return [offset, value](std::string& b) { put32(b, offset, value); };
  };
  // The same position 10368 gives two different texts. With a tail, file_length is still 10368, so
  // the link is no block position at all; in a short file file_length lies beyond it, so the
  // position is good but the block passes the end of the file. Where two chains claim a block, the
  // later one is blamed: record 1 already has 6272, so the fault is told at 4224, in the chain of
  // record 2.
  const row rows[] = {
      {"a link into the tail", {tail, put(block_b2, base_length)}, "I4 at 6272: link 10368 is not a block position"},
      {"a first_block into the tail", {tail, put(entry_a, base_length), put(entry_a + 4, base_length)},
       "I4 at 136: first_block 10368 is not"},
      {"a last_block into the tail", {tail, put(entry_a + 4, base_length)}, "I8 at 140: entry at 136: last_block 10368"},
      {"free_head into the tail", {tail, put(8, base_length)}, "I4 at 8: free_head 10368 is not"},
      {"the directory's link into the tail", {tail, put(directory, base_length)}, "I4 at 128: link 10368 is not"},
      {"a link to a missing block", {short_by_two, put(block_b2, base_length)},
       "I4 at 6272: link 10368: the block passes the end of the file"},
      {"a link to the last missing block", {short_by_two, put(block_b2, base_length + 2048)},
       "I4 at 6272: link 12416: the block passes the end"},
      {"a first_block at a missing block", {short_by_two, put(entry_a, base_length), put(entry_a + 4, base_length)},
       "I4 at 136: first_block 10368: the block passes the end"},
      {"free_head at a missing block", {short_by_two, put(8, base_length)}, "I4 at 8: free_head 10368: the block passes"},
      {"directory_head at a missing block", {short_by_two, put(12, base_length)},
       "I4 at 12: directory_head 10368: the block passes"},
      {"a link to the block the file holds only in part", {short_inside_a_block, put(block_b2, base_length)},
       "I4 at 6272: link 10368: the block passes the end"},
      {"file_length not 128 + 2048*n, short of the file", {put(4, base_length - 1)}, "I3 at 4: file_length 10367 is not"},
      {"file_length not 128 + 2048*n, past the file", {put(4, base_length + 1)}, "I3 at 4: file_length 10369 is not"},
      {"file_length inside the header", {put(4, 100)}, "I3 at 4: file_length 100 is not"},
      {"a content chain that loops", {put(block_b2, block_b1)}, "I5 at 6272: the content chain of record 2 loops"},
      {"two records share a block", {put(entry_a, block_b2), put(entry_a + 4, block_b2)}, "I5 at 4224: block 6272 is on the content chain of record 1 and on the content chain of record 2"},
      {"a freed chain on the free chain while its entry is in use", {put(8, block_b1)},
       "I5 at 8: block 4224 is on the content chain of record 2 and on the free chain"},
      {"an entry in use whose chain does not end at its last_block", {put(entry_b + 4, block_b1)},
       "I8 at 208: entry at 204: last_block 4224, but its chain ends at 6272"},
      {"an entry in use without a content block", {put(entry_a, -1)}, "I8 at 136: entry at 136 has no content block"},
      {"a zero byte in a name in use", {[](std::string& b) { b[entry_a + 10] = '\0'; }},
       "I8 at 136: entry at 136 has a zero byte"},
      {"an entry in use with only its name written",
       {[](std::string& b) { b.replace(entry_free + 8, 16, memo_fixture_padded("C", 16)); }},
       "I8 at 272: entry at 272 has a zero byte"},
      {"two names equal after folding", {[](std::string& b) { b[entry_b + 8] = 'a'; }}, "I9 at 212: entry at 204 repeats"},
      {"a line without its zero", {[](std::string& b) { b.replace(block_a + 4, 2044, 2044, 'x'); }},
       "I10 at 2180: a line at offset 4 of block 2176 has no zero"},
      {"a free block whose filler is broken", {[](std::string& b) { b[block_free + 2000] = 'q'; }},
       "I10 at 10320: byte 2000 of block 8320"},
      {"a directory block's reserved word set", {[](std::string& b) { b[directory + 5] = 1; }}, "I7 at 132:"},
      {"a misaligned link", {put(block_b1, block_b2 + 4)}, "I4 at 4224: link 6276 is not a block position"},
      {"a header field broken", {[](std::string& b) { b[40] = 69; }}, "I2 at 40: layout word at 40 is 69"},
      {"damage beside leftovers",
       {tail, [](std::string& b) { b[entry_free + 3] = 9; }, put(block_b2, block_b1)},
       "I5 at 6272: the content chain of record 2 loops"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string bytes = base_file();
    for (const patch& p : r.damage) p(bytes);
    test_dir_write_file("l.mem", bytes);
    for (int mode : {memo_check_interrupted, memo_check_exact}) {
      SCOPED_TRACE(mode_name(mode));
      memo_check_report report;
      const char* problem = memo_check_file("l.mem", mode, &report);
      // Has to be fatal, because the null pointer of a passed check would be turned into a
      // std::string below.
      ASSERT_NE(problem, nullptr);
      const std::string expected = r.first_problem;
      // In exact mode a leftover found first comes first.
      if (mode == memo_check_interrupted || report.problems.front().invariant == std::atoi(r.first_problem + 1)) {
        EXPECT_EQ(std::string(problem).substr(0, expected.size()), expected) << problem;
      } else {
        // With a tail, for example, the exact check first tells I3, as the file is longer than
        // file_length, and the I4 of the damage comes further down. So the whole list is searched,
        // by invariant number only; the wording is held by the interrupted run.
        bool found = false;
        for (const memo_check_problem& p : report.problems) {
          found = found || p.invariant == std::atoi(r.first_problem + 1);
        }
        EXPECT_TRUE(found) << problem;
      }
    }
  }
}

}  // namespace
