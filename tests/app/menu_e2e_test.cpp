// qj7memo's main menu in a real terminal (tmux, 80 x 25, UTF-8).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/menu_texts.h"
#include "support/tmux_session.h"

// The leading blanks belong to the expected text, because both titles are read from column 19
// onward.
static const char* const company_line = "        WB INFORMATION CORPORATION";
static const char* const title_line = " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10";

// Curses colour numbers: blue 4, cyan 6, bright white 15, yellow 11.
static constexpr int blue = 4;
static constexpr int cyan = 6;
// Bright colours are the base number plus 8: white 7 becomes 15, and yellow 3 becomes 11.
static constexpr int bright_white = 15;
static constexpr int yellow = 11;

// Drives the real binary in one tmux session per test. The screen lags behind the keys, so tests
// wait for a text, a cell or a bar position before they read or type further. TearDown kills the
// session even when an assertion ended the test early.
class MenuScreen : public ::testing::Test {
 protected:
  void TearDown() override { tmux_session_kill(&tmux_); }

  // Options come by value, so the command is filled in here and callers set just what differs. A
  // failed ASSERT leaves only this helper, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void start(tmux_session_options options = {}) {
    options.command = {QJ7_BINARY};
    std::string error;
    ASSERT_TRUE(tmux_session_start(&tmux_, options, &error)) << error;
  }

  // Started, and the menu drawn down to the bottom of its frame (the
  // screen is drawn from the top row down).
  void start_menu(tmux_session_options options = {}) {
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_TRUE(wait_menu()) << dump();
  }

  // The corner at row 19 implies that the entries above it are drawn. Rows 20 to 24 may still be
  // unpainted at that point.
  bool wait_menu() {
    return tmux_session_wait_for_text_at(&tmux_, 7, 19, title_line) && tmux_session_wait_for_text_at(&tmux_, 19, 62, "┘");
  }

  // The bars around each row make trailing blanks visible in a failure message.
  std::string dump() {
    std::string text;
    for (const std::string& row : tmux_session_capture(&tmux_)) text += "|" + row + "|\n";
    return text;
  }

  // The entry row the bar is on (columns 19 to 60 yellow on cyan), or -1.
  int bar_row() { return bar_row_of(tmux_session_capture_cells(&tmux_)); }

  // Judges a row by the background of column 19 alone and returns the screen row, not the entry:
  // entry k is row 9 + k. The size test keeps a short capture from being indexed past its end.
  static int bar_row_of(const std::vector<std::vector<tmux_session_cell>>& cells) {
    int found = -1;
    for (int row = 9; row <= 18 && row < static_cast<int>(cells.size()); ++row) {
      if (cells[row][19].background == cyan) {
        if (found != -1) return -2;  // two bars
        found = row;
      }
    }
    return found;
  }

  // Waits for the bar to reach `row` (the screen follows each key a moment
  // later).
  bool wait_bar(int row) {
    // A capture caught mid-move with two bars gives -2, which matches no wanted row, so the wait
    // goes on.
    return tmux_session_wait_for_cells(
        &tmux_, [row](const std::vector<std::vector<tmux_session_cell>>& cells) { return bar_row_of(cells) == row; });
  }

  tmux_session tmux_;
};

