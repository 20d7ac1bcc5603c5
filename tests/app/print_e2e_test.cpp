// " Print Record's Name & Mark Contents " to a real printer, end to end: the
// program in a terminal (tmux) prints to a private CUPS scheduler that the
// test starts, whose queue captures every job into a file, or to a
// pseudo-terminal standing in for a printer device that nothing reads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "support/ops_fixture.h"
#include "support/private_spooler.h"
#include "support/pty_device.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

const char* const question = "Printer not ready -- Continue ? (Y/N)";
const char* const menu_title = "QJ7 MEMOFILE MAINTAIN PROGRAM";
const char* const queue = "capture";

// The job of the three records: the screen's characters in UTF-8 (0x82 of
// code page 437 is "é"), CR LF after every line.
const std::string job = "Record  Name                      Remark\r\n" + std::string(61, '=') + "\r\n" +
                        "NOTES            Plan\r\n"
                        "Zed              quoted \"a  b\" caf\xC3\xA9\r\n"
                        "alpha\r\n";
const std::string marker = "marker job\r\n";

class print_e2e_test : public ops_fixture {
 protected:
  void SetUp() override {
    ops_fixture::SetUp();
    unsetenv("QJ7_PRINTER");
    memo_fixture_open_new("memo.qj7");
    memo_fixture_add("NOTES", "Plan", {"n"});
    memo_fixture_add("Zed", "quoted \"a  b\" caf\x82", {"z"});
    memo_fixture_add("alpha", "", {"a"});
    memo_fixture_clear_state();
    capture_ = dir_.path + "/spooler/captured";
  }
  void TearDown() override {
    tmux_session_kill(&session_);
    private_spooler_stop(&spooler_);
    pty_device_close(&pty_);
    ops_fixture::TearDown();
  }

  void start_spooler_with_queue(bool make_default) {
    std::string error;
    ASSERT_TRUE(private_spooler_start(&spooler_, &error)) << error;
    ASSERT_TRUE(private_spooler_add_capture_queue(&spooler_, queue, capture_, make_default, &error)) << error;
  }

  void start_program(const std::vector<std::string>& environment) {
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    options.environment = environment;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, menu_title)) << "the menu never appeared";
    // Entry 8 asks for the memo file first, then shows its dialog.
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "MemoFile:"));
    ASSERT_TRUE(tmux_session_send_text(&session_, "memo.qj7"));
    keys({"Enter", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Set Output Data to:")) << dump();
  }
  // The options dialog confirmed with the printer chosen: Tab Tab Enter.
  void print_from_dialog() {
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Set Output Data to:")) << dump();
    keys({"Tab", "Tab", "Enter"});
  }
  // Back to the menu with the dialog and the question gone.
  void expect_menu() {
    EXPECT_TRUE(tmux_session_wait_for_no_text(&session_, question)) << dump();
    EXPECT_TRUE(tmux_session_wait_for_no_text(&session_, "Set Output Data to:")) << dump();
    EXPECT_TRUE(tmux_session_wait_for_text(&session_, menu_title)) << dump();
  }
  // The menu's entry 8 again (the bar is still on it).
  void print_again() {
    keys({"Enter"});
    ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  }
  // The capture holds exactly `expected` followed by a marker job sent
  // after it: nothing more came before the marker, nothing twice.
  void expect_captured(const std::string& expected) {
    std::string error;
    ASSERT_TRUE(private_spooler_submit(&spooler_, queue, marker, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_file_text(capture_, marker)) << private_spooler_log(&spooler_);
    EXPECT_EQ(test_dir_read_file(capture_), expected + marker);
  }

  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&session_, names)); }
  void answer(const std::string& key) { ASSERT_TRUE(tmux_session_send_text(&session_, key)); }
  std::string dump() {
    std::string text;
    for (const std::string& row : tmux_session_capture(&session_)) text += "|" + row + "|\n";
    return text;
  }

  tmux_session session_;
  private_spooler spooler_;
  pty_device pty_;
  std::string capture_;
};

