// qj7memo in a terminal of 80 x 24 (tmux): 24 of the screen's 25 rows are
// shown, rows 0-23 unless only row 24 holds something, and every screen of
// the program is seen whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/menu_texts.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

// Drives the real program through tmux with typed keys and compares what the pane shows with
// expected rows, texts and cell colours. The fixture enters a test directory holding notes.txt,
// and start() succeeds once the main menu is fully drawn. The helpers build on each other:
// open_new_memo_file() needs the bar on the first entry, import_notes() needs a memo file to be
// open, and both end on the menu again. The program reacts in its own time, so waits for an
// expected screen, text or bar keep the tests in step with it.
constexpr int cyan = 6;

// Repeats whole pieces because a frame character takes several bytes in UTF-8, which the string
// constructor for one repeated char cannot produce. A count of zero gives an empty string.
std::string repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// The main screen as a terminal of `rows` rows shows it: the main window
// on rows 5-19, the rest blank.
std::vector<std::string> main_screen_text(int rows) {
  // Rows up to 19 are written by index, so `rows` has to be at least 20; the tests use 24 and 25.
  // A framed row is again 80 columns wide: 17 of margin, a frame character, 44 inside, a frame
  // character and 17 of margin.
  std::vector<std::string> screen(static_cast<size_t>(rows), std::string(80, ' '));
  const std::string margin(17, ' ');
  screen[5] = margin + "┌" + repeat("─", 44) + "┐" + margin;
  screen[6] = margin + "│ " + "        WB INFORMATION CORPORATION" + std::string(9, ' ') + "│" + margin;
  // The title is 41 columns long, so two blanks fill it to 43; the blank after the left frame
  // completes the 44 inside.
  screen[7] = margin + "│ " + " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10" + std::string(2, ' ') + "│" + margin;
  screen[8] = margin + "├" + repeat("─", 44) + "┤" + margin;
  for (int k = 0; k < 10; ++k) {
    std::string entry = menu_entry_texts[k];
    // The padding is counted in bytes, which equals columns only for single-byte texts. An entry
    // longer than 43 bytes would wrap the unsigned difference to a huge length, and the string
    // constructor would throw.
    screen[9 + k] = margin + "│ " + entry + std::string(43 - entry.size(), ' ') + "│" + margin;
  }
  screen[19] = margin + "└" + repeat("─", 44) + "┘" + margin;
  return screen;
}

// A fatal assertion in a helper returns from that helper only, so the tests wrap start(),
// open_new_memo_file() and import_notes() in ASSERT_NO_FATAL_FAILURE to stop as well. A helper
// that uses ASSERT_ macros has to return void.
class small_terminal_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    // Used in two ways: as an existing file that is not a memo file, for the error box, and as two
    // known lines to import and view.
    test_dir_write_file("notes.txt", "first line\nsecond line\n");
  }
  void TearDown() override {
    // The program runs inside the test directory, so its session is ended before the directory is
    // left. This also happens after a failed assertion.
    tmux_session_kill(&session_);
    test_dir_leave(&dir_);
  }

  void start(int rows = 24) {
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    options.rows = rows;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(rows))) << dump();
  }

  std::string dump() {
    std::string text;
    for (const std::string& row : tmux_session_capture(&session_)) text += "|" + row + "|\n";
    return text;
  }
  // Takes a new capture on each call, so two calls can see different moments. Checks that must
  // agree on one picture capture once and read from that copy.
  std::string at(int row, int column, int width) {
    return tmux_session_screen_text(tmux_session_capture(&session_), row, column, width);
  }
  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&session_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&session_, typed)); }

  // Finds the entry row that is cyan both at column 19, where the entry texts begin, and at column
  // 60, near the right frame, so a bar painted only at one end does not count. Gives -1 when no
  // row qualifies and -2 when more than one does, as when an old bar still stands beside the new
  // one.
  static int bar_row_of(const std::vector<std::vector<tmux_session_cell>>& cells) {
    int found = -1;
    for (int row = 9; row <= 18 && row < static_cast<int>(cells.size()); ++row) {
      if (cells[row][19].background == cyan && cells[row][60].background == cyan) {
        if (found != -1) return -2;
        found = row;
      }
    }
    return found;
  }
  bool wait_bar(int row) {
    // Neither -1 nor -2 equals a menu row, so this succeeds only when exactly one bar is seen and
    // it is on `row`.
    return tmux_session_wait_for_cells(
        &session_, [row](const std::vector<std::vector<tmux_session_cell>>& cells) { return bar_row_of(cells) == row; });
  }

  // Opens (creates) book.qj7 from the menu; its question box stands on
  // rows 20-22, whole.
  void open_new_memo_file() {
    keys({"Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 20, "MemoFile:")) << dump();
    text("book.qj7");
    // The first Enter leaves the name field and the second presses the button.
    keys({"Enter", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Do you want to open this file ? (Y/N)")) << dump();
    EXPECT_EQ(at(20, 18, 1), "┌") << dump();
    EXPECT_EQ(at(22, 18, 1), "└") << dump();
    text("y");
    ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
  }

  // Brings notes.txt in as record NOTES through the import form, the file
  // chosen with F1 in the picker; back on the menu after it.
  void import_notes() {
    // Six steps down reach entry 6 only from entry 0, so the bar has to be on row 9 when this is
    // called.
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 7, 17, " Transfer DOS File To MemoFile ")) << dump();
    keys({"F1"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 5, 21, "notes    txt")) << dump();
    EXPECT_TRUE(tmux_session_wait_for_text_at(&session_, 20, 29, " Up:Prev  Down:Next  Esc:Exit ")) << dump();
    keys({"Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 10, 28, "notes.txt")) << dump();
    keys({"Enter"});
    text("NOTES");
    keys({"Enter"});
    text("brought in");
    keys({"Enter", "Enter"});
    // The emptied form is the sign that the transfer is over; only then is the form left.
    ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "notes.txt")) << "the form did not empty after the transfer\n" << dump();
    keys({"Escape"});
    ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
  }

  test_dir dir_;
  tmux_session session_;
};

// Each step starts from the row where the previous one left the bar. Both wraps are included: Down
// on row 18 goes to row 9, and Up on row 9 goes to row 18.
TEST_F(small_terminal_e2e_test, the_main_menu_is_whole_and_the_bar_moves) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_bar(9));
  struct {
    const char* key;
    int row;
  } steps[] = {{"Down", 10}, {"End", 18}, {"Down", 9}, {"Up", 18}, {"Up", 17}, {"Home", 9}};
  for (const auto& step : steps) {
    keys({step.key});
    EXPECT_TRUE(wait_bar(step.row)) << step.key << "\n" << dump();
  }
  // The bar changes colours only: the texts are where they were.
  EXPECT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
}

