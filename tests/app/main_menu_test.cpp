/*
 * Runs the whole program in-process on a headless console and checks the main menu cell by cell. A
 * test gives headless_run_steps a list of key steps and run_program, and gets snapshots back:
 * shots[0] is the screen before the first step, shots[i] the screen after i steps. The last step
 * ends the program, so there are as many snapshots as steps, and what the program leaves behind is
 * read from the live console instead. Program state and console are shared globals, which is why
 * the fixture resets them for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/program_state.h"
#include "platform/console_device.h"
#include "support/menu_texts.h"
#include "support/headless.h"
#include "support/test_dir.h"
#include "ui/console.h"

namespace {

class main_menu_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    program_state_reset();
    headless_reset();
  }
  void TearDown() override {
    program_state_reset();
    test_dir_leave(&dir_);
  }
  test_dir dir_;
};

// run_program returns nothing, so the program's status travels through this global, which holds
// the latest run's value.
int run_status;
void run_program() { run_status = qj7_run(); }

// The entry under the bar in a snapshot: the row of 9..18 whose column 19
// has the bar attribute, or -1.
int bar_entry(const headless_snapshot& shot) {
  int found = -1;
  for (int row = 9; row <= 18; ++row) {
    bool bar = true;
    // All 42 cells must be yellow on cyan; a partly coloured row counts as no bar. Row 12 gives
    // entry 3.
    for (int c = 19; c <= 60; ++c) bar = bar && shot.attr_at(row, c) == 0x3E;
    if (bar) {
      EXPECT_EQ(found, -1) << "two bars";
      found = row - 9;
    }
  }
  return found;
}

TEST_F(main_menu_test, main_screen_shows_titles_frame_and_entries_in_place) {
  auto shots = headless_run_steps({"Esc"}, run_program);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(s.text_at(6, 19, 34), "        WB INFORMATION CORPORATION");
  EXPECT_EQ(s.text_at(7, 19, 41), " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10");
  // Snapshots hold code page 437 bytes, one per cell: a tee, 44 dashes and a tee make the 46
  // columns.
  EXPECT_EQ(s.text_at(8, 17, 46), "\xC3" + std::string(44, '\xC4') + "\xB4");
  EXPECT_EQ(s.text_at(5, 17, 2), "\xDA\xC4");
  EXPECT_EQ(s.text_at(19, 61, 2), "\xC4\xD9");
  for (int k = 0; k < 10; ++k) {
    std::string e = menu_entry_texts[k];
    EXPECT_EQ(s.text_at(9 + k, 19, static_cast<int>(e.size())), e);
  }
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(s.attr_at(0, c), 0x1F);
    EXPECT_EQ(s.attr_at(24, c), 0x1F);
  }
  EXPECT_EQ(bar_entry(s), 0);
  // The cells on either side of the bar keep the menu colour, which catches a bar drawn one column
  // too wide.
  EXPECT_EQ(s.attr_at(9, 18), 0x1F);
  EXPECT_EQ(s.attr_at(9, 61), 0x1F);
  EXPECT_TRUE(s.cursor_hidden);
}

TEST_F(main_menu_test, keys_move_the_bar_with_wrapping_both_ways) {
  // Each step's key, and the entry under the bar after it.
  struct { const char* key; int entry; } steps[] = {
      {"Up", 9},   {"Down", 0}, {"Left", 9}, {"Right", 0}, {"Down", 1}, {"Down", 2},
      {"End", 9},  {"Up", 8},   {"Home", 0}, {"Right", 1}, {"Left", 0},
  };
  std::vector<std::string> script;
  for (auto& s : steps) script.push_back(s.key);
  script.push_back("Esc");
  auto shots = headless_run_steps(script, run_program);
  // Stops before shots[i + 1] can run past the end: 11 moves and Esc make 12 snapshots, so the
  // highest index used is 11.
  ASSERT_EQ(shots.size(), script.size());
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(bar_entry(shots[i + 1]), steps[i].entry) << "after " << steps[i].key << " (step " << i << ")";
  }
  EXPECT_EQ(headless_beeps(), 0);
}

TEST_F(main_menu_test, letters_digits_and_function_keys_only_beep) {
  auto shots = headless_run_steps({"Down", "\"a\"", "\"7\"", "F1", "F2", "PgDn", "Ins", "Esc"}, run_program);
  // shots[1], taken after Down, is the reference. The first ignored key shows in shots[2] with one
  // beep, the sixth in shots[7] with six.
  for (size_t i = 2; i < shots.size(); ++i) {
    EXPECT_EQ(shots[i].beeps, static_cast<long>(i - 1));
    EXPECT_EQ(shots[i].cells, shots[1].cells) << "step " << i;
  }
}

TEST_F(main_menu_test, esc_and_exit_end_the_program_the_same_way) {
  for (const char* ending : {"Esc", "End Enter", "Up Enter"}) {
    headless_reset();
    console.cursor_shape = 0x0D0E;
    // Moved off the corner so that finding it at 0, 0 afterwards proves the program homed it.
    set_cursor(7, 7);
    headless_run_steps({ending}, run_program);
    EXPECT_EQ(run_status, 0) << ending;
    for (int r = 0; r < 25; ++r) {
      EXPECT_EQ(headless_row_text(r), std::string(80, ' ')) << ending;
      EXPECT_EQ(headless_attr_at(r, 40), 0x07) << ending;
    }
    EXPECT_EQ(headless_cursor_row(), 0);
    EXPECT_EQ(headless_cursor_column(), 0);
    EXPECT_EQ(console.cursor_shape, 0x0D0E) << "start-up shape back";
    EXPECT_EQ(test_dir_listing("."), "") << "no swap or spill file left behind";
  }
}

TEST_F(main_menu_test, monochrome_mode_uses_the_monochrome_attributes) {
  // Has to follow the reset in SetUp and precede the run, which picks its attributes from the
  // mode.
  console.video_mode = 7;
  auto shots = headless_run_steps({"Esc"}, run_program);
  EXPECT_EQ(shots[0].attr_at(0, 0), 0x07);
  EXPECT_EQ(shots[0].attr_at(9, 19), 0x70);
  EXPECT_EQ(screen.screen_buffer, mono_text_buffer);
}

TEST_F(main_menu_test, an_entry_leaves_screen_bar_and_selection_exactly_as_before) {
  // " Condense MemoFile " with no memo file open asks for one; Esc in that
  // dialog comes back to the menu with the bar still on the entry.
  auto shots = headless_run_steps({"Down Down", "Enter", "Esc", "Down", "Esc"}, run_program);
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(bar_entry(shots[1]), 2);
  // The open dialog stands on the blank background.
  EXPECT_EQ(shots[2].text_at(10, 20, 15), " Open MemoFile ");
  EXPECT_EQ(shots[2].text_at(11, 20, 9), "MemoFile:");
  EXPECT_EQ(shots[2].text_at(6, 19, 10), std::string(10, ' '));
  EXPECT_EQ(shots[3].cells, shots[1].cells) << "all 4000 cells as before the entry";
  // Down moving from 2 to 3 shows the menu's own index survived, not just its picture.
  EXPECT_EQ(bar_entry(shots[4]), 3) << "the selection was kept";
}

}  // namespace
