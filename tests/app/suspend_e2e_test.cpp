// qj7memo stopped and continued by the shell's job control, as less or vim
// are: Ctrl-Z, or SIGTSTP sent from outside, gives the terminal back as it
// was before the program and the shell its prompt; fg brings the program's
// screen back cell for cell, its title and its keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

const char* const title_line = " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10";

// What the shell says of a stopped job (dash: "[1] + Stopped  sh ...").
const char* const stopped_line = "Stopped";

// Whether a cell shows only its background.
bool blank(const tmux_session_cell& cell) { return cell.text == " " && !cell.underline && !cell.reverse; }

// A captured screen as it looks, whichever way curses sent a blank (a
// space written in the colours, or erased in the background): a blank
// shows no foreground, bold or blink; and the blanks that end a row are
// left out, since tmux does not capture the background of a row's end
// erased in a colour.
std::vector<std::vector<tmux_session_cell>> as_seen(std::vector<std::vector<tmux_session_cell>> cells) {
  for (std::vector<tmux_session_cell>& row : cells) {
    for (tmux_session_cell& cell : row) {
      if (!blank(cell)) continue;
      cell.foreground = -1;
      cell.bold = false;
      cell.dim = false;
      cell.blink = false;
    }
    while (!row.empty() && blank(row.back())) row.pop_back();
  }
  return cells;
}

// Where two captures first differ, for a failure's message.
std::string first_difference(const std::vector<std::vector<tmux_session_cell>>& was,
                             const std::vector<std::vector<tmux_session_cell>>& now) {
  if (was.size() != now.size()) return "rows: " + std::to_string(was.size()) + " then " + std::to_string(now.size());
  for (size_t row = 0; row < was.size(); ++row) {
    for (size_t column = 0; column < was[row].size() && column < now[row].size(); ++column) {
      const tmux_session_cell& a = was[row][column];
      const tmux_session_cell& b = now[row][column];
      if (a == b) continue;
      return "row " + std::to_string(row) + " column " + std::to_string(column) + ": '" + a.text + "' " +
             std::to_string(a.foreground) + "/" + std::to_string(a.background) + " then '" + b.text + "' " +
             std::to_string(b.foreground) + "/" + std::to_string(b.background);
    }
    if (was[row].size() != now[row].size()) {
      return "row " + std::to_string(row) + ": " + std::to_string(was[row].size()) +
             " cells to its last non-blank, then " + std::to_string(now[row].size());
    }
  }
  return "none";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state letter of process `pid` (R, S, T for stopped ...), or '?'.
char process_state(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Where the process's standard error goes.
std::string standard_error_of(int pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/2";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  return target;
}

// The screen as the program left it when it stopped: every cell as it
// looks (as_seen), the cursor's place and whether it shows.
struct program_screen {
  std::vector<std::vector<tmux_session_cell>> cells;
  std::string cursor;
};

class suspend_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_dir_enter(); }
  void TearDown() override {
    tmux_session_kill(&tmux_);
    test_dir_leave(&dir_);
  }

  // The program as a job of the interactive shell, in the test's directory.
  void start_menu(bool wrapped) {
    tmux_session_options options;
    options.job_shell = true;
    options.job_wrapped = wrapped;
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    options.environment.push_back("TEMP=" + dir_.path);
    // Room for the shell's lines of a few stops below its first ones.
    options.rows = 50;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&tmux_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 7, 19, title_line)) << dump();
    pid_ = tmux_session_pid(&tmux_);
    ASSERT_GT(pid_, 0);
  }

  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&tmux_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&tmux_, typed)); }

  // " Open MemoFile " with a new file `name`; back on the menu.
  void create_memo_file(const std::string& name) {
    keys({"Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:")) << dump();
    text(name);
    keys({"Enter", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "Do you want to open this file ? (Y/N)")) << dump();
    text("y");
    ASSERT_TRUE(tmux_session_wait_for_no_text(&tmux_, "MemoFile:")) << dump();
  }

  program_screen screen_now() {
    return {as_seen(tmux_session_capture_cells(&tmux_)), tmux_session_format(&tmux_, cursor_format)};
  }

  // How many of the shell's job lines say "Stopped".
  static int stopped_lines(const std::vector<std::vector<tmux_session_cell>>& cells) {
    int count = 0;
    for (const std::vector<tmux_session_cell>& row : cells) {
      std::string text;
      for (const tmux_session_cell& cell : row) text += cell.text;
      count += text.find(stopped_line) != std::string::npos;
    }
    return count;
  }

  // The program stopped for the `stops`th time, the terminal the shell's
  // again as it was before the program: the job line and the prompt, the
  // shell's own screen, modes, keypad, cursor and title, standard error
  // on the terminal.
  void expect_given_back(const std::string& program_text, int stops) {
    ASSERT_TRUE(tmux_session_wait_for_cells(
        &tmux_, [&](const std::vector<std::vector<tmux_session_cell>>& cells) { return stopped_lines(cells) >= stops; }))
        << "no new job line says the program stopped\n" << dump();
    EXPECT_EQ(process_state(pid_), 'T');
    EXPECT_EQ(tmux_session_format(&tmux_, "#{alternate_on}"), "0") << "still on the alternate screen";
    EXPECT_EQ(tmux_session_format(&tmux_, "#{cursor_flag}"), "1") << "cursor left hidden";
    EXPECT_EQ(tmux_session_format(&tmux_, "#{keypad_flag}"), "0") << "keypad left in application mode";
    EXPECT_EQ(tmux_session_format(&tmux_, "#{keypad_cursor_flag}"), "0") << "cursor keys left in application mode";
    EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", tmux_session_shell_title))
        << tmux_session_format(&tmux_, "#{pane_title}");
    EXPECT_EQ(standard_error_of(pid_), tmux_session_format(&tmux_, "#{pane_tty}")) << "standard error still held";
    const std::vector<std::string> screen = tmux_session_capture(&tmux_);
    std::string all;
    for (const std::string& row : screen) all += row + "\n";
    EXPECT_NE(all.find("SHELL BEFORE"), std::string::npos) << "the shell's screen did not come back:\n" << all;
    EXPECT_EQ(all.find(program_text), std::string::npos) << "the program's screen is left over:\n" << all;
    // The shell reads a line in the modes it had before the program.
    const std::string stopped_modes = tmux_session_path(&tmux_, "modes-stopped");
    ASSERT_TRUE(tmux_session_type_line(&tmux_, "stty -g > '" + stopped_modes + "'"));
    ASSERT_TRUE(tmux_session_wait_for_file_text(stopped_modes, ":")) << dump();
    EXPECT_EQ(read_text(stopped_modes), read_text(tmux_session_path(&tmux_, "modes-before"))) << "terminal modes";
  }

  // fg: the screen exactly as it was, the program's title and keypad mode,
  // standard error held again.  The cursor is placed, and keypad mode
  // sent, after the last cell: they are waited for too.
  void expect_taken_back(const program_screen& before, const std::string& title) {
    ASSERT_TRUE(tmux_session_type_line(&tmux_, "fg"));
    auto same = [&](const std::vector<std::vector<tmux_session_cell>>& cells) { return as_seen(cells) == before.cells; };
    EXPECT_TRUE(tmux_session_wait_for_cells(&tmux_, same))
        << first_difference(before.cells, as_seen(tmux_session_capture_cells(&tmux_))) << "\n" << dump();
    EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, cursor_format, before.cursor))
        << tmux_session_format(&tmux_, cursor_format);
    EXPECT_EQ(tmux_session_format(&tmux_, "#{alternate_on}"), "1");
    EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{keypad_flag}", "1")) << "keypad transmit mode not back";
    EXPECT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", title))
        << tmux_session_format(&tmux_, "#{pane_title}");
    EXPECT_NE(process_state(pid_), 'T');
    EXPECT_NE(standard_error_of(pid_), tmux_session_format(&tmux_, "#{pane_tty}")) << "standard error not held";
  }

  // Esc on the menu: the program's status and the terminal as before.
  void expect_normal_end() {
    keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
    EXPECT_EQ(status, 0);
    tmux_session_expect_restored(&tmux_, "QJ7 MEMOFILE");
  }

  std::string dump() {
    std::string all;
    for (const std::string& row : tmux_session_capture(&tmux_)) all += "|" + row + "|\n";
    return all;
  }

  static constexpr const char* cursor_format = "#{cursor_x},#{cursor_y} shown #{cursor_flag}";

  test_dir dir_;
  tmux_session tmux_;
  int pid_ = -1;
};