TEST_F(small_terminal_e2e_test, an_error_box_on_rows_20_to_23_is_whole) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 20, "MemoFile:")) << dump();
  text("notes.txt");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "This file is not QJ7 memo file !")) << dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "< Press any key to continue >")) << dump();
  // Captured after both texts of the box have appeared. The main window ends on row 19, so corners
  // on rows 20 and 23 cannot be its own.
  std::vector<std::string> screen = tmux_session_capture(&session_);
  EXPECT_NE(screen[20].find("┌"), std::string::npos) << dump();
  EXPECT_NE(screen[23].find("└"), std::string::npos) << dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "This file is not QJ7 memo file !")) << dump();
}

TEST_F(small_terminal_e2e_test, an_import_completes) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_new_memo_file());
  ASSERT_NO_FATAL_FAILURE(import_notes());
  keys({"Escape"});
  // Starts at -1 so that a status that was never filled in cannot pass for 0.
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&session_, &status)) << dump();
  EXPECT_EQ(status, 0);
  bool exists = false;
  // Read after the program has ended, so the checks see the file it leaves behind. Name, remark
  // and content are looked for as plain bytes.
  std::string book = test_dir_read_file(dir_.path + "/book.qj7", &exists);
  ASSERT_TRUE(exists);
  EXPECT_NE(book.find("NOTES"), std::string::npos) << "no record named NOTES";
  EXPECT_NE(book.find("brought in"), std::string::npos) << "no remark";
  EXPECT_NE(book.find("first line"), std::string::npos) << "no content";
  EXPECT_NE(book.find("second line"), std::string::npos) << "no content";
}

TEST_F(small_terminal_e2e_test, the_viewer_shows_its_top_and_bottom_frames) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_new_memo_file());
  ASSERT_NO_FATAL_FAILURE(import_notes());
  // " Delete Memo Record ", then View on the record's card.
  keys({"Home", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "NOTES")) << dump();
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "first line")) << dump();
  // The frame runs on rows 1 and 23 from column 1 to column 78.
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 23, 47, " Up/Down/Left/Right/PgUp/PgDn ")) << dump();
  std::vector<std::string> screen = tmux_session_capture(&session_);
  ASSERT_EQ(screen.size(), 24u);
  EXPECT_EQ(tmux_session_screen_text(screen, 1, 1, 78), "┌" + repeat("─", 76) + "┐") << dump();
  // The bottom frame is checked in two pieces around the key hint: the corner and 45 line
  // characters fill columns 1 to 46, the hint's 30 characters fill 47 to 76, and the last piece is
  // on 77 and 78.
  EXPECT_EQ(tmux_session_screen_text(screen, 23, 1, 46), "└" + repeat("─", 45)) << dump();
  EXPECT_EQ(tmux_session_screen_text(screen, 23, 77, 2), "─┘") << dump();
  EXPECT_EQ(tmux_session_screen_text(screen, 2, 3, 10), "first line") << dump();
  EXPECT_EQ(tmux_session_screen_text(screen, 3, 3, 11), "second line") << dump();
  // Back from the viewer and the card, the record is still there.
  keys({"Escape"});
  // Each Escape closes one level, first the viewer, then the card, then the program, and the next
  // is sent only when the level before it is seen to be gone.
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "first line")) << dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&session_, &status)) << dump();
  EXPECT_NE(test_dir_read_file(dir_.path + "/book.qj7").find("NOTES"), std::string::npos);
}

