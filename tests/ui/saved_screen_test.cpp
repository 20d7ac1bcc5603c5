#include "ui/saved_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/list_store.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

using saved_screen_test = ui_fixture;

// Rows of letters, row r all 'A' + r (offset by `shift`).
void letter_rows(int shift) {
  for (int r = 0; r < 25; ++r) put_text(r, 0, std::string(80, static_cast<char>('A' + (r + shift) % 26)).c_str());
}

int16_t guarded_handle = -1;

// Save the screen under a guard, draw over it and leave early or late.
void draw_under_a_guard(bool leave_early) {
  saved_screen_guard saved(save_screen());
  ASSERT_NE(saved.handle, -1);
  guarded_handle = saved.handle;
  draw_box(10, 10, 20, 3, 0x70);
  if (leave_early) return;
  put_text(0, 0, "drawn on the late path");
}

TEST_F(saved_screen_test, the_guard_puts_the_screen_back_and_releases_it_on_every_path_out) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early ? "early return" : "end of scope");
    headless_reset();
    letter_rows(0);
    const std::string before = headless_screen();
    draw_under_a_guard(early);
    EXPECT_EQ(headless_screen(), before);
    EXPECT_EQ(list_count(guarded_handle), -1) << "released";
    EXPECT_EQ(headless_beeps(), 0);
  }
}

TEST_F(saved_screen_test, a_screen_ended_by_hand_is_not_put_back_again_at_scope_end) {
  letter_rows(0);
  const std::string first = headless_screen();
  int16_t other = -1;
  std::string last;
  {
    saved_screen_guard saved(save_screen());
    const int16_t handle = saved.handle;
    ASSERT_NE(handle, -1);
    letter_rows(1);
    EXPECT_EQ(saved_screen_end(&saved), screen_restored);
    EXPECT_EQ(headless_screen(), first);
    EXPECT_EQ(saved.handle, -1);
    EXPECT_EQ(list_count(handle), -1);
    // The next saved screen takes the same handle: a second restore by the
    // guard would bring it back and release it.
    letter_rows(2);
    other = save_screen();
    ASSERT_EQ(other, handle);
    letter_rows(3);
    last = headless_screen();
  }
  EXPECT_EQ(headless_screen(), last);
  EXPECT_EQ(list_count(other), 25) << "the other saved screen is kept";
  EXPECT_EQ(saved_screen_restore(other, 1), screen_restored);
}

TEST_F(saved_screen_test, a_handed_on_screen_is_left_to_its_new_owner) {
  letter_rows(0);
  const std::string first = headless_screen();
  int16_t handed = -1;
  {
    saved_screen_guard saved(save_screen());
    ASSERT_NE(saved.handle, -1);
    handed = saved_screen_hand_on(&saved);
    EXPECT_EQ(saved.handle, -1);
    EXPECT_EQ(saved_screen_end(&saved), screen_restored) << "nothing left to end";
    letter_rows(1);
  }
  EXPECT_EQ(headless_row_text(0), std::string(80, 'B')) << "not put back";
  EXPECT_EQ(list_count(handed), 25);
  EXPECT_EQ(restore_screen(handed, 1), screen_restored);
  EXPECT_EQ(headless_screen(), first);
}

TEST_F(saved_screen_test, a_guard_without_a_saved_screen_does_nothing) {
  letter_rows(0);
  const std::string before = headless_screen();
  { saved_screen_guard saved(-1); }
  EXPECT_EQ(headless_screen(), before) << "no blank background painted";
  EXPECT_EQ(headless_beeps(), 0);
}

// A saved screen whose row 10 cannot be fetched, put back by
// saved_screen_restore or by a guard: rows 0 to 9 come back, error box 16
// is shown and closed by any key, the rows from 10 on stay as they were,
// and the list is released whatever the flag says.
int16_t short_list = -1;
int restore_flag = 0;
screen_restore_result restore_result = screen_restored;
void restore_short_list() { restore_result = saved_screen_restore(short_list, restore_flag); }
void end_short_list_guard() { saved_screen_guard saved(short_list); }

TEST_F(saved_screen_test, a_screen_that_cannot_be_put_back_shows_error_box_16) {
  struct restore_case {
    const char* name;
    void (*run)();
    int flag;
    bool gives_result;
  };
  const restore_case cases[] = {
      {"saved_screen_restore without release", restore_short_list, 0, true},
      {"saved_screen_restore with release", restore_short_list, 1, true},
      {"a guard at scope end", end_short_list_guard, 1, false},
  };
  for (const restore_case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    letter_rows(0);
    short_list = save_screen();
    ASSERT_NE(short_list, -1);
    for (int r = 24; r >= 10; --r) ASSERT_EQ(list_delete(short_list, r), 0);
    clear_screen();
    put_text(12, 0, "kept");
    const std::string before = headless_screen();
    restore_flag = c.flag;
    restore_result = screen_restored;
    std::vector<headless_snapshot> shots = headless_run_steps({"Esc"}, c.run);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text_at(21, 24, 32), "Memory not enough or disk full !");
    EXPECT_EQ(headless_beeps(), 1);
    if (c.gives_result) {
      EXPECT_EQ(restore_result, screen_restore_failed);
    }
    for (int r = 0; r < 10; ++r) EXPECT_EQ(headless_row_text(r), std::string(80, static_cast<char>('A' + r))) << r;
    EXPECT_EQ(headless_screen().substr(1600), before.substr(1600)) << "rows 10 to 24 as they were";
    EXPECT_EQ(list_count(short_list), -1) << "released";
  }
}

}  // namespace
