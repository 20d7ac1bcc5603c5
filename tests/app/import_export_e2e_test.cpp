// End to end in a terminal: a text file brought into a new memo file
// through the import form, its name chosen with F1 in the picker, then
// written out again through the export form; the lines come back the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

class import_export_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    test_dir_write_file("notes.txt", text_);
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
  }
  void TearDown() override {
    tmux_session_kill(&session_);
    test_dir_leave(&dir_);
  }

  std::string at(int row, int column, int width) {
    return tmux_session_screen_text(tmux_session_capture(&session_), row, column, width);
  }
  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&session_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&session_, typed)); }

  test_dir dir_;
  tmux_session session_;
  // LF line ends, as text files have them here; an empty line and a line
  // with a blank at its end.
  const std::string text_ = "first line\nsecond line \n\nlast line\n";
};

TEST_F(import_export_e2e_test, a_file_picked_with_f1_comes_back_with_the_same_lines) {
  // Open (create) the memo file.
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 20, "MemoFile:"));
  text("book.qj7");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Do you want to open this file ? (Y/N)"));
  text("y");
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "MemoFile:"));

  // " Transfer DOS File To MemoFile ", the file chosen in the picker.
  keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 7, 17, " Transfer DOS File To MemoFile "))
      << "the import form never appeared";
  keys({"F1"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 5, 21, "notes    txt")) << "the picker does not list the file";
  EXPECT_TRUE(tmux_session_wait_for_text_at(&session_, 20, 29, " Up:Prev  Down:Next  Esc:Exit "))
      << at(20, 29, 30);
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 10, 28, "notes.txt"));
  keys({"Enter"});
  text("NOTES");
  keys({"Enter"});
  text("brought in and out");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "notes.txt")) << "the form did not empty after the transfer";
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));

  // " Transfer MemoFile To DOS File ": the one record written to out.txt.
  keys({"Up", "Up", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, " Transfer MemoFile To DOS File ")) << "the export form never appeared";
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "NOTES"));
  text("out.txt");
  keys({"Enter", "Tab", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "WB INFORMATION CORPORATION"));
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&session_, &status));

  bool exists = false;
  const std::string out = test_dir_read_file(dir_.path + "/out.txt", &exists);
  ASSERT_TRUE(exists) << "no file was written";
  // Written back as a DOS file: CR LF after every line, one 0x1A at the end.
  EXPECT_EQ(out, "first line\r\nsecond line \r\n\r\nlast line\r\n\x1A");
  std::string lines_again;
  for (char c : out) {
    if (c != '\r' && c != '\x1A') lines_again += c;
  }
  EXPECT_EQ(lines_again, text_);
}

}  // namespace