// The screen once it has stopped changing: the same on two captures in a
// row, and not `before`.
std::vector<std::string> settled_screen(tmux_session* session, const std::vector<std::string>& before) {
  std::vector<std::string> last;
  for (int tries = 0; tries < 2000; ++tries) {
    std::vector<std::string> now = tmux_session_capture(session);
    // A capture equal to `before` is passed over, because the program may not have reacted to the
    // key yet and the old screen would look settled. `last` begins empty, so a drawn screen has to
    // be seen twice.
    if (now != before && now == last) return now;
    last = now;
  }
  // An empty result means that the screen did not settle within the tries; the caller notices it
  // by the number of rows.
  return {};
}

TEST_F(small_terminal_e2e_test, every_entry_shows_its_first_screen_whole) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_new_memo_file());
  ASSERT_NO_FATAL_FAILURE(import_notes());
  // Each entry's first screen at 24 rows, then at 25: the 24 rows are the
  // first 24 of the whole screen and its row 24 is blank, so nothing of it
  // was missing.  Condense (entry 2) waits for no key and comes back by
  // itself.
  const std::vector<std::string> menu = main_screen_text(24);
  for (int entry : {1, 3, 4, 5, 6, 7, 8, 2}) {
    SCOPED_TRACE(menu_entry_texts[entry]);
    // Home makes the start independent of where the previous entry left the bar. Entry 4, for
    // example, then takes four Downs to row 13.
    keys({"Home"});
    ASSERT_TRUE(wait_bar(9));
    for (int i = 0; i < entry; ++i) keys({"Down"});
    ASSERT_TRUE(wait_bar(9 + entry));
    keys({"Enter"});
    if (entry == 2) {
      ASSERT_TRUE(tmux_session_wait_for_screen(&session_, menu)) << dump();
      continue;
    }
    std::vector<std::string> at_24 = settled_screen(&session_, menu);
    ASSERT_EQ(at_24.size(), 24u) << dump();
    ASSERT_TRUE(tmux_session_resize(&session_, 80, 25));
    std::vector<std::string> at_25 = at_24;
    at_25.push_back(std::string(80, ' '));
    EXPECT_TRUE(tmux_session_wait_for_screen(&session_, at_25)) << dump();
    // Goes back to 24 rows because both at_24 and the menu awaited after Escape are pictures of
    // that height.
    ASSERT_TRUE(tmux_session_resize(&session_, 80, 24));
    EXPECT_TRUE(tmux_session_wait_for_screen(&session_, at_24)) << dump();
    keys({"Escape"});
    ASSERT_TRUE(tmux_session_wait_for_screen(&session_, menu)) << dump();
  }
}

TEST_F(small_terminal_e2e_test, resizing_between_24_and_25_rows_repaints_the_screen) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys({"Down", "Down"});
  ASSERT_TRUE(wait_bar(11));
  ASSERT_TRUE(tmux_session_resize(&session_, 80, 25));
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(25))) << dump();
  // The expected rows hold text without colours, so the bar needs its own check after each resize.
  EXPECT_TRUE(wait_bar(11));
  ASSERT_TRUE(tmux_session_resize(&session_, 80, 24));
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
  EXPECT_TRUE(wait_bar(11));
  // With a dialog up: the open dialog and its question box, at either size.
  keys({"Home", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text_at(&session_, 11, 20, "MemoFile:")) << dump();
  text("book.qj7");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "Do you want to open this file ? (Y/N)")) << dump();
  // The dialog is compared with its own earlier picture: the same 24 rows, with a blank one added
  // while the window has 25.
  std::vector<std::string> at_24 = tmux_session_capture(&session_);
  ASSERT_TRUE(tmux_session_resize(&session_, 80, 25));
  std::vector<std::string> at_25 = at_24;
  at_25.push_back(std::string(80, ' '));
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, at_25)) << dump();
  ASSERT_TRUE(tmux_session_resize(&session_, 80, 24));
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, at_24)) << dump();
  // And it goes on working.
  text("y");
  ASSERT_TRUE(tmux_session_wait_for_screen(&session_, main_screen_text(24))) << dump();
  keys({"Down"});
  // Home, sent before the dialog was opened, had put the bar on row 9, so one Down must bring it
  // to row 10.
  EXPECT_TRUE(wait_bar(10));
  keys({"Escape"});
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_exit(&session_, &status)) << dump();
  EXPECT_EQ(status, 0);
}

}  // namespace
