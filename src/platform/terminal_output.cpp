#include "platform/terminal_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/row_window.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_curses.h"
#include "platform/terminal_locale.h"
#include "platform/terminal_rows.h"
#include "platform/terminal_shared.h"

struct terminal_output_state {
  int colours;  // terminal_rows_no_colours, _8_colours or _16_colours
  // Colour pairs by curses foreground and background, allocated on first
  // use; 0 is not allocated yet.
  short pairs[16][16];
  int next_pair;
  // The cells last sent, by terminal row (row 0 holds screen row
  // top_row), and whether the next flush must send them all.
  uint8_t shadow[console_cells * 2];
  uint8_t shadow_pairs[console_cells];  // the pair marks sent, in Chinese mode
  bool repaint;
  int top_row;
  int sent_cursor_kind;  // -1: not sent yet
  // The terminal's size, and whether it is too small for the screen.
  int rows;
  int columns;
  bool too_small;
};

constinit static terminal_output_state terminal_output = {};

static short terminal_output_pair(int foreground, int background) {
  assert(foreground >= 0 && foreground < 16 && background >= 0 && background < 16);
  short& pair = terminal_output.pairs[foreground][background];
  if (pair == 0 && terminal_output.next_pair < COLOR_PAIRS && terminal_output.next_pair <= 0x7FFF) {
    if (init_pair(static_cast<short>(terminal_output.next_pair), static_cast<short>(foreground),
                  static_cast<short>(background)) == OK) {
      pair = static_cast<short>(terminal_output.next_pair++);
    }
  }
  // Out of pairs: the terminal's own colours.
  return pair;
}

// Writes one character in one cell (or two, for a wide one) in the look
// of `attribute`.
static void terminal_output_draw_glyph(int row, int column, terminal_rows_glyph glyph, uint8_t attribute) {
  terminal_rows_style style = terminal_rows_style_of(attribute, terminal_output.colours, console.video_mode);
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.underline) attrs |= A_UNDERLINE;
  if (style.reverse) attrs |= A_REVERSE;
  if (style.blink) attrs |= A_BLINK;
  if (style.dim) attrs |= A_DIM;
  short pair = 0;
  if (style.foreground >= 0) {
    // A blank is drawn with a foreground other than the background.
    int foreground = style.invisible ? (style.background == 7 ? 0 : 7) : style.foreground;
    pair = terminal_output_pair(foreground, style.background);
  }
  wchar_t text[2] = {static_cast<wchar_t>(glyph.code_point), L'\0'};
  if (style.invisible) {
    text[0] = L' ';
  } else if (glyph.line_drawing != 0) {
    text[0] = static_cast<wchar_t>(glyph.line_drawing);
    attrs |= A_ALTCHARSET;
  }
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom right cell cannot move the cursor on; curses still shows it
  // and reports an error, which means nothing here.
  mvwadd_wch(stdscr, row, column, &cell);
}

static void terminal_output_draw_cell(int row, int column, uint8_t byte, uint8_t attribute) {
  terminal_output_draw_glyph(row, column, terminal_rows_glyph_of(byte, terminal_shared.utf8), attribute);
}

bool terminal_output_shows_chinese() { return chinese_system_terminal_in_use() && chinese_system_terminal_chinese(); }

// Whether the locale writes `code_point` as exactly the bytes lead, trail:
// in a Big5 terminal a pair goes out as it is stored, or not as itself.
static bool terminal_output_writes_as(uint32_t code_point, uint8_t lead, uint8_t trail) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(code_point), &state);
  return length == 2 && static_cast<uint8_t>(bytes[0]) == lead && static_cast<uint8_t>(bytes[1]) == trail;
}