// With a private scheduler, its folders made but not yet started.  Skipped
// only when the scheduler cannot be started on this machine at all.
class spooler_e2e_test : public print_e2e_test {
 protected:
  void SetUp() override {
    print_e2e_test::SetUp();
    if (HasFatalFailure()) return;
    const std::string unavailable = private_spooler_unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(private_spooler_prepare(&spooler_, dir_.path + "/spooler", &error)) << error;
  }
};

TEST_F(spooler_e2e_test, three_records_print_as_one_job_on_the_spoolers_default_queue) {
  ASSERT_NO_FATAL_FAILURE(start_spooler_with_queue(true));
  // QJ7_PRINTER unset: the program takes the spooler's default destination.
  ASSERT_NO_FATAL_FAILURE(start_program({private_spooler_server_setting(&spooler_)}));
  ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  ASSERT_TRUE(tmux_session_wait_for_file_text(capture_, job)) << private_spooler_log(&spooler_);
  expect_menu();
  expect_captured(job);
}

TEST_F(spooler_e2e_test, a_spooler_not_running_asks_and_yes_prints_the_job_once_it_is_back) {
  ASSERT_NO_FATAL_FAILURE(
      start_program({private_spooler_server_setting(&spooler_), std::string("QJ7_PRINTER=spool:") + queue}));
  ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, question)) << dump();
  ASSERT_NO_FATAL_FAILURE(start_spooler_with_queue(false));
  answer("y");
  ASSERT_TRUE(tmux_session_wait_for_file_text(capture_, job)) << private_spooler_log(&spooler_);
  expect_menu();
  expect_captured(job);
}

TEST_F(spooler_e2e_test, a_queue_that_rejects_jobs_asks_no_gives_the_job_up_and_yes_prints_it_once) {
  ASSERT_NO_FATAL_FAILURE(start_spooler_with_queue(false));
  std::string error;
  ASSERT_TRUE(private_spooler_accept(&spooler_, queue, false, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(
      start_program({private_spooler_server_setting(&spooler_), std::string("QJ7_PRINTER=spool:") + queue}));
  // No: the job is given up.
  ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, question)) << dump();
  answer("n");
  expect_menu();
  // Yes once the queue accepts again: the same job, once.
  ASSERT_NO_FATAL_FAILURE(print_again());
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, question)) << dump();
  ASSERT_TRUE(private_spooler_accept(&spooler_, queue, true, &error)) << error;
  answer("y");
  ASSERT_TRUE(tmux_session_wait_for_file_text(capture_, job)) << private_spooler_log(&spooler_);
  expect_menu();
  expect_captured(job);
}

TEST_F(print_e2e_test, a_missing_spooler_client_asks_and_no_returns_to_the_menu) {
  // A PATH on which no client can be found.
  const std::string empty = dir_.path + "/nothing";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(start_program({"PATH=" + empty, "QJ7_PRINTER=spool:"}));
  ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, question)) << dump();
  answer("n");
  expect_menu();
}

// A printer device that takes nothing: a pseudo-terminal whose output is
// stopped.  The question comes within the write timeout, N gives the menu
// back, and once the device takes bytes again a new run prints.
TEST_F(print_e2e_test, a_stuck_device_asks_within_the_timeout_and_no_returns_to_the_menu) {
  ASSERT_TRUE(pty_device_open(&pty_));
  ASSERT_EQ(tcflow(pty_.slave, TCOOFF), 0);
  const std::string device = pty_.path;

  ASSERT_NO_FATAL_FAILURE(start_program({"QJ7_PRINTER=" + device}));
  ASSERT_NO_FATAL_FAILURE(print_from_dialog());
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, question)) << dump();
  answer("n");
  expect_menu();

  ASSERT_EQ(tcflow(pty_.slave, TCOON), 0);
  ASSERT_NO_FATAL_FAILURE(print_again());
  expect_menu();
  // The device gets the raw bytes, and only those of the second run: the
  // first sent nothing.
  EXPECT_EQ(pty_device_take(&pty_), "Record  Name                      Remark\r\n" + std::string(61, '=') + "\r\n" +
                                        "NOTES            Plan\r\n"
                                        "Zed              quoted \"a  b\" caf\x82\r\n"
                                        "alpha\r\n");
}

}  // namespace
