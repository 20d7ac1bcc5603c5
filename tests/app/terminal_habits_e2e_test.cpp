// qj7memo as a daily user meets it in a real terminal (tmux): a window too
// small to use that can still be left, keypad Enter, signals nobody
// expects, the window title and "~" in a typed file name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

const char* const title_line = " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10";
const char* const notice_keys_line = "Esc or Ctrl-C ends qj7memo.";

class terminal_habits_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_dir_enter(); }
  void TearDown() override {
    tmux_session_kill(&tmux_);
    test_dir_leave(&dir_);
  }

  // The program in the test's directory, which is also its TEMP.
  void start(tmux_session_options options = {}) {
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    options.environment.push_back("TEMP=" + dir_.path);
    std::string error;
    ASSERT_TRUE(tmux_session_start(&tmux_, options, &error)) << error;
  }

  void start_menu(tmux_session_options options = {}) {
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 7, 19, title_line)) << dump();
  }

  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&tmux_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&tmux_, typed)); }

  // " Open MemoFile " with `name`, created when it does not exist.
  void open_memo_file(const std::string& name, bool create) {
    keys({"Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:")) << dump();
    text(name);
    keys({"Enter", "Enter"});
    if (create) {
      ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "Do you want to open this file ? (Y/N)")) << dump();
      text("y");
    }
    ASSERT_TRUE(tmux_session_wait_for_no_text(&tmux_, "MemoFile:")) << dump();
  }

  // From the menu, the import form (" Transfer DOS File To MemoFile ").
  void enter_import_form() {
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 7, 17, " Transfer DOS File To MemoFile ")) << dump();
  }

  // In the import form: `file` into a record named `record`.
  void import_file(const std::string& file, const std::string& record) {
    text(file);
    keys({"Enter"});
    text(record);
    keys({"Enter", "Enter", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_no_text(&tmux_, file)) << "the form did not empty after the transfer\n" << dump();
  }

  // In the import form: the picker (F1) over a directory of so many files
  // that its rows go past the store's pages in memory, so that the swap
  // file is in use; then back in the form.
  void fill_the_store_through_the_picker() {
    for (int i = 0; i < 3000; ++i) test_dir_write_file("f" + std::to_string(10000 + i) + ".txt", "x\n");
    keys({"F1"});
    ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, " Up:Prev  Down:Next  Esc:Exit ")) << dump();
    keys({"Escape"});
    ASSERT_TRUE(tmux_session_wait_for_no_text(&tmux_, " Up:Prev  Down:Next  Esc:Exit ")) << dump();
  }

  // Shrinks the window below 80 x 24 and waits for the notice.
  void shrink() {
    ASSERT_TRUE(tmux_session_resize(&tmux_, 80, 23));
    ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "Terminal too small: 80 x 23.")) << dump();
    ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, notice_keys_line)) << dump();
  }

  // The list store's swap files in the test's directory.
  std::vector<std::string> swap_files() {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path, ignored)) {
      if (entry.path().extension() == ".WB$") found.push_back(entry.path().filename());
    }
    return found;
  }

  // The swap files the program holds open.  They lose their name as soon
  // as they are made, so they are seen only through its descriptors.
  static int open_swap_files(int pid) {
    int found = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
      std::error_code unreadable;
      const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
      if (!unreadable && target.find(".WB$") != std::string::npos) ++found;
    }
    return found;
  }

  std::string dump() {
    std::string all;
    for (const std::string& row : tmux_session_capture(&tmux_)) all += "|" + row + "|\n";
    return all;
  }

  test_dir dir_;
  tmux_session tmux_;
};

tmux_session_options in_shell() {
  tmux_session_options options;
  options.in_shell = true;
  return options;
}

// ---- The too-small notice ---------------------------------------------------

TEST_F(terminal_habits_e2e_test, esc_or_ctrl_c_on_the_too_small_notice_ends_with_status_zero) {
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    tmux_session_options options = in_shell();
    options.rows = 23;
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, notice_keys_line)) << dump();
    keys({key});
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
    EXPECT_EQ(status, 0);
    tmux_session_expect_restored(&tmux_, "Terminal too small");
    tmux_session_kill(&tmux_);
  }
}

TEST_F(terminal_habits_e2e_test, other_keys_on_the_too_small_notice_are_still_dropped) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(shrink());
  long long read_before = tmux_session_bytes_read(&tmux_);
  ASSERT_GE(read_before, 0);
  keys({"q", "C-d", "F10", "Enter"});
  // q, Ctrl-D, F10 (ESC [ 2 1 ~) and CR: all read while the notice shows.
  ASSERT_TRUE(tmux_session_wait_bytes_read(&tmux_, read_before + 8)) << "the keys were never read";
  ASSERT_TRUE(tmux_session_resize(&tmux_, 80, 25));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 7, 19, title_line)) << dump();
  // Still running, the menu where it was: Enter was not taken.
  EXPECT_TRUE(tmux_session_wait_for_no_text(&tmux_, "MemoFile:"));
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
}

