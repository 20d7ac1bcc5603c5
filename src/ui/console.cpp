#include "ui/console.h"

#include <cassert>
#include <cstring>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/console_device.h"
#include "platform/printer.h"

constinit screen_state screen;

void screen_state_reset() { screen = screen_state{}; }

uint16_t read_key() { return console_device_read_key(); }

void beep() { console_device_bell(); }

void show_screen_now() { console_device_flush(); }

void clear_screen() {
  for (int i = 0; i < console_cells; ++i) {
    console.cells[2 * i] = ' ';
    console.cells[2 * i + 1] = 0x07;
  }
  console_device_clear_pairs();
}

// Cell index of (row, column) with the fixed stride of 80; negative or past
// the end gives -1 so that the writers below drop the byte.
static int console_cell_index(int row, int column) {
  long index = static_cast<long>(row) * console_columns + column;
  if (index < 0 || index >= console_cells) return -1;
  return static_cast<int>(index);
}

void paint_attributes(int row, int column, int count, uint8_t attribute) {
  assert(count >= 1);
  int start = console_cell_index(row, column);
  if (start < 0) return;
  for (int i = start; i < start + count && i < console_cells; ++i) console.cells[2 * i + 1] = attribute;
}

// The bytes go into the cells one for one.  Beside them, the cells are
// marked with the characters the text is made of, read as a kind map reads
// a Chinese text: a byte of 0x80 or more and the byte after it are one
// double-byte character.  That reading does not depend on the language in
// force, so that text drawn in English mode shows its Big5 characters once
// the terminal is switched to Chinese.  A character that would run past
// the end of a row is marked as two single bytes: no character stands
// over two rows.
void put_text(int row, int column, const char* text) {
  assert(text != nullptr);
  int start = console_cell_index(row, column);
  if (start < 0) return;
  for (int i = start; *text != '\0' && i < console_cells;) {
    const uint8_t byte = static_cast<uint8_t>(*text);
    console.cells[2 * i] = byte;
    if (byte >= 0x80 && text[1] != '\0' && i + 1 < console_cells) {
      console.cells[2 * (i + 1)] = static_cast<uint8_t>(text[1]);
      if ((i + 1) % console_columns != 0) {
        console_device_mark_pair(i);
      } else {
        console_device_mark_single(i);
        console_device_mark_single(i + 1);
      }
      i += 2;
      text += 2;
      continue;
    }
    console_device_mark_single(i);
    ++i;
    ++text;
  }
}

void put_message(int row, int column, int message) { put_text(row, column, fetch_message(message).text); }

void get_cursor(uint16_t* position, uint16_t* shape) {
  assert(position != nullptr && shape != nullptr);
  *position = console.cursor_position;
  *shape = console.cursor_shape;
}

void restore_cursor(uint16_t position, uint16_t shape) {
  console.cursor_shape = shape;
  console.cursor_position = position;
}

void hide_cursor() { console.cursor_shape = static_cast<uint16_t>(console.cursor_shape | 0x2000); }

void set_cursor(int row, int column) {
  console.cursor_position = static_cast<uint16_t>(((row & 0xFF) << 8) | (column & 0xFF));
}

void set_edit_cursor(int insert) {
  if (screen.screen_buffer == colour_text_buffer) {
    console.cursor_shape = insert == 1 ? 0x0107 : 0x0507;
  } else {
    console.cursor_shape = insert == 1 ? 0x020C : 0x0A0C;
  }
}

int get_video_mode() { return console.video_mode; }

int print_line(const char* text) {
  assert(text != nullptr);
  uint8_t status = printer_status();
  if ((status & printer_paper_out) != 0 || (status & printer_io_error) != 0) return -1;
  // A device that does not take the line in time is not ready either.
  return printer_print_line(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void print_run_begin() { printer_begin(display_env.chinese_active != 0 ? printer_text_big5 : printer_text_cp437); }

int print_run_finish() { return printer_finish(); }

void print_run_end() { printer_abandon(); }
