// `qj7memo check` on memo files with one kind of damage each: it names the
// damage by the number of the rule broken, exits 1 and never writes.  What
// a stopped change leaves (bytes and blocks nothing reaches, free entries
// not cleared) is no damage: it exits 0 and tells the space to reclaim.  A
// file it cannot read exits 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

namespace {

using run_result = program_run_result;

run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
  return program_run(arguments, input);
}

// Stores value low byte first, so 8320 (0x2080) goes in as 80 20 00 00. The cast to unsigned makes
// the shift of a negative value well defined: -1 becomes four FF bytes. The bytes must already
// exist, since this overwrites and does not extend. A failed ASSERT_LE returns from this helper
// alone, and the calling test runs on with the word unchanged.
void put32(std::string* file, size_t offset, int32_t value) {
  ASSERT_LE(offset + 4, file->size());
  for (int i = 0; i < 4; ++i) (*file)[offset + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// The file the damage starts from: records A (2176), B (freed: 4224) and
// C (6272), their entries 0, 1 (free) and 2 of the directory block at 128.
constexpr size_t entry_a = 128 + 8;
// 204. An entry takes 68 bytes: the first block's offset at +0, the last block's at +4, and 60
// bytes at +8 that begin with the name.
constexpr size_t entry_b = 128 + 8 + 68;
constexpr size_t entry_c = 128 + 8 + 2 * 68;
// The blocks follow the 128-byte header at steps of 2048: the directory at 128, A at 128 + 2048 =
// 2176, C at 128 + 3 * 2048 = 6272. A block's first four bytes link to the next block of its
// chain, -1 ending it.
constexpr int32_t block_a = 2176;
constexpr int32_t block_c = 6272;
// 8320: the header and four blocks, B's freed block included.
constexpr int32_t file_length = 128 + 4 * 2048;

struct damage_case {
  const char* title;
  // Edits a copy of the sound file in place, and may also lengthen or shorten it.
  std::function<void(std::string*)> damage;
  int rule;   // the number check prints first
};

class command_line_check_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    // The order of the adds fixes which entry and block each record gets, and the offset constants
    // above rely on it.
    for (const char* name : {"A", "B", "C"}) {
      ASSERT_EQ(run({"add", "sound.mem", "-", "--name", name, "--create"}, std::string("line of ") + name + "\n").status, 0);
    }
    // Removing B, the middle record, leaves a free entry between two used ones and one block on
    // the free chain without shortening the file, which the size check below confirms.
    ASSERT_EQ(run({"rm", "sound.mem", "B"}).status, 0);
    sound_ = test_dir_read_file("sound.mem");
    ASSERT_EQ(sound_.size(), static_cast<size_t>(file_length));
  }
  void TearDown() override { test_dir_leave(&dir_); }

  test_dir dir_;
  // Bytes of the undamaged file, read once per test; the tests change copies, so one case's damage
  // does not reach the next.
  std::string sound_;
};

