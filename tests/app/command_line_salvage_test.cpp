// The commands for deleted and damaged records through the built program:
// ls --deleted lists what a deletion left, undelete brings it back as a
// new record, salvage saves what a damaged file still holds.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

// Runs the built program as separate processes against a two-record m.mem and judges it by exit
// status, output and file bytes. Each test starts from a fresh ALPHA and BETA, then changes state
// step by step, so later checks rest on the commands before them. A failed ASSERT in SetUp keeps
// the test body from running on a half-made file, while TearDown still runs.
class command_line_salvage_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    test_dir_write_file("a.txt", "alpha one\nalpha two\n");
    test_dir_write_file("b.txt", "beta\n");
    ASSERT_EQ(program_run({"add", "m.mem", "a.txt", "--name", "ALPHA", "--create"}).status, 0);
    ASSERT_EQ(program_run({"add", "m.mem", "b.txt", "--name", "BETA"}).status, 0);
  }
  void TearDown() override { test_dir_leave(&dir_); }
  test_dir dir_;
};

TEST_F(command_line_salvage_test, a_deleted_record_is_listed_and_comes_back_under_a_new_name) {
  ASSERT_EQ(program_run({"rm", "m.mem", "ALPHA"}).status, 0);
  const program_run_result listed = program_run({"ls", "m.mem", "--deleted"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The byte count leaves out line ends: "alpha one" and "alpha two" are 9 bytes each, so 18,
  // though a.txt has 20.
  EXPECT_EQ(listed.out, "   1        2 lines         18 bytes  alpha one\n");
  // Both refusals come before the good undelete, which then also shows that a refused one leaves
  // entry 1 in place.
  EXPECT_EQ(program_run({"undelete", "m.mem", "1", "--name", "BETA"}).status, 1) << "a name in use";
  EXPECT_EQ(program_run({"undelete", "m.mem", "2", "--name", "GAMMA"}).status, 1) << "no such number";
  const program_run_result back = program_run({"undelete", "m.mem", "1", "--name", "AGAIN"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(program_run({"cat", "m.mem", "AGAIN"}).out, "alpha one\nalpha two\n");
  EXPECT_EQ(program_run({"cat", "m.mem", "BETA"}).out, "beta\n");
  EXPECT_EQ(program_run({"check", "m.mem"}).status, 0);
  ASSERT_EQ(program_run({"condense", "m.mem"}).status, 0);
  EXPECT_EQ(program_run({"ls", "m.mem", "--deleted"}).out, "") << "nothing left after a condense";
}

TEST_F(command_line_salvage_test, salvage_saves_what_a_file_with_a_broken_tag_holds_and_never_writes_it) {
  std::string bytes = test_dir_read_file("m.mem");
  // Only the copy in memory changes; m.mem stays whole for the sound case at the end.
  bytes[0] = 'X';   // no longer a memo file by its tag
  test_dir_write_file("broken.mem", bytes);
  EXPECT_NE(program_run({"ls", "broken.mem"}).status, 0);
  const program_run_result saved = program_run({"salvage", "broken.mem", "saved.mem"});
  // Status 1 here does not mean nothing was saved: both records come out, and 0 is kept for an
  // undamaged source.
  EXPECT_EQ(saved.status, 1) << "the header was damaged: " << saved.out;
  EXPECT_NE(saved.out.find("ALPHA: saved\n"), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("BETA: saved\n"), std::string::npos) << saved.out;
  EXPECT_EQ(test_dir_read_file("broken.mem"), bytes);
  EXPECT_EQ(program_run({"check", "saved.mem"}).status, 0);
  EXPECT_EQ(program_run({"cat", "saved.mem", "ALPHA"}).out, "alpha one\nalpha two\n");
  // Needs the saved.mem made above; the later runs name fresh outputs so that this refusal cannot
  // be what they meet.
  EXPECT_EQ(program_run({"salvage", "broken.mem", "saved.mem"}).status, 2) << "OUT exists";
  EXPECT_EQ(program_run({"salvage", "missing.mem", "other.mem"}).status, 2);
  const program_run_result sound = program_run({"salvage", "m.mem", "copy.mem"});
  EXPECT_EQ(sound.status, 0) << sound.out;
}

}  // namespace