TEST_F(terminal_habits_e2e_test, esc_on_the_notice_in_the_middle_of_an_import_keeps_the_memo_file_and_removes_the_swap_file) {
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + " of a text that is long enough to fill the pages\n";
  test_dir_write_file("big.txt", big);
  test_dir_write_file("small.txt", "one\ntwo\n");
  ASSERT_NO_FATAL_FAILURE(start_menu(in_shell()));
  ASSERT_NO_FATAL_FAILURE(open_memo_file("book.qj7", true));
  ASSERT_NO_FATAL_FAILURE(enter_import_form());
  ASSERT_NO_FATAL_FAILURE(fill_the_store_through_the_picker());
  ASSERT_NO_FATAL_FAILURE(import_file("big.txt", "BIG"));
  EXPECT_EQ(open_swap_files(tmux_session_pid(&tmux_)), 1) << "the swap file is in use";
  EXPECT_TRUE(swap_files().empty()) << "and has no name: " << test_dir_listing(dir_.path);
  const std::string before = test_dir_read_file(dir_.path + "/book.qj7");
  ASSERT_GT(before.size(), big.size());
  // Half-way through the next import: a file name typed, the record name
  // not yet.
  text("small.txt");
  keys({"Enter"});
  text("HALF");
  ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "HALF")) << dump();
  ASSERT_NO_FATAL_FAILURE(shrink());
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
  tmux_session_expect_restored(&tmux_, "Terminal too small");
  EXPECT_EQ(test_dir_read_file(dir_.path + "/book.qj7"), before) << "the memo file changed";
  EXPECT_TRUE(swap_files().empty()) << test_dir_listing(dir_.path);
}

// ---- Keys ------------------------------------------------------------------

TEST_F(terminal_habits_e2e_test, keypad_enter_opens_the_entry_under_the_bar) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  keys({"KPEnter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:")) << dump();
  // And in the dialog it is Enter too: it leaves the field, then presses
  // the button.
  text("kp.qj7");
  keys({"KPEnter", "KPEnter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "Do you want to open this file ? (Y/N)")) << dump();
}

// ---- Signals ---------------------------------------------------------------

TEST_F(terminal_habits_e2e_test, uncaught_signals_restore_the_terminal_and_remove_the_swap_file) {
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + " of a text that is long enough to fill the pages\n";
  test_dir_write_file("big.txt", big);
  for (int signal_number : {SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    ASSERT_NO_FATAL_FAILURE(start_menu(in_shell()));
    ASSERT_NO_FATAL_FAILURE(open_memo_file("book" + std::to_string(signal_number) + ".qj7", true));
    ASSERT_NO_FATAL_FAILURE(enter_import_form());
    ASSERT_NO_FATAL_FAILURE(fill_the_store_through_the_picker());
    ASSERT_NO_FATAL_FAILURE(import_file("big.txt", "BIG"));
    int pid = tmux_session_pid(&tmux_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(open_swap_files(pid), 1) << "the swap file is in use";
    EXPECT_TRUE(swap_files().empty()) << "and has no name: " << test_dir_listing(dir_.path);
    ASSERT_EQ(kill(pid, signal_number), 0);
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
    EXPECT_EQ(status, 128 + signal_number);
    tmux_session_expect_restored(&tmux_, "QJ7 MEMOFILE");
    EXPECT_TRUE(swap_files().empty()) << test_dir_listing(dir_.path);
    tmux_session_kill(&tmux_);
  }
}

// ---- Window title ----------------------------------------------------------

TEST_F(terminal_habits_e2e_test, window_title_names_the_open_file_and_comes_back_at_the_end) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  // The pane's title before the program set its own: the host's name.
  const std::string users_title = tmux_session_format(&tmux_, "#{host}");
  ASSERT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", "qj7memo")) << tmux_session_format(&tmux_, "#{pane_title}");
  ASSERT_NO_FATAL_FAILURE(open_memo_file("book.qj7", true));
  EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", "qj7memo — book.qj7"))
      << tmux_session_format(&tmux_, "#{pane_title}");
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", users_title))
      << tmux_session_format(&tmux_, "#{pane_title}");
}

TEST_F(terminal_habits_e2e_test, no_title_is_sent_where_the_terminal_has_none) {
  tmux_session_options options;
  options.term = "vt100";  // no title in its entry
  ASSERT_NO_FATAL_FAILURE(start_menu(options));
  const std::string users_title = tmux_session_format(&tmux_, "#{host}");
  ASSERT_NO_FATAL_FAILURE(open_memo_file("book.qj7", true));
  ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "WB INFORMATION CORPORATION"));
  EXPECT_EQ(tmux_session_format(&tmux_, "#{pane_title}"), users_title);
}

// ---- Home directory --------------------------------------------------------

TEST_F(terminal_habits_e2e_test, a_name_beginning_with_tilde_slash_is_in_home) {
  const std::string home = dir_.path + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  tmux_session_options options;
  options.environment.push_back("HOME=" + home);
  ASSERT_NO_FATAL_FAILURE(start_menu(options));
  ASSERT_NO_FATAL_FAILURE(open_memo_file("~/x.mem", true));
  EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", "qj7memo — " + home + "/x.mem"))
      << tmux_session_format(&tmux_, "#{pane_title}");
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  bool exists = false;
  const std::string made = test_dir_read_file(home + "/x.mem", &exists);
  ASSERT_TRUE(exists) << test_dir_listing(home);
  EXPECT_EQ(made.substr(0, 3), "QJ7");
  // Nothing under a folder literally named "~".
  EXPECT_EQ(test_dir_listing(dir_.path).find("~"), std::string::npos) << test_dir_listing(dir_.path);
}

}  // namespace
