// `qj7memo check` on memo files with one kind of damage each: it names the
// damage by the number of the rule broken, exits 1 and never writes.  A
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

// Writes value low byte first: 999936 (hex F4200) becomes 00 42 0F 00, and -1 becomes four FF
// bytes. The cast to unsigned keeps the shifts free of the sign. A failed bounds assertion returns
// from this function only, so the caller carries on with the file unchanged.
void put32(std::string* file, size_t offset, int32_t value) {
  ASSERT_LE(offset + 4, file->size());
  for (int i = 0; i < 4; ++i) (*file)[offset + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// The file the damage starts from: records A (2176), B (freed: 4224) and
// C (6272), their entries 0, 1 (free) and 2 of the directory block at 128.
constexpr size_t entry_a = 128 + 8;
constexpr size_t entry_b = 128 + 8 + 68;
constexpr size_t entry_c = 128 + 8 + 2 * 68;
constexpr int32_t block_a = 2176;
constexpr int32_t block_c = 6272;
// 8320 bytes: the 128-byte header, the directory block and three content blocks of 2048 each.
constexpr int32_t file_length = 128 + 4 * 2048;

struct damage_case {
  const char* title;
  std::function<void(std::string*)> damage;
  int rule;   // the number check prints first
};

class command_line_check_test : public ::testing::Test {
 protected:
  // Builds the same starting file for each test. Adding three records and removing the middle one
  // leaves a free entry between two used ones and one free block, so damage to free and used parts
  // can start from one file.
  void SetUp() override {
    dir_ = test_dir_enter();
    for (const char* name : {"A", "B", "C"}) {
      ASSERT_EQ(run({"add", "sound.mem", "-", "--name", name, "--create"}, std::string("line of ") + name + "\n").status, 0);
    }
    ASSERT_EQ(run({"rm", "sound.mem", "B"}).status, 0);
    sound_ = test_dir_read_file("sound.mem");
    // The fixed offsets above fit only this layout. A fatal failure in SetUp keeps the test body
    // from running on a file laid out otherwise.
    ASSERT_EQ(sound_.size(), static_cast<size_t>(file_length));
  }
  void TearDown() override { test_dir_leave(&dir_); }

  test_dir dir_;
  std::string sound_;
};

TEST_F(command_line_check_test, the_undamaged_file_is_sound) {
  const run_result r = run({"check", "sound.mem"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sound.mem: sound: 2 records, 4 blocks, 1 free\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(command_line_check_test, each_damage_is_named_and_exits_1) {
  const damage_case cases[] = {
      {"wrong tag", [](std::string* f) { (*f)[3] = 'y'; }, 1},
      {"header cut short", [](std::string* f) { f->resize(100); }, 1},
      {"layout word changed", [](std::string* f) { (*f)[34] = 5; }, 2},
      {"file_length not the size", [](std::string* f) { f->append(10, '\0'); }, 3},
      {"directory_head outside the file", [](std::string* f) { put32(f, 12, 999936); }, 4},
      {"a content chain loops", [](std::string* f) { put32(f, block_a, block_a); }, 5},
      {"the free chain shares a record's block", [](std::string* f) { put32(f, 8, block_a); }, 5},
      {"last_block does not end the chain", [](std::string* f) { put32(f, entry_a + 4, block_c); }, 8},
      {"a block on no chain",
       [](std::string* f) {
         std::string block(2048, '\x1A');
         put32(&block, 0, -1);
         f->append(block);
         // The length word grows with the file, to 10368; left at 8320 it would break rule 3 as
         // well, as the appended bytes do in the earlier case.
         put32(f, 4, file_length + 2048);
       },
       6},
      {"a free entry that is not all zero", [](std::string* f) { (*f)[entry_b + 30] = 'x'; }, 7},
      {"two names equal but for case", [](std::string* f) { (*f)[entry_c + 8] = 'a'; }, 9},
      {"a line without its zero",
       [](std::string* f) {
         // Starts after the block's 4-byte link, which stays intact, and fills the other 2044
         // bytes so that no zero is left in the block.
         for (size_t i = block_a + 4; i < static_cast<size_t>(block_a) + 2048; ++i) (*f)[i] = 'x';
       },
       10},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh copy for each case, so that damage does not add up.
    std::string file = sound_;
    c.damage(&file);
    test_dir_write_file("damaged.mem", file);
    const run_result r = run({"check", "damaged.mem"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // rfind from position 0 matches only at the start of the output, so this must be the first
    // problem reported. The space after the number keeps I1 from matching I10.
    EXPECT_EQ(r.out.rfind("damaged.mem: I" + std::to_string(c.rule) + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ndamaged.mem: damaged: "), std::string::npos) << r.out;
    EXPECT_EQ(test_dir_read_file("damaged.mem"), file) << "check wrote to the file";
  }
}

TEST_F(command_line_check_test, many_problems_are_shown_up_to_a_limit_then_counted) {
  // Every free entry of the directory block spoiled: 27 problems.
  std::string file = sound_;
  // Entries 3 to 29 are 27; 0 and 2 hold records A and C and are left alone.
  for (int j = 3; j < 30; ++j) file[128 + 8 + 68 * j + 20] = 'x';
  // B's freed entry is the 28th problem: 20 are printed and the other 8 only counted.
  file[entry_b + 20] = 'x';
  test_dir_write_file("damaged.mem", file);
  const run_result r = run({"check", "damaged.mem"});
  EXPECT_EQ(r.status, 1);
  size_t problem_lines = 0;
  for (size_t at = r.out.find("damaged.mem: I7 "); at != std::string::npos; at = r.out.find("damaged.mem: I7 ", at + 1)) {
    ++problem_lines;
  }
  EXPECT_EQ(problem_lines, 20u) << r.out;
  EXPECT_NE(r.out.find("damaged.mem: 8 more problems\ndamaged.mem: damaged: 28 problems\n"), std::string::npos) << r.out;
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain blocking
// open would hang the run.
TEST_F(command_line_check_test, a_fifo_is_refused_without_blocking_and_exits_2) {
  ASSERT_EQ(mkfifo("pipe.mem", 0600), 0);
  const run_result r = run({"check", "pipe.mem"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qj7memo: pipe.mem: File can not open.\n");
}

}  // namespace