TEST_F(command_line_check_test, the_undamaged_file_is_sound) {
  const run_result r = run({"check", "sound.mem"});
  EXPECT_EQ(r.status, 0);
  // The 4 blocks are the directory, A's, C's and the freed one, so the free block is counted in
  // both numbers.
  EXPECT_EQ(r.out, "sound.mem: sound: 2 records, 4 blocks, 1 free\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(command_line_check_test, each_damage_is_named_and_exits_1) {
  const damage_case cases[] = {
      {"wrong tag", [](std::string* f) { (*f)[3] = 'y'; }, 1},
      {"header cut short", [](std::string* f) { f->resize(100); }, 1},
      {"layout word changed", [](std::string* f) { (*f)[34] = 5; }, 2},
      {"file_length not 128 + 2048*n", [](std::string* f) { put32(f, 4, file_length - 2); }, 3},
      {"directory_head outside the file", [](std::string* f) { put32(f, 12, 999936); }, 4},
      {"a link into the bytes past file_length",
       [](std::string* f) {
         // The bytes at 8320 now exist, but file_length still ends there, so C's link names the
         // first offset outside the file proper.
         f->append(2048, '\xFF');
         put32(f, block_c, file_length);
       },
       4},
      {"a link to a block short of file_length",
       [](std::string* f) {
         // The reverse of the case before: file_length now covers a fifth block at 8320, but no
         // bytes were added, so C's link leads to nothing.
         put32(f, 4, file_length + 2048);
         put32(f, block_c, file_length);
       },
       4},
      {"a content chain loops", [](std::string* f) { put32(f, block_a, block_a); }, 5},
      {"the free chain shares a record's block", [](std::string* f) { put32(f, 8, block_a); }, 5},
      {"last_block does not end the chain", [](std::string* f) { put32(f, entry_a + 4, block_c); }, 8},
      {"a directory block's reserved word set", [](std::string* f) { (*f)[128 + 6] = 1; }, 7},
      {"an entry in use without a content block", [](std::string* f) { put32(f, entry_a, -1); }, 8},
      {"two names equal but for case", [](std::string* f) { (*f)[entry_c + 8] = 'a'; }, 9},
      {"a line without its zero",
       [](std::string* f) {
         // Fills the 2044 bytes after A's link, leaving no zero anywhere in the block's content.
         for (size_t i = block_a + 4; i < static_cast<size_t>(block_a) + 2048; ++i) (*f)[i] = 'x';
       },
       10},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string file = sound_;
    c.damage(&file);
    test_dir_write_file("damaged.mem", file);
    const run_result r = run({"check", "damaged.mem"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. The space after the number keeps I1 from matching I10.
    EXPECT_EQ(r.out.rfind("damaged.mem: I" + std::to_string(c.rule) + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ndamaged.mem: damaged: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "qj7memo: damaged.mem: qj7memo salvage damaged.mem NEWFILE saves every record that can still be read\n");
    EXPECT_EQ(test_dir_read_file("damaged.mem"), file) << "check wrote to the file";
  }
}

TEST_F(command_line_check_test, many_problems_are_shown_up_to_a_limit_then_counted) {
  // Every free entry of the directory block named, with no content block:
  // 28 problems.
  std::string file = sound_;
  // Entry 0 is A and entry 2 is C; the other 28 of the block's 30 entries (8 + 30 * 68 = 2048) are
  // filled. The names N1 to N29 differ, so no duplicate-name problem adds to the count.
  for (int j = 1; j < 30; ++j) {
    if (j == 2) continue;   // C
    const size_t entry = 128 + 8 + 68 * j;
    put32(&file, entry, -1);
    put32(&file, entry + 4, -1);
    std::string name = "N";
    name += std::to_string(j);
    // Replaces 60 bytes with exactly 60, so nothing after the name moves.
    file.replace(entry + 8, 60, name + std::string(60 - name.size(), ' '));
  }
  test_dir_write_file("damaged.mem", file);
  const run_result r = run({"check", "damaged.mem"});
  EXPECT_EQ(r.status, 1);
  size_t problem_lines = 0;
  for (size_t at = r.out.find("damaged.mem: I8 "); at != std::string::npos; at = r.out.find("damaged.mem: I8 ", at + 1)) {
    ++problem_lines;
  }
  // 20 lines shown and 8 merely counted make up the 28.
  EXPECT_EQ(problem_lines, 20u) << r.out;
  EXPECT_NE(r.out.find("damaged.mem: 8 more problems\ndamaged.mem: damaged: 28 problems\n"), std::string::npos) << r.out;
}

TEST_F(command_line_check_test, leftovers_of_a_stopped_change_are_sound_and_told_as_space_to_reclaim) {
  struct leftover_case {
    const char* title;
    std::function<void(std::string*)> leave;
    std::string out;
  };
  // A block whose link is -1, so it leads nowhere, and which no other block or entry names.
  const std::string block_on_no_chain = [] {
    std::string block(2048, '\x1A');
    put32(&block, 0, -1);
    return block;
  }();
  const std::string sound = "left.mem: sound: 2 records, 4 blocks, 1 free\n";
  const std::string leftovers = "left.mem: leftovers of an interrupted change: ";
  const std::string reclaims = " of leftovers, which condense reclaims\n";
  const leftover_case cases[] = {
      {"a byte past file_length", [](std::string* f) { f->append(1, '\0'); },
       sound + leftovers + "1 byte past file_length\nleft.mem: 1 byte" + reclaims},
      {"junk past file_length", [](std::string* f) { f->append(3000, '\x55'); },
       sound + leftovers + "3000 bytes past file_length\nleft.mem: 3000 bytes" + reclaims},
      {"a block appended and never named",
       [&](std::string* f) {
         // Raising file_length along with the append makes this a fifth block on no chain; without
         // it the same bytes would count as a tail past file_length.
         f->append(block_on_no_chain);
         put32(f, 4, file_length + 2048);
       },
       "left.mem: sound: 2 records, 5 blocks, 1 free\n" + leftovers + "1 block on no chain\nleft.mem: 2048 bytes" +
           reclaims},
      {"a freed block never pushed on the free chain", [](std::string* f) { put32(f, 8, -1); },
       "left.mem: sound: 2 records, 4 blocks, 0 free\n" + leftovers + "1 block on no chain\nleft.mem: 2048 bytes" +
           reclaims},
      {"a header written before the blocks under it", [](std::string* f) { put32(f, 4, file_length + 2 * 2048); },
       sound + leftovers + "2 blocks missing below file_length\nleft.mem: 0 bytes" + reclaims},
      {"a free entry not cleared", [](std::string* f) { (*f)[entry_b + 30] = 'x'; },
       sound + leftovers + "1 free entry not all zero\nleft.mem: 0 bytes" + reclaims},
      {"all but a short file at once",
       [&](std::string* f) {
         (*f)[entry_b + 30] = 'x';
         (*f)[entry_c + 68 + 1] = 'y';
         // Emptying the free chain strands B's block, and the appended block is the second on no
         // chain: 2 * 2048 + 3000 = 7096 bytes to reclaim. The block must be appended before the
         // junk, so that it lies at 8320, where the raised file_length covers it.
         put32(f, 8, -1);
         f->append(block_on_no_chain);
         put32(f, 4, file_length + 2048);
         f->append(std::string(3000, 'j'));
       },
       "left.mem: sound: 2 records, 5 blocks, 0 free\n" + leftovers +
           "2 blocks on no chain, 3000 bytes past file_length, 2 free entries not all zero\n"
           "left.mem: 7096 bytes" + reclaims},
  };
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string file = sound_;
    c.leave(&file);
    test_dir_write_file("left.mem", file);
    const run_result r = run({"check", "left.mem"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test_dir_read_file("left.mem"), file) << "check wrote to the file";
  }
}

TEST_F(command_line_check_test, damage_beside_leftovers_names_only_the_damage) {
  std::string file = sound_;
  file[entry_b + 30] = 'x';
  file.append(3000, '\x55');
  // A's block links to itself, the shortest possible loop. The exact comparison below also shows
  // that the stray byte and the tail go unmentioned once there is damage.
  put32(&file, block_a, block_a);
  test_dir_write_file("damaged.mem", file);
  const run_result r = run({"check", "damaged.mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "damaged.mem: I5 at 2176: the content chain of record 1 loops back to block 2176\n"
            "damaged.mem: damaged: 1 problem\n");
}

TEST_F(command_line_check_test, the_next_change_cuts_off_a_tail_that_nothing_names) {
  std::string file = sound_;
  for (int k = 0; k < 100; ++k) {
    std::string block(2048, '\0');
    // Fills the tail with words that look like block offsets, 128 up to 128 + 59 * 2048 = 120960,
    // shifted by one place from block to block. The first ones name the real directory and A's
    // block, yet file_length is left alone, so check must still pass.
    for (size_t w = 0; w < block.size(); w += 4) put32(&block, w, static_cast<int32_t>(128 + 2048 * ((w / 4 + k) % 60)));
    file += block;
  }
  test_dir_write_file("left.mem", file);
  ASSERT_EQ(run({"check", "left.mem"}).status, 0);
  ASSERT_EQ(run({"rm", "left.mem", "A"}).status, 0);
  const run_result r = run({"check", "left.mem"});
  EXPECT_EQ(r.out, "left.mem: sound: 1 records, 4 blocks, 2 free\n");
  // Removing A frees its block without shortening the file, so the return to 8320 bytes comes from
  // dropping the 204800-byte tail.
  EXPECT_EQ(test_dir_read_file("left.mem").size(), static_cast<size_t>(file_length));
}

TEST_F(command_line_check_test, a_fifo_is_refused_without_blocking_and_exits_2) {
  // Nothing opens the other end of the pipe, so a plain blocking open for reading would wait for a
  // writer and the run would not end by itself.
  ASSERT_EQ(mkfifo("pipe.mem", 0600), 0);
  const run_result r = run({"check", "pipe.mem"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qj7memo: pipe.mem: File can not open.\n");
}

}  // namespace
