// Framed windows over saved screens, and the one highlight bar.
//
// A saved screen is a list of the list store with one entry per screen row:
// the character and attribute byte of each of the 80 columns (160 bytes),
// then the row's pair marks, 10 bytes (platform/console_device.h).
#pragma once

#include <cstdint>

// Neither save_screen nor restore_screen shows a failure: the caller
// reports it with error box 16, through show_screen_failure
// (ui/message_box.h) or saved_screen_restore (ui/saved_screen.h).

// Save the whole screen: the saved-screen handle, or -1 when the list store
// could not hold the copy (nothing of it is kept).
[[nodiscard]] int16_t save_screen();

// What restore_screen came to.  When a row cannot be fetched, the rows
// before it are back, the list is released whatever `release` says, and
// screen.main_screen_save becomes -1 when it was that list.
enum screen_restore_result : int {
  screen_restored = 0,         // the saved screen is back
  screen_restored_blank = 1,   // `saved` was -1: the blank background is painted
  screen_restore_failed = -1,  // a row could not be fetched
};

// Put a saved screen back; with release non-zero the list is released too.
[[nodiscard]] screen_restore_result restore_screen(int16_t saved, int release);

// A framed, blank-filled box around rows row..row+height-1 and columns
// column..column+w-1, w being width made even (at least 2).  Width <= 76.
void draw_box(int row, int column, int width, int height, uint8_t attribute);

// Make (row, column, width) the highlight bar; the previous bar's cells get
// normal_attribute back.
void move_bar(int row, int column, int width, uint8_t normal_attribute);