TEST_F(MenuScreen, ShowsTheTitlesFrameAndEntriesInPlace) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  std::vector<std::string> screen = tmux_session_capture(&tmux_);
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(tmux_session_screen_text(screen, 5, 17, 2), "┌─");
  EXPECT_EQ(tmux_session_screen_text(screen, 5, 62, 1), "┐");
  EXPECT_EQ(tmux_session_screen_text(screen, 19, 17, 1), "└");
  EXPECT_EQ(tmux_session_screen_text(screen, 19, 62, 1), "┘");
  EXPECT_EQ(tmux_session_screen_text(screen, 6, 17, 1), "│");
  EXPECT_EQ(tmux_session_screen_text(screen, 6, 62, 1), "│");
  EXPECT_EQ(tmux_session_screen_text(screen, 6, 19, 34), company_line);
  EXPECT_EQ(tmux_session_screen_text(screen, 7, 19, 41), title_line);
  std::string separator = "├";
  // Each line character takes three bytes in UTF-8, so the string is built by appending; the 46
  // passed below counts columns, not bytes.
  for (int i = 0; i < 44; ++i) separator += "─";
  separator += "┤";
  EXPECT_EQ(tmux_session_screen_text(screen, 8, 17, 46), separator);
  for (int k = 0; k < 10; ++k) {
    std::string entry = menu_entry_texts[k];
    EXPECT_EQ(tmux_session_screen_text(screen, 9 + k, 19, static_cast<int>(entry.size())), entry) << "entry " << k;
  }
  // Nothing outside the frame.
  for (int row : {0, 4, 20, 24}) EXPECT_EQ(tmux_session_screen_text(screen, row, 0, 80), std::string(80, ' ')) << row;
  // tmux reports 0 here when the cursor is hidden.
  EXPECT_EQ(tmux_session_format(&tmux_, "#{cursor_flag}"), "0") << "the cursor shows on the menu";
}

TEST_F(MenuScreen, ColoursAreBrightWhiteOnBlueWithAYellowOnCyanBar) {
  // tmux's own terminal type: xterm's has back-colour erase, with which
  // curses clears runs of blanks instead of writing them, and capture-pane
  // does not report the colour of cleared cells.
  tmux_session_options options;
  options.term = "tmux-256color";
  ASSERT_NO_FATAL_FAILURE(start_menu(options));
  // The last row is drawn last.
  ASSERT_TRUE(tmux_session_wait_for_cells(&tmux_, [](const std::vector<std::vector<tmux_session_cell>>& cells) {
    // start_menu returns once row 19 is drawn, so the colours of row 24 need this further wait.
    // The size is tested first because the lambda indexes the last cell.
    return cells.size() == 25 && cells[24][79].background == blue;
  })) << dump();
  std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(&tmux_);
  ASSERT_EQ(cells.size(), 25u);
  // The samples cover the area outside the frame (rows 0 and 24, columns 0 and 79), the frame's
  // left edge (column 17), and a title and an entry row.
  for (int row : {0, 6, 12, 24}) {
    for (int column : {0, 17, 30, 79}) {
      const tmux_session_cell& cell = cells[row][column];
      EXPECT_EQ(cell.background, blue) << row << "," << column;
      // A blank shows no foreground, so its colour is checked only where there is a character.
      if (cell.text != " ") {
        EXPECT_EQ(cell.foreground, bright_white) << row << "," << column;
      }
    }
  }
  for (int column = 19; column <= 60; ++column) {
    EXPECT_EQ(cells[9][column].background, cyan) << "bar column " << column;
    if (cells[9][column].text != " ") {
      EXPECT_EQ(cells[9][column].foreground, yellow) << "bar column " << column;
    }
  }
  EXPECT_EQ(cells[9][18].background, blue);
  EXPECT_EQ(cells[9][61].background, blue);
  // The second entry's first cell must be plain blue, so the bar is a single row high.
  EXPECT_EQ(cells[10][19].background, blue);
}

TEST_F(MenuScreen, BarFollowsTheCursorKeysAndWrapsRound) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  ASSERT_TRUE(wait_bar(9));
  // Rows are screen rows: Up from the first entry at 9 wraps to 18, and Down from there returns to
  // 9.
  struct {
    const char* key;
    int row;
  } steps[] = {{"Down", 10}, {"Down", 11}, {"Up", 10}, {"Up", 9}, {"Up", 18}, {"Down", 9},
               {"Right", 10}, {"Left", 9}, {"End", 18}, {"Home", 9}};
  for (const auto& step : steps) {
    ASSERT_TRUE(tmux_session_send_keys(&tmux_, {step.key}));
    // Each move is seen on screen before the next key goes out, so a failure names the key that
    // caused it.
    EXPECT_TRUE(wait_bar(step.row)) << step.key << ": bar on row " << bar_row() << ", wanted " << step.row;
  }
  // The entry texts are untouched by the bar.
  std::vector<std::string> screen = tmux_session_capture(&tmux_);
  for (int k = 0; k < 10; ++k) {
    std::string entry = menu_entry_texts[k];
    EXPECT_EQ(tmux_session_screen_text(screen, 9 + k, 19, static_cast<int>(entry.size())), entry) << "entry " << k;
  }
}