// Draws a whole row of cells with their Big5 pairs.  A character whose
// width the locale sees otherwise than terminal_rows_shown (an old
// character table), or that a Big5 locale would not write as its own two
// bytes, is shown as placeholders, so that every later cell stays in its
// column.
static void terminal_output_draw_chinese_row(int row, int screen_row) {
  const uint8_t* cells = console.cells + 2 * screen_row * console_columns;
  const uint8_t* pairs = console.pairs + screen_row * console_columns;
  bool right[console_columns];
  terminal_rows_vertical_sides(console.cells, console.pairs, console_rows, console_columns, screen_row, right);
  terminal_rows_shown_cell shown[console_columns];
  terminal_rows_shown(cells, pairs, console_columns, true, terminal_shared.encoding, right, shown);
  for (int column = 0; column < console_columns; ++column) {
    const terminal_rows_shown_cell& cell = shown[column];
    if (cell.width == 0) continue;
    terminal_rows_glyph glyph = {cell.code_point, cell.line_drawing};
    if (cell.width == 2 &&
        terminal_rows_style_of(cell.attribute, terminal_output.colours, console.video_mode).invisible) {
      // A blank for each half.
      terminal_output_draw_glyph(row, column, {' ', 0}, cell.attribute);
      terminal_output_draw_glyph(row, column + 1, {' ', 0}, cell.attribute);
      ++column;
      continue;
    }
    if (cell.line_drawing == 0 && cell.code_point >= 0x80) {
      bool drawable = wcwidth(static_cast<wchar_t>(cell.code_point)) == cell.width;
      if (drawable && terminal_shared.encoding == terminal_locale_encoding_big5 && cell.width == 2) {
        drawable = terminal_output_writes_as(cell.code_point, cells[2 * column], cells[2 * column + 2]);
      }
      if (!drawable) glyph = {terminal_rows_placeholder, 0};
      if (!drawable && cell.width == 2) {
        terminal_output_draw_glyph(row, column, glyph, cell.attribute);
        terminal_output_draw_glyph(row, column + 1, glyph, cell.attribute);
        ++column;
        continue;
      }
    }
    terminal_output_draw_glyph(row, column, glyph, cell.attribute);
    if (cell.width == 2) ++column;
  }
}

static void terminal_output_show_cursor_kind(int kind) {
  if (kind == terminal_output.sent_cursor_kind) return;
  terminal_output.sent_cursor_kind = kind;
  if (kind == terminal_rows_cursor_hidden) {
    curs_set(0);
    return;
  }
  if (terminal_shared.cursor_style != nullptr) {
    curs_set(1);
    // DECSCUSR 2 steady block, 4 steady underline.
    terminal_caps_send(tiparm(terminal_shared.cursor_style, kind == terminal_rows_cursor_block ? 2 : 4));
    terminal_shared.cursor_style_sent = true;
    return;
  }
  if (kind == terminal_rows_cursor_block && curs_set(2) != ERR) return;
  curs_set(1);
}

// Lines of the notice shown while the terminal is too small, clipped to
// its width.
static void terminal_output_draw_small_notice() {
  werase(stdscr);
  char lines[4][64];
  std::snprintf(lines[0], sizeof lines[0], "Terminal too small: %d x %d.", terminal_output.columns,
                terminal_output.rows);
  std::snprintf(lines[1], sizeof lines[1], "qj7memo needs at least 80 x %d.", row_window_fewest_rows);
  std::snprintf(lines[2], sizeof lines[2], "Please enlarge the window.");
  std::snprintf(lines[3], sizeof lines[3], "Esc or Ctrl-C ends qj7memo.");
  for (int i = 0; i < 4 && i < terminal_output.rows; ++i) mvwaddnstr(stdscr, i, 0, lines[i], terminal_output.columns);
  terminal_output_show_cursor_kind(terminal_rows_cursor_hidden);
  wnoutrefresh(stdscr);
  doupdate();
}

// The cursor's screen row, within the screen.
static int terminal_output_screen_cursor_row() {
  int row = console.cursor_position >> 8;
  return row >= console_rows ? console_rows - 1 : row;
}

// How many screen rows the terminal shows: all 25, or 24 on a terminal of
// 24 rows.
static int terminal_output_shown_rows() {
  return terminal_output.rows < console_rows ? terminal_output.rows : console_rows;
}

// The terminal row that shows the cursor.
static int terminal_output_cursor_row() {
  int row = terminal_output_screen_cursor_row() - terminal_output.top_row;
  if (row < 0) return 0;
  return row >= terminal_output_shown_rows() ? terminal_output_shown_rows() - 1 : row;
}

// Chooses the screen rows to show (row_window.h) and gives curses the cells
// that differ from what each terminal row shows now.  When the window moves
// by a row, every terminal row takes the screen row above or below its
// last one, and only the cells where the two differ are sent: the blank
// background around the windows stays as it is.
static void terminal_output_send_rows() {
  bool cursor_visible = terminal_rows_cursor_kind(console.cursor_shape) != terminal_rows_cursor_hidden;
  terminal_output.top_row =
      row_window_top(console.cells, terminal_output.rows, cursor_visible ? terminal_output_screen_cursor_row() : -1);
  int shown = terminal_output_shown_rows();
  const bool chinese = terminal_output_shows_chinese();
  for (int row = 0; row < shown; ++row) {
    const uint8_t* cells = console.cells + 2 * (row + terminal_output.top_row) * console_columns;
    uint8_t* sent = terminal_output.shadow + 2 * row * console_columns;
    if (chinese) {
      // A changed byte or mark can join or part a pair with its
      // neighbours: the row is drawn again whole.
      const size_t row_bytes = 2 * console_columns;
      const uint8_t* pairs = console.pairs + (row + terminal_output.top_row) * console_columns;
      uint8_t* sent_pairs = terminal_output.shadow_pairs + row * console_columns;
      if (terminal_output.repaint || std::memcmp(sent, cells, row_bytes) != 0 ||
          std::memcmp(sent_pairs, pairs, console_columns) != 0) {
        terminal_output_draw_chinese_row(row, row + terminal_output.top_row);
        std::memcpy(sent, cells, row_bytes);
        std::memcpy(sent_pairs, pairs, console_columns);
      }
      continue;
    }
    for (int column = 0; column < console_columns; ++column) {
      uint8_t byte = cells[2 * column];
      uint8_t attribute = cells[2 * column + 1];
      if (!terminal_output.repaint && sent[2 * column] == byte && sent[2 * column + 1] == attribute) continue;
      terminal_output_draw_cell(row, column, byte, attribute);
      sent[2 * column] = byte;
      sent[2 * column + 1] = attribute;
    }
  }
  terminal_output.repaint = false;
}

