// Sharing a memo file: the reading commands open it read only (a file the
// user may only read is read), they run beside the full-screen program
// that holds the file, and a writer waits with --wait for the holder to
// let it go.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

using run_result = program_run_result;

run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
  return program_run(arguments, input);
}

// Each reading command and a piece of what it must print for book.mem,
// which holds KEEP with the line "kept".
struct reading_case {
  std::vector<std::string> arguments;
  std::string shows;
};

const std::vector<reading_case> reading_cases = {
    {{"ls", "book.mem"}, "KEEP"},
    {{"cat", "book.mem", "KEEP"}, "kept"},
    {{"extract", "book.mem", "KEEP", "-C", "out"}, ""},
    {{"info", "book.mem"}, "1"},
    {{"check", "book.mem"}, "sound: 1 records"},
};

// Every reading command works on book.mem as things stand; extract's file
// is looked at too.
void expect_every_reader_works(const std::string& who) {
  for (const reading_case& c : reading_cases) {
    ::mkdir("out", 0777);
    ::unlink("out/KEEP");
    const run_result r = run(c.arguments);
    EXPECT_EQ(r.status, 0) << who << ": " << c.arguments[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << who << ": " << c.arguments[0];
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << who << ": " << c.arguments[0] << " printed " << r.out;
    if (c.arguments[0] == "extract") {
      EXPECT_NE(test_dir_read_file("out/KEEP").find("kept"), std::string::npos) << who << ": extract";
    }
  }
}

class command_line_sharing_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    ASSERT_EQ(run({"add", "book.mem", "-", "--name", "KEEP", "--create"}, "kept\n").status, 0);
  }
  void TearDown() override {
    tmux_session_kill(&session_);
    ::chmod("book.mem", 0644);
    test_dir_leave(&dir_);
  }

  // The full-screen program holding book.mem, its information box shown.
  void hold() {
    tmux_session_options options;
    options.command = {QJ7_BINARY, "book.mem"};
    options.working_directory = dir_.path;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
    ASSERT_TRUE(tmux_session_send_keys(&session_, {"Down", "Enter"}));
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Record Amount:1")) << "the program does not hold the file yet";
  }
  void let_go() {
    ASSERT_TRUE(tmux_session_send_keys(&session_, {"Escape"}));
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));
    ASSERT_TRUE(tmux_session_send_keys(&session_, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_exit(&session_, &status));
    EXPECT_EQ(status, 0);
  }

  test_dir dir_;
  tmux_session session_;
};

TEST_F(command_line_sharing_test, the_reading_commands_read_a_file_the_user_may_only_read) {
  ASSERT_EQ(::chmod("book.mem", 0444), 0);
  if (::geteuid() != 0) {
    expect_every_reader_works("mode 444");
  } else {
    // Root opens a mode-444 file for writing all the same; the refusal only
    // shows for another user.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv to drop to another user";
    const std::string probe = std::string("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                              "sh -c 'test -r book.mem && ! test -w book.mem' 2>/dev/null";
    // The test folder is made rwx------; nobody must reach it.
    ASSERT_EQ(::chmod(".", 0755), 0);
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "setpriv cannot run as nobody here, or nobody cannot reach the test folder";
    for (const reading_case& c : reading_cases) {
      if (c.arguments[0] == "extract") continue;   // nobody may not write into the test folder's out/
      std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(QJ7_BINARY);
      for (const std::string& a : c.arguments) command += " '" + a + "'";
      command += " >nobody.out 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << c.arguments[0] << ": " << test_dir_read_file("nobody.out");
      EXPECT_NE(test_dir_read_file("nobody.out").find(c.shows), std::string::npos) << test_dir_read_file("nobody.out");
    }
  }
  // A writer still needs to write: refused, and the file as it was.
  const std::string before = test_dir_read_file("book.mem");
  if (::geteuid() != 0) {
    const run_result r = run({"rm", "book.mem", "KEEP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test_dir_read_file("book.mem"), before);
  }
}

TEST_F(command_line_sharing_test, the_reading_commands_run_beside_the_full_screen_program) {
  hold();
  const std::string before = test_dir_read_file("book.mem");
  expect_every_reader_works("beside the program");
  EXPECT_EQ(test_dir_read_file("book.mem"), before);
  let_go();
}

TEST_F(command_line_sharing_test, a_writer_with_wait_goes_on_once_the_holder_lets_go) {
  hold();
  std::atomic<bool> finished{false};
  run_result waited{};
  std::thread writer([&] {
    waited = run({"rm", "--wait=60", "book.mem", "KEEP"});
    finished = true;
  });
  // The writer is waiting once its process stands with the file held: a
  // refusal would have ended it at once.
  const auto seen_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!seen && !finished && std::chrono::steady_clock::now() < seen_until) {
    const std::string listed = [] {
      std::system("ps -eo args > processes.txt 2>/dev/null");
      return test_dir_read_file("processes.txt");
    }();
    seen = listed.find("--wait=60 book.mem") != std::string::npos;
  }
  EXPECT_TRUE(seen) << "the waiting writer never showed";
  EXPECT_FALSE(finished) << "the writer did not wait: " << waited.err;
  let_go();
  writer.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  const run_result shown = run({"ls", "book.mem"});
  EXPECT_EQ(shown.out.find("KEEP"), std::string::npos) << "the waiting rm did not delete: " << shown.out;
}

TEST_F(command_line_sharing_test, a_writer_with_a_bound_gives_up_after_it) {
  hold();
  const int holder = tmux_session_pid(&session_);
  const auto started = std::chrono::steady_clock::now();
  const run_result r = run({"rm", "--wait=1", "book.mem", "KEEP"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qj7memo: book.mem: in use by another qj7memo (pid " + std::to_string(holder) + ")\n");
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::seconds(10));
  let_go();
}

TEST_F(command_line_sharing_test, wait_takes_seconds_or_nothing) {
  const run_result r = run({"rm", "--wait=soon", "book.mem", "KEEP"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qj7memo: option '--wait' takes a number of seconds (qj7memo --help tells the usage)\n");
  EXPECT_EQ(run({"ls", "--wait", "book.mem"}).status, 2) << "a reader never waits for a writer";
}

}  // namespace