// Ctrl-Z in a dialog with text typed into its field: the shell gets the
// terminal back, and a script that runs the program (the job's second
// process) stops with it, or the shell would not.
TEST_F(suspend_e2e_test, ctrl_z_stops_the_whole_job_and_fg_brings_back_every_cell) {
  ASSERT_NO_FATAL_FAILURE(start_menu(true));
  ASSERT_NO_FATAL_FAILURE(create_memo_file("book.qj7"));
  const std::string title = "qj7memo — book.qj7";
  ASSERT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", title));
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:")) << dump();
  text("abc");
  ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:abc")) << dump();
  ASSERT_TRUE(tmux_session_wait_for_format(&tmux_, cursor_format, "32,11 shown 1")) << dump();
  const program_screen before = screen_now();
  keys({"C-z"});
  ASSERT_NO_FATAL_FAILURE(expect_given_back("MemoFile:", 1));
  ASSERT_NO_FATAL_FAILURE(expect_taken_back(before, title));
  // The field goes on where it was.
  text("d");
  EXPECT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:abcd")) << dump();
  // Esc undoes the typing, Esc leaves the dialog.
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&tmux_, 11, 20, "MemoFile:    ")) << dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&tmux_, "MemoFile:")) << dump();
  ASSERT_NO_FATAL_FAILURE(expect_normal_end());
}

// SIGTSTP from outside, while the program waits on the menu: the same, and
// again after being continued.
TEST_F(suspend_e2e_test, sigtstp_from_outside_stops_it_the_same_way_each_time) {
  ASSERT_NO_FATAL_FAILURE(start_menu(false));
  ASSERT_NO_FATAL_FAILURE(create_memo_file("book.qj7"));
  const std::string title = "qj7memo — book.qj7";
  ASSERT_TRUE(tmux_session_wait_for_format(&tmux_, "#{pane_title}", title));
  keys({"Down"});
  ASSERT_TRUE(tmux_session_wait_for_cells(&tmux_, [](const std::vector<std::vector<tmux_session_cell>>& cells) {
    // The bar on the second entry (row 10), off the first and the third.
    return cells.size() > 11 && cells[10][20].background != cells[9][20].background &&
           cells[10][20].background != cells[11][20].background;
  })) << dump();
  const program_screen before = screen_now();
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    ASSERT_EQ(kill(pid_, SIGTSTP), 0);
    ASSERT_NO_FATAL_FAILURE(expect_given_back("QJ7 MEMOFILE", stop));
    ASSERT_NO_FATAL_FAILURE(expect_taken_back(before, title));
  }
  ASSERT_NO_FATAL_FAILURE(expect_normal_end());
}

}  // namespace
