// The command line against the full-screen program in a terminal: a file
// named at start opens as if typed into the open dialog; a record added by
// `add` makes the same file as the menu's import; `extract` writes the
// bytes of the menu's export; and a file the program holds is refused to
// the commands.
#include <gtest/gtest.h>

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

class command_line_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_dir_enter(); }
  void TearDown() override {
    tmux_session_kill(&session_);
    test_dir_leave(&dir_);
  }

  // The program with `arguments`; waits for the menu unless the file named
  // at start brings a question or a box first (drawn over the blank
  // background, as the open dialog's are).
  void start(const std::vector<std::string>& arguments, bool wait_for_menu = true) {
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    options.working_directory = dir_.path;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    if (!wait_for_menu) return;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
  }
  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&session_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&session_, typed)); }
  void leave() {
    keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_exit(&session_, &status));
    EXPECT_EQ(status, 0);
  }

  test_dir dir_;
  tmux_session session_;
};

TEST_F(command_line_e2e_test, a_missing_file_named_at_start_asks_question_15_and_is_created) {
  // "./ls" is a file name, not the command.
  start({"./ls"}, false);
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Do you want to open this file ? (Y/N)"));
  EXPECT_EQ(tmux_session_capture(&session_)[7].find("QJ7 MEMOFILE"), std::string::npos)
      << "the question stands over the blank background, as the open dialog's";
  text("y");
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
  // The file is open: the information entry runs without asking for one.
  keys({"Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "MemoFile Name:./ls")) << "the file named at start is not open";
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "No Record"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "No Record"));
  leave();
  EXPECT_EQ(run({"check", "ls"}).out, "ls: sound: 0 records, 0 blocks, 0 free\n");
}

TEST_F(command_line_e2e_test, a_refused_file_named_at_start_shows_its_box_then_the_menu) {
  test_dir_write_file("plain.txt", "not a memo file\n");
  start({"plain.txt"}, false);
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "This file is not QJ7 memo file !"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
  // No file is open: an entry asks for one first.
  keys({"Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 20, "MemoFile:")) << "a file was open after the refusal";
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "MemoFile:"));
  leave();
  EXPECT_EQ(test_dir_read_file("plain.txt"), "not a memo file\n");
}

TEST_F(command_line_e2e_test, add_makes_the_file_the_import_makes_and_extract_writes_what_the_export_writes) {
  // CR LF and LF lines, an empty line, a remark line first and no line end
  // at the close.
  test_dir_write_file("notes.txt", "#remark line\r\nfirst line\n\nsecond line \r\nlast");
  ASSERT_EQ(run({"add", "menu.mem", "-", "--name", "FIRST", "--create"}, "a record before\n").status, 0);
  test_dir_write_file("cli.mem", test_dir_read_file("menu.mem"));

  start({"menu.mem"});
  // " Transfer DOS File To MemoFile ": notes.txt as NOTES.
  keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 7, 17, " Transfer DOS File To MemoFile "));
  text("notes.txt");
  keys({"Enter"});
  text("NOTES");
  keys({"Enter"});
  text("brought in twice");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "notes.txt")) << "the form did not empty after the transfer";
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));
  // " Transfer MemoFile To DOS File ": NOTES, the second record, to out.txt.
  keys({"Up", "Up", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, " Transfer MemoFile To DOS File "));
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "FIRST"));
  keys({"Down"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "brought in twice"));
  text("out.txt");
  keys({"Enter", "Tab", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_file_text(dir_.path + "/out.txt", "\x1A"));
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));
  leave();

  const run_result added = run({"add", "cli.mem", "notes.txt", "--name", "NOTES", "--remark", "brought in twice"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string by_menu = test_dir_read_file("menu.mem");
  EXPECT_EQ(test_dir_read_file("cli.mem"), by_menu) << "add and the menu's import made different files";
  EXPECT_EQ(by_menu.size(), 128u + 3 * 2048);
  EXPECT_EQ(run({"check", "menu.mem"}).status, 0) << run({"check", "menu.mem"}).out;

  ASSERT_TRUE(test_dir_read_file("out.txt").size() > 0);
  // The menu's export with its Delete Remark, as extract --drop-remarks.
  const run_result extracted = run({"extract", "cli.mem", "notes", "--drop-remarks"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(test_dir_read_file("NOTES"), test_dir_read_file("out.txt"));
  EXPECT_EQ(test_dir_read_file("NOTES"), "first line\r\n\r\nsecond line \r\nlast\r\n\x1A");
  // By default extract gives back every line add took, the remark too.
  ASSERT_EQ(run({"extract", "cli.mem", "notes"}).status, 0);
  EXPECT_EQ(test_dir_read_file("NOTES"), "#remark line\r\nfirst line\r\n\r\nsecond line \r\nlast\r\n\x1A");
}

TEST_F(command_line_e2e_test, a_file_the_program_holds_is_refused_to_the_writing_commands) {
  ASSERT_EQ(run({"add", "book.mem", "-", "--name", "KEEP", "--create"}, "kept\n").status, 0);
  const std::string before = test_dir_read_file("book.mem");
  start({"book.mem"});
  // Opened at start: the information entry shows it without asking.
  keys({"Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Record Amount:1")) << "the program does not hold the file yet";

  const int holder = tmux_session_pid(&session_);
  ASSERT_GT(holder, 0);
  const std::string held = "qj7memo: book.mem: in use by another qj7memo (pid " + std::to_string(holder) + ")\n";
  run_result r = run({"rm", "book.mem", "KEEP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, held);
  r = run({"add", "book.mem", "-", "--name", "MORE"}, "more\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, held);
  r = run({"condense", "book.mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, held);
  EXPECT_EQ(test_dir_read_file("book.mem"), before) << "a refused command wrote to the file";

  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));
  leave();
  r = run({"rm", "book.mem", "KEEP"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
