// The built program in a real terminal: the main window as drawn, the bar
// following the keys, the open dialog with a name typed and edited in it,
// and Esc back to an unchanged menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

class dialog_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << "menu never appeared";
    // Drawn from the top row down: the frame's bottom comes last.
    ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 19, 61, "─┘")) << "the menu's frame was never finished";
  }
  void TearDown() override { tmux_session_kill(&session_); }

  std::string at(int row, int column, int width) {
    return tmux_session_screen_text(tmux_session_capture(&session_), row, column, width);
  }

  // Row of the bar: the menu row whose first entry cell has the bar's
  // cyan background.
  int bar_row() { return bar_row_of(tmux_session_capture_cells(&session_)); }

  static int bar_row_of(const std::vector<std::vector<tmux_session_cell>>& cells) {
    int found = -1;
    for (int row = 9; row <= 18 && row < static_cast<int>(cells.size()); ++row) {
      if (cells[row][19].background == 6 && cells[row][60].background == 6) found = row;
    }
    return found;
  }

  tmux_session session_;
};

TEST_F(dialog_e2e_test, main_window_frame_and_separator_are_where_the_menu_draws_them) {
  EXPECT_EQ(at(5, 17, 2), "┌─");
  EXPECT_EQ(at(5, 61, 2), "─┐");
  EXPECT_EQ(at(19, 17, 2), "└─");
  EXPECT_EQ(at(19, 61, 2), "─┘");
  EXPECT_EQ(at(8, 17, 1), "├");
  EXPECT_EQ(at(8, 62, 1), "┤");
  EXPECT_EQ(at(12, 17, 1), "│");
  EXPECT_EQ(at(12, 62, 1), "│");
  EXPECT_EQ(bar_row(), 9);
}

TEST_F(dialog_e2e_test, bar_follows_the_keys) {
  struct { const char* key; int row; } steps[] = {{"Down", 10}, {"Down", 11}, {"Up", 10}, {"End", 18}, {"Down", 9}, {"Up", 18}, {"Home", 9}};
  for (auto s : steps) {
    ASSERT_TRUE(tmux_session_send_keys(&session_, {s.key}));
    int wanted = s.row;
    EXPECT_TRUE(tmux_session_wait_for_cells(
        &session_, [wanted](const std::vector<std::vector<tmux_session_cell>>& cells) { return bar_row_of(cells) == wanted; }))
        << "after " << s.key << ": bar on row " << bar_row() << ", wanted " << s.row;
  }
}

TEST_F(dialog_e2e_test, open_dialog_takes_and_edits_a_name_and_esc_returns_to_the_same_menu) {
  std::vector<std::string> menu = tmux_session_capture(&session_);
  ASSERT_TRUE(tmux_session_send_keys(&session_, {"Enter"}));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 10, 20, " Open MemoFile "));
  // Its bottom row is drawn last.
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 14, 40, " F1 List File & Path ┘"));
  EXPECT_EQ(at(10, 18, 2), "┌─");
  EXPECT_EQ(at(14, 61, 1), "┘");
  EXPECT_EQ(at(11, 20, 9), "MemoFile:");
  EXPECT_EQ(at(13, 25, 12), "<  Enter   >");
  EXPECT_EQ(at(13, 43, 12), "<  Cancel  >");
  EXPECT_EQ(at(14, 40, 21), " F1 List File & Path ");
  EXPECT_EQ(at(6, 19, 20), std::string(20, ' ')) << "the dialog stands on the blank background";

  // Type a name, go back over it and change two letters.
  ASSERT_TRUE(tmux_session_send_text(&session_, "notes.qj7"));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 29, "notes.qj7"));
  ASSERT_TRUE(tmux_session_send_keys(&session_, {"Home", "Right", "Right", "Right", "Right", "Right", "Insert"}));
  ASSERT_TRUE(tmux_session_send_text(&session_, "_1"));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 29, "notes_1.qj7"));
  ASSERT_TRUE(tmux_session_send_keys(&session_, {"BSpace", "BSpace"}));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 29, "notes.qj7  "));

  // First Esc undoes the typing, the second leaves the dialog.
  ASSERT_TRUE(tmux_session_send_keys(&session_, {"Escape"}));
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "notes"));
  EXPECT_EQ(at(11, 20, 9), "MemoFile:");
  ASSERT_TRUE(tmux_session_send_keys(&session_, {"Escape"}));
  EXPECT_TRUE(tmux_session_wait_for_screen(&session_, menu)) << "the menu did not come back as it was";
  EXPECT_EQ(bar_row(), 9);

  ASSERT_TRUE(tmux_session_send_keys(&session_, {"Escape"}));
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&session_, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
