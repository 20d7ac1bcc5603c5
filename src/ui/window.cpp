#include "ui/window.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "platform/console_device.h"
#include "store/list_store.h"
#include "ui/console.h"

static const int saved_row_bytes = 2 * console_columns;  // 160: char, attr per column
// A saved row holds its 160 cell bytes, then the row's pair marks
// (console_device_row_pairs), so that a restored screen shows the same
// characters as when it was saved: a half character cut by a window's
// frame stays cut.
static const int saved_entry_bytes = saved_row_bytes + console_row_pair_bytes;

int16_t save_screen() {
  int16_t list = list_create();
  if (list_status != list_ok) return -1;
  for (int row = 0; row < screen.screen_rows; ++row) {
    uint8_t entry[saved_entry_bytes];
    std::memcpy(entry, &console.cells[row * saved_row_bytes], saved_row_bytes);
    console_device_row_pairs(row, entry + saved_row_bytes);
    list_insert(list, -1, entry, static_cast<uint16_t>(saved_entry_bytes));
    if (list_status != list_ok) {
      // Released at once: the caller's error box saves the screen itself
      // and needs the room this half-saved copy holds.
      list_release(list);
      return -1;
    }
  }
  return list;
}

screen_restore_result restore_screen(int16_t saved, int release) {
  if (saved == -1) {
    // No saved screen (the background was lost to a failed restore): the
    // blank background it held, painted anew.
    clear_screen();
    paint_attributes(0, 0, screen.screen_rows * screen.screen_columns, static_cast<uint8_t>(screen.attr_screen));
    return screen_restored_blank;
  }
  for (int row = 0; row < screen.screen_rows; ++row) {
    uint16_t length = 0;
    const uint8_t* bytes = list_fetch(saved, row, &length);
    if (list_status != list_ok || bytes == nullptr) {
      list_release(saved);
      // The background is restored many times: its handle must not name a
      // released list.
      if (saved == screen.main_screen_save) screen.main_screen_save = -1;
      return screen_restore_failed;
    }
    // Copy at once: the pointer is good only until the next store call.
    uint16_t n = length < saved_row_bytes ? length : static_cast<uint16_t>(saved_row_bytes);
    std::memcpy(&console.cells[row * saved_row_bytes], bytes, n);
    // A row saved without its marks (shorter than an entry) comes back as
    // single bytes.
    uint8_t marks[console_row_pair_bytes] = {};
    if (length >= saved_entry_bytes) std::memcpy(marks, bytes + saved_row_bytes, console_row_pair_bytes);
    console_device_set_row_pairs(row, marks);
  }
  if (release != 0) list_release(saved);
  return screen_restored;
}

// Copy the two bytes of a frame-piece message (two cells wide) to `out`.
static void window_piece(int message, char* out) {
  message_text piece = fetch_message(message);
  out[0] = piece.text[0];
  out[1] = piece.text[1];
}

void draw_box(int row, int column, int width, int height, uint8_t attribute) {
  assert(width <= 76 && height >= 0);
  // The line buffer holds w + 2 <= 78 bytes and the NUL.
  char line[80];
  window_piece(message_frame_top_left, line);
  int length = 2;
  char horizontal[2];
  window_piece(message_frame_horizontal, horizontal);
  while (length < width) {
    line[length] = horizontal[0];
    line[length + 1] = horizontal[1];
    length += 2;
  }
  window_piece(message_frame_top_right, line + length);
  length += 2;
  line[length] = '\0';
  const int w = length - 2;

  paint_attributes(row - 1, column - 1, w + 2, attribute);
  put_text(row - 1, column - 1, line);

  window_piece(message_frame_bottom_left, line);
  window_piece(message_frame_bottom_right, line + length - 2);
  paint_attributes(row + height, column - 1, w + 2, attribute);
  put_text(row + height, column - 1, line);

  window_piece(message_frame_left_side, line);
  std::memset(line + 2, ' ', static_cast<size_t>(w - 2));
  window_piece(message_frame_right_side, line + w);
  line[w + 2] = '\0';
  for (int r = row; r < row + height; ++r) {
    paint_attributes(r, column - 1, w + 2, attribute);
    put_text(r, column - 1, line);
  }
}

void move_bar(int row, int column, int width, uint8_t normal_attribute) {
  if (row == screen.bar_row && column == screen.bar_col) return;
  if (screen.bar_width != 0) paint_attributes(screen.bar_row, screen.bar_col, screen.bar_width, normal_attribute);
  screen.bar_row = static_cast<int16_t>(row);
  screen.bar_col = static_cast<int16_t>(column);
  screen.bar_width = static_cast<int16_t>(width);
  if (width >= 1) paint_attributes(row, column, width, static_cast<uint8_t>(screen.attr_bar));
}
