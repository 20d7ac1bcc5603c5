#include "platform/row_window.h"

#include <cassert>
#include <initializer_list>

static bool row_window_blank_character(uint8_t byte) { return byte == ' ' || byte == 0x00 || byte == 0xFF; }

// Whether `row` holds blank characters only, all in one attribute; that
// attribute in *fill.
static bool row_window_plain(const uint8_t* cells, int row, uint8_t* fill) {
  const uint8_t* cell = cells + 2 * row * console_columns;
  for (int column = 0; column < console_columns; ++column) {
    if (!row_window_blank_character(cell[2 * column])) return false;
    if (cell[2 * column + 1] != cell[1]) return false;
  }
  *fill = cell[1];
  return true;
}

// How many cells of the side margins (columns 0 and 79 of rows 1 to 23)
// show a blank in `attribute`.
static int row_window_margin_blanks(const uint8_t* cells, uint8_t attribute) {
  int count = 0;
  for (int row = 1; row < console_rows - 1; ++row) {
    for (int column : {0, console_columns - 1}) {
      const uint8_t* cell = cells + 2 * (row * console_columns + column);
      if (row_window_blank_character(cell[0]) && cell[1] == attribute) ++count;
    }
  }
  return count;
}

int row_window_top(const uint8_t* cells, int terminal_rows, int cursor_row) {
  assert(cells != nullptr);
  assert(terminal_rows >= row_window_fewest_rows);
  assert(cursor_row >= -1 && cursor_row < console_rows);
  if (terminal_rows >= console_rows) return 0;
  const int last = console_rows - 1;
  if (cursor_row == last) return 1;
  if (cursor_row == 0) return 0;
  uint8_t top_fill = 0;
  uint8_t bottom_fill = 0;
  if (!row_window_plain(cells, 0, &top_fill)) return 0;          // row 0 in use
  if (!row_window_plain(cells, last, &bottom_fill)) return 1;    // only row 24 in use
  if (top_fill == bottom_fill) return 0;                         // both the background
  // Both blank in different colours: one of them is the background and the
  // other a band of colour, which is what should be seen.
  return row_window_margin_blanks(cells, top_fill) > row_window_margin_blanks(cells, bottom_fill) ? 1 : 0;
}
