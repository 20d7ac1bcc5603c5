/*
 * Checks boxes, the selection bar and saved screens by reading characters and attributes back from
 * a headless 25 by 80 screen. Each case draws through the window calls, then compares single
 * cells, a region or the whole screen with what is expected. The screen, the bar's remembered
 * place and width, the list store and the file hooks are global state shared by the calls, so a
 * case that alters them must reset them before the next comparison that depends on them. A saved
 * screen is a list with one item per row, which is why the restore cases also look at the list's
 * count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

using window_test = ui_fixture;

// The cells of rows [top, bottom] as "text|attrs" lines, to compare boxes.
std::string region(int top, int bottom, int left, int right) {
  // Both bounds are inclusive. Attributes go in as raw bytes, so two regions are equal only when
  // text and colours both match; a zero attribute still counts, as std::string compares by length.
  std::string out;
  for (int r = top; r <= bottom; ++r) {
    out += headless_text_at(r, left, right - left + 1) + "|";
    for (int c = left; c <= right; ++c) out += static_cast<char>(headless_attr_at(r, c));
    out += "\n";
  }
  return out;
}

TEST_F(window_test, box_of_width_two_is_four_cells_with_touching_sides) {
  // Row and column name the first cell inside the frame. Width 2 at column 10 puts the sides on
  // columns 9 and 12, and height 1 at row 10 puts the edges on rows 9 and 11.
  draw_box(10, 10, 2, 1, 0x70);
  EXPECT_EQ(headless_text_at(9, 9, 4), "\xDA\xC4\xC4\xBF");
  EXPECT_EQ(headless_text_at(10, 9, 4), "\xB3  \xB3");
  EXPECT_EQ(headless_text_at(11, 9, 4), "\xC0\xC4\xC4\xD9");
  for (int r = 9; r <= 11; ++r) {
    for (int c = 9; c <= 12; ++c) EXPECT_EQ(headless_attr_at(r, c), 0x70) << r << "," << c;
    // Columns 8 and 13 lie just outside the frame and must keep the plain attribute 0x07.
    EXPECT_EQ(headless_attr_at(r, 8), 0x07);
    EXPECT_EQ(headless_attr_at(r, 13), 0x07);
  }
}

TEST_F(window_test, odd_widths_draw_the_next_even_width) {
  struct { int odd; int even; } cases[] = {{1, 2}, {43, 44}, {7, 8}};
  for (auto c : cases) {
    headless_reset();
    draw_box(6, 18, c.odd, 3, 0x1F);
    std::string odd = region(4, 10, 10, 70);
    // Without a second reset, cells left from the odd box could hide a narrower even one.
    headless_reset();
    draw_box(6, 18, c.even, 3, 0x1F);
    EXPECT_EQ(odd, region(4, 10, 10, 70)) << "width " << c.odd;
  }
}

TEST_F(window_test, main_window_frame_lies_on_rows_5_and_19_columns_17_and_62) {
  // The bottom edge is at 6 + 13 = 19 and the right one at 18 + 44 = 62.
  draw_box(6, 18, 44, 13, 0x1F);
  EXPECT_EQ(headless_text_at(5, 17, 2), "\xDA\xC4");
  EXPECT_EQ(headless_text_at(5, 61, 2), "\xC4\xBF");
  EXPECT_EQ(headless_text_at(19, 17, 2), "\xC0\xC4");
  EXPECT_EQ(headless_text_at(19, 61, 2), "\xC4\xD9");
  EXPECT_EQ(headless_text_at(12, 17, 2), "\xB3 ");
  EXPECT_EQ(headless_text_at(12, 61, 2), " \xB3");
  EXPECT_EQ(headless_attr_at(4, 17), 0x07);
  EXPECT_EQ(headless_attr_at(20, 17), 0x07);
  EXPECT_EQ(headless_attr_at(12, 16), 0x07);
  EXPECT_EQ(headless_attr_at(12, 63), 0x07);
}

TEST_F(window_test, height_zero_draws_top_and_bottom_on_adjacent_rows) {
  draw_box(10, 20, 10, 0, 0x70);
  EXPECT_EQ(headless_text_at(9, 19, 12), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(headless_text_at(10, 19, 12), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  EXPECT_EQ(headless_row_text(11), std::string(80, ' '));
}

TEST_F(window_test, move_bar_to_its_own_start_changes_nothing_whatever_the_width) {
  move_bar(9, 19, 42, 0x1F);
  std::string before = headless_screen();
  // Same start, width 10 instead of 42: the start alone decides that the bar has not moved, so the
  // remembered width stays 42.
  move_bar(9, 19, 10, 0x1F);
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(screen.bar_width, 42);
}

TEST_F(window_test, move_bar_repaints_the_old_bar_unless_its_width_was_zeroed) {
  move_bar(9, 19, 42, 0x1F);
  move_bar(10, 19, 42, 0x1F);
  // Width 42 from column 19 covers columns 19 to 60, so 61 is the first cell past the bar.
  EXPECT_EQ(headless_attr_at(9, 19), 0x1F);
  EXPECT_EQ(headless_attr_at(9, 60), 0x1F);
  EXPECT_EQ(headless_attr_at(10, 19), 0x3E);
  EXPECT_EQ(headless_attr_at(10, 60), 0x3E);
  EXPECT_EQ(headless_attr_at(10, 61), 0x07);

  // Zero makes the next move forget the old bar, so row 10 keeps its highlight.
  screen.bar_width = 0;
  move_bar(12, 25, 12, 0x70);
  EXPECT_EQ(headless_attr_at(10, 19), 0x3E) << "the forgotten bar is left alone";
  EXPECT_EQ(headless_attr_at(12, 25), 0x3E);
}

TEST_F(window_test, restore_without_release_twice_shows_the_same_screen_and_keeps_the_list) {
  // The 35 characters put 10 on row 3 and 25 on row 4.
  put_text(3, 70, "a text that wraps onto the next row");
  paint_attributes(24, 75, 5, 0x4E);
  std::string saved_cells = headless_screen();
  int16_t saved = save_screen();
  ASSERT_NE(saved, -1);
  for (int round = 0; round < 2; ++round) {
    clear_screen();
    draw_box(10, 10, 20, 5, 0x70);
    EXPECT_EQ(restore_screen(saved, 0), screen_restored);
    EXPECT_EQ(headless_screen(), saved_cells) << "round " << round;
    EXPECT_EQ(list_count(saved), 25);
  }
  EXPECT_EQ(restore_screen(saved, 1), screen_restored);
  EXPECT_EQ(list_count(saved), -1) << "released with the flag";
}

TEST_F(window_test, restoring_no_saved_screen_paints_the_blank_background) {
  put_text(3, 0, "gone");
  EXPECT_EQ(restore_screen(-1, 1), screen_restored_blank);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(headless_row_text(r), std::string(80, ' ')) << r;
    EXPECT_EQ(headless_attr_at(r, 0), screen.attr_screen) << r;
    EXPECT_EQ(headless_attr_at(r, 79), screen.attr_screen) << r;
  }
  EXPECT_EQ(headless_beeps(), 0);
}

// The caller reports a failed save (error box 16 from show_screen_failure,
// tested with the boxes): the save itself shows nothing.
TEST_F(window_test, a_failed_save_shows_nothing_and_leaves_nothing_allocated) {
  // Two page buffers and no swap file: the third page of a saved screen
  // cannot be written out anywhere.
  list_store_shutdown();
  ASSERT_EQ(list_store_setup(2048, 2), 0);
  file_io.open = [](const char*, int) { return -1; };
  // One key is queued so that a read would show up as a lower count at the end.
  headless_keys("Esc");
  std::string before = headless_screen();
  EXPECT_EQ(save_screen(), -1);
  // The hook is global, so it must be put back before anything else opens a file.
  file_io_reset();
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(headless_beeps(), 0) << "no error box";
  EXPECT_EQ(headless_keys_left(), 1) << "no key read";
  // Handle 0 can be given out again only if the failed save let go of it.
  EXPECT_EQ(list_create(), 0) << "the half-saved screen was released";
}

// A saved screen whose row 10 cannot be fetched: rows 0 to 9 come back, the
// rows from 10 on stay as they were, nothing is shown, and the list is
// released whatever the flag says.  The background's handle, when it was
// that list, names none any more.
TEST_F(window_test, a_restore_that_cannot_fetch_a_row_releases_the_list_and_shows_nothing) {
  for (int flag : {0, 1}) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flag " << flag << (background ? ", the background" : ""));
      headless_reset();
      for (int r = 0; r < 25; ++r) put_text(r, 0, std::string(80, static_cast<char>('A' + r)).c_str());
      const int16_t short_list = save_screen();
      ASSERT_NE(short_list, -1);
      // Deleting from the end keeps the numbers of the rows still to be deleted valid.
      for (int r = 24; r >= 10; --r) ASSERT_EQ(list_delete(short_list, r), 0);
      // In the other case the background holds a different number, which the restore must leave
      // alone.
      screen.main_screen_save = background ? short_list : static_cast<int16_t>(short_list + 1);
      clear_screen();
      put_text(12, 0, "kept");
      std::string before = headless_screen();
      EXPECT_EQ(restore_screen(short_list, flag), screen_restore_failed);
      EXPECT_EQ(headless_beeps(), 0);
      for (int r = 0; r < 10; ++r) EXPECT_EQ(headless_row_text(r), std::string(80, static_cast<char>('A' + r))) << r;
      // A cell takes two bytes, character and attribute, so row 10 starts at 10 * 80 * 2 = 1600.
      EXPECT_EQ(headless_screen().substr(1600), before.substr(1600)) << "rows 10 to 24 as they were";
      EXPECT_EQ(list_count(short_list), -1) << "released";
      EXPECT_EQ(screen.main_screen_save, background ? -1 : short_list + 1);
      screen.main_screen_save = -1;
    }
  }
}

}  // namespace