void terminal_output_flush() {
  if (terminal_output.too_small) {
    terminal_output_draw_small_notice();
    return;
  }
  terminal_output_send_rows();
  terminal_output_show_cursor_kind(terminal_rows_cursor_kind(console.cursor_shape));
  int row = terminal_output_cursor_row();
  int column = console.cursor_position & 0xFF;
  if (column >= console_columns) column = console_columns - 1;
  wmove(stdscr, row, column);
  wnoutrefresh(stdscr);
  doupdate();
}

// Takes the terminal's size now and arranges a full repaint.
static void terminal_output_take_size() {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    if (size.ws_row != LINES || size.ws_col != COLS) resizeterm(size.ws_row, size.ws_col);
  }
  terminal_output.rows = LINES;
  terminal_output.columns = COLS;
  // A terminal one row short shows 24 rows of the screen (row_window.h).
  terminal_output.too_small =
      terminal_output.rows < row_window_fewest_rows || terminal_output.columns < console_columns;
  werase(stdscr);
  clearok(curscr, TRUE);
  terminal_output.repaint = true;
  terminal_output.sent_cursor_kind = -1;
}

bool terminal_output_too_small() { return terminal_output.too_small; }

void terminal_output_repaint() { terminal_output.repaint = true; }

void terminal_output_take_new_size() {
  if (!terminal_shared.resized) return;
  terminal_shared.resized = 0;
  terminal_output_take_size();
}

void terminal_output_keypad_transmit() { terminal_caps_send(terminal_shared.keypad_transmit); }

void terminal_output_give_back() {
  // Curses makes the cursor visible, remembering it as the program left
  // it, puts back the shell's modes and leaves the alternate screen.
  endwin();
}

void terminal_output_resume() {
  // The size may have changed meanwhile; taking it blanks curses' copy of
  // the screen and has every cell sent again.
  terminal_shared.resized = 1;
  terminal_output_take_new_size();
  // An update of that blank screen first: after endwin it puts curses'
  // modes back and enters the alternate screen, before the cursor's shape
  // or anything else is sent.
  wnoutrefresh(stdscr);
  doupdate();
  terminal_output_flush();
  terminal_output_keypad_transmit();
}

void terminal_output_bell() {
  if (terminal_shared.open) beep();
}

void terminal_output_start() {
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  terminal_output.colours = terminal_rows_no_colours;
  if (has_colors() && start_color() == OK && COLORS >= 8) {
    terminal_output.colours = COLORS >= 16 ? terminal_rows_16_colours : terminal_rows_8_colours;
    // Without this curses takes the terminal's own colours to be white on
    // black and sends "default" for PC black, which is wrong on a terminal
    // with a light background.  Pair 0 (the notice, the area beyond 80 x 25)
    // is the terminal's own colours.
    use_default_colors();
  }
  std::memset(terminal_output.pairs, 0, sizeof terminal_output.pairs);
  terminal_output.next_pair = 1;
  console.video_mode = terminal_rows_video_mode_for(terminal_output.colours);
  terminal_shared.cursor_style_sent = false;
  terminal_output.sent_cursor_kind = -1;
}

void terminal_output_enter() {
  terminal_output_take_size();
  wnoutrefresh(stdscr);
  doupdate();
  terminal_output_keypad_transmit();
}

void terminal_output_leave() {
  wattrset(stdscr, A_NORMAL);
  if (terminal_shared.cursor_style_sent) terminal_caps_send(terminal_shared.cursor_style_default);
  terminal_caps_send(terminal_shared.keypad_local);
}

void terminal_output_end() {
  curs_set(1);
  endwin();
}
