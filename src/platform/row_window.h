// Which rows of the 25-row screen a terminal shows.  A terminal of 25 rows
// or more shows all of them; one of 24 rows (the usual size of a terminal
// emulator) shows 24 of them, chosen from the cells at every flush:
//
//   - rows 0-23, unless row 24 holds anything but the blank background and
//     row 0 does not; then rows 1-24;
//   - whatever the edge rows hold, the row of a visible cursor is shown.
//
// The screens of the program almost never use both edge rows (the main
// window leaves rows 0-4 and 20-24 blank, the viewer's frame runs on rows 1
// and 23, message boxes of three lines reach row 24), so every screen is
// seen whole.  When both edges are used, rows 0-23 are shown and row 24 is
// not, unless a visible cursor stands on row 24.
//
// Pure: it reads the cells and nothing else, so a table of screens tests
// it without a terminal.
#pragma once

#include <cstdint>

#include "platform/console_device.h"

// The fewest terminal rows the screen is shown on.
inline constexpr int row_window_fewest_rows = console_rows - 1;

// The first screen row shown, on the terminal's top row, for a terminal of
// `terminal_rows` rows (at least row_window_fewest_rows): 0 or 1.  `cells`
// is the console's cell buffer (console_cells character and attribute
// pairs); `cursor_row` is the row of the cursor when it is visible, -1 when
// it is hidden.
//
// An edge row is blank background when each of its cells holds a blank
// character (space, 0x00 or 0xFF, which all show nothing) in one and the
// same attribute as the background.  The background is not assumed: it is
// the attribute of row 0 or row 24 when either is blank, and when both are
// blank in different attributes, the one that more of the side margins
// (columns 0 and 79 of rows 1-23, which the windows leave alone) show
// blank.
int row_window_top(const uint8_t* cells, int terminal_rows, int cursor_row);
