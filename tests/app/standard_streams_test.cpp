// The command line at the edges of its standard descriptors: closed ones
// never make the memo file a place for the program's own output, a full
// device fails the command with the system's reason, and a reader that
// goes away ends the output without a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

class standard_streams_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    test_dir_write_file("a.txt", "one\ntwo\n");
    ASSERT_EQ(program_run({"add", "book.mem", "a.txt", "--name", "ALPHA", "--create"}).status, 0);
  }
  void TearDown() override { test_dir_leave(&dir_); }
  test_dir dir_;
};

// `words` run by the shell with the program's path for $Q.
tmux_session_process_result shell(const std::string& words) {
  test_dir_write_file("stdin.txt", "");
  const tmux_session_process_result r =
      tmux_session_run_process({"/bin/sh", "-c", "Q='" QJ7_BINARY "'; " + words}, "stdin.txt", {});
  EXPECT_TRUE(r.finished) << words;
  return r;
}

TEST_F(standard_streams_test, closed_descriptors_leave_the_memo_file_byte_for_byte) {
  const std::string before = test_dir_read_file("book.mem");
  const char* const cases[] = {
      "\"$Q\" ls book.mem >&-",
      "\"$Q\" cat book.mem ALPHA >&-",
      "\"$Q\" info book.mem >&-",
      "\"$Q\" ls book.mem 2>&-",
      "\"$Q\" cat book.mem NONE 2>&-",
      "\"$Q\" info book.mem >&- 2>&-",
      "\"$Q\" ls book.mem <&-",
      "\"$Q\" check book.mem >&- 2>&- <&-",
  };
  for (const char* words : cases) {
    SCOPED_TRACE(words);
    shell(words);
    EXPECT_EQ(test_dir_read_file("book.mem"), before);
    EXPECT_EQ(program_run({"check", "book.mem"}).status, 0);
  }
  // A command that writes the memo file with its output closed still does
  // its work, and only that.
  const tmux_session_process_result added = shell("\"$Q\" add book.mem a.txt --name BETA >&- 2>&-");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(program_run({"cat", "book.mem", "BETA"}).out, "one\ntwo\n");
}

TEST_F(standard_streams_test, a_full_device_fails_the_command_with_the_reason) {
  for (const char* words : {"\"$Q\" cat book.mem ALPHA >/dev/full", "\"$Q\" ls book.mem >/dev/full",
                            "\"$Q\" --help >/dev/full"}) {
    SCOPED_TRACE(words);
    const tmux_session_process_result r = shell(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qj7memo: write error: No space left on device\n");
  }
}

TEST_F(standard_streams_test, a_reader_that_goes_away_ends_the_output_quietly) {
  // Enough records that the listing is larger than a pipe holds.
  std::vector<std::string> add = {"add", "book.mem"};
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "r" + std::to_string(i) + ".txt";
    test_dir_write_file(name, "x\n");
    add.push_back(name);
  }
  ASSERT_EQ(program_run(add).status, 0);
  // The program's own status comes out on standard error: it ends as a
  // command does, not killed by the signal a closed pipe sends.
  const tmux_session_process_result r = shell("(\"$Q\" ls book.mem; echo \"status $?\" >&2) | head -c 10 >/dev/null");
  EXPECT_EQ(r.err, "status 0\n");
  EXPECT_EQ(program_run({"check", "book.mem"}).status, 0);
}

}  // namespace