TEST_F(MenuScreen, EscEndsWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Escape"}));
  // Starts at -1 so that a status never filled in cannot pass for 0.
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
}

TEST_F(MenuScreen, EscLeavesTheTerminalAsItWas) {
  tmux_session_options options;
  // Run from a shell, the terminal outlives the program and can be inspected after it ends.
  options.in_shell = true;
  ASSERT_NO_FATAL_FAILURE(start_menu(options));
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Down", "Escape"}));
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
  tmux_session_expect_restored(&tmux_, "QJ7 MEMOFILE");
}

TEST_F(MenuScreen, EnterOnExitEndsLikeEsc) {
  ASSERT_NO_FATAL_FAILURE(start_menu());
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Up"}));
  // Confirms the bar is on the last entry first, so Enter is known to act on that one.
  ASSERT_TRUE(wait_bar(18));
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Enter"}));
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
}

TEST_F(MenuScreen, SigtermRestoresTheTerminal) {
  tmux_session_options options;
  options.in_shell = true;
  ASSERT_NO_FATAL_FAILURE(start_menu(options));
  int pid = tmux_session_pid(&tmux_);
  // kill treats 0 and negative numbers as process groups, so a failed lookup must stop here or the
  // signal could reach the test itself.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_shell_exit(&tmux_, &status)) << dump();
  // A shell reports death by a signal as 128 plus its number; for SIGTERM that is 128 + 15 = 143.
  EXPECT_EQ(status, 128 + SIGTERM);
  tmux_session_expect_restored(&tmux_, "QJ7 MEMOFILE");
}

TEST_F(MenuScreen, TooSmallTerminalShowsANoticeAndTheMenuOnceEnlarged) {
  tmux_session_options options;
  options.rows = 23;  // one row fewer than the 24 it can work with
  // Calls start, not start_menu, because the menu cannot appear at this size.
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(tmux_session_wait_for_text(&tmux_, "needs at least 80 x 24")) << dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&tmux_, "80 x 23"));
  // A key typed meanwhile (and read before the resize) is not delivered:
  // the bar stays on the first entry.
  long long read_before = tmux_session_bytes_read(&tmux_);
  ASSERT_GE(read_before, 0);
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Down"}));
  // One byte more than before proves the program has taken the key from the terminal. Without this
  // wait the resize could overtake the key, which would then move the bar.
  ASSERT_TRUE(tmux_session_wait_bytes_read(&tmux_, read_before + 1)) << "the key was never read";
  ASSERT_TRUE(tmux_session_resize(&tmux_, 80, 25));
  ASSERT_TRUE(wait_menu()) << dump();
  EXPECT_TRUE(tmux_session_wait_for_no_text(&tmux_, "needs at least 80 x 24"));
  EXPECT_TRUE(wait_bar(9));
  // And it goes on working.
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Down"}));
  // One row below the first entry: had the earlier Down merely been delayed, the two together
  // would carry the bar to row 11.
  EXPECT_TRUE(wait_bar(10));
  ASSERT_TRUE(tmux_session_send_keys(&tmux_, {"Escape"}));
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&tmux_, &status)) << dump();
  EXPECT_EQ(status, 0);
}

TEST(MenuWithoutTerminal, ExitsWithStatusOneAndOneLine) {
  // A valid TERM is supplied, so the refusal comes from the missing terminal and not from an
  // unknown type.
  tmux_session_process_result r = tmux_session_run_process({QJ7_BINARY}, "/dev/null", {"TERM=xterm-256color"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << "something was drawn";
  // Needed for the next check: on an empty string size() - 1 wraps round to npos, which is also
  // what find returns, and the comparison would pass.
  ASSERT_FALSE(r.err.empty());
  // The first newline must be the last character, so the message is exactly one finished line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}
