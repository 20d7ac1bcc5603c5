#include "platform/terminal_rows.h"

#include <cassert>

#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/terminal_big5.h"
#include "platform/terminal_locale.h"

// ---- Colours and attributes.

int terminal_rows_curses_colour(int pc_colour) {
  assert(pc_colour >= 0 && pc_colour <= 15);
  // PC bits: 1 blue, 2 green, 4 red, 8 bright.  Curses: 1 red, 2 green,
  // 4 blue, 8 bright.
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2) | (pc_colour & 8);
}

// The monochrome adapter: only "is there a background", "which foreground"
// and the two high bits mean anything.
static terminal_rows_style terminal_rows_monochrome_style(int foreground, int background) {
  terminal_rows_style style = {-1, -1, false, false, false, false, false, false};
  const int ink = foreground & 7;
  const int paper = background & 7;
  if (ink == 0 && paper == 0) {
    style.invisible = true;
    return style;
  }
  if (ink == 0) style.reverse = true;
  if (ink == 1 && paper == 0) style.underline = true;
  style.bold = (foreground & 8) != 0;
  style.blink = (background & 8) != 0;
  return style;
}

terminal_rows_style terminal_rows_style_of(uint8_t attribute, int colours, int video_mode) {
  assert(colours == terminal_rows_no_colours || colours == terminal_rows_8_colours ||
         colours == terminal_rows_16_colours);
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  if (colours == terminal_rows_no_colours || video_mode != 3) {
    return terminal_rows_monochrome_style(foreground, background);
  }
  terminal_rows_style style = {-1, -1, false, false, false, false, false, false};
  if (colours >= terminal_rows_16_colours) {
    style.foreground = static_cast<int16_t>(terminal_rows_curses_colour(foreground));
    style.background = static_cast<int16_t>(terminal_rows_curses_colour(background));
  } else {
    // Eight colours: a bright foreground is the base colour in bold (which
    // most such terminals draw brighter); a bright background has no
    // equivalent that does not blink and is shown as its base colour.
    style.foreground = static_cast<int16_t>(terminal_rows_curses_colour(foreground & 7));
    style.background = static_cast<int16_t>(terminal_rows_curses_colour(background & 7));
    style.bold = (foreground & 8) != 0;
    if (style.bold && style.foreground == 0 && style.background == 0) {
      // Dark grey on black.  Eight-colour terminals have 63 colour pairs
      // for 64 combinations; this one is shown as dim grey on black so that
      // black on black never needs a pair.
      style.foreground = 7;
      style.bold = false;
      style.dim = true;
    }
  }
  // Text in its own background colour cannot be seen: a blank shows the
  // same, and needs no colour pair of its own.
  if (style.foreground == style.background && !style.bold) style.invisible = true;
  return style;
}

int terminal_rows_video_mode_for(int colours) { return colours == terminal_rows_no_colours ? 7 : 3; }

// ---- Characters.

// The VT100 line-drawing letter standing for a byte where the locale cannot
// show the code page 437 glyph; 0 when there is none.  Double and mixed
// lines become single ones.
static char terminal_rows_line_drawing_of(uint8_t byte) {
  switch (byte) {
    case 0xC4: case 0xCD: return 'q';  // ─ ═
    case 0xB3: case 0xBA: return 'x';  // │ ║
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';  // ┌ ╔ ╒ ╓
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';  // ┐ ╗ ╕ ╖
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';  // └ ╚ ╘ ╙
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';  // ┘ ╝ ╛ ╜
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';  // ├ ╠ ╞ ╟
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';  // ┤ ╣ ╡ ╢
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';  // ┬ ╦ ╤ ╥
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';  // ┴ ╩ ╧ ╨
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';  // ┼ ╬ ╪ ╫
    case 0xB0: case 0xB1: case 0xB2: return 'a';             // ░ ▒ ▓
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return '0';  // █ ▄ ▌ ▐ ▀
    case 0x18: case 0x1E: return '-';  // ↑ ▲
    case 0x19: case 0x1F: return '.';  // ↓ ▼
    case 0x1A: case 0x10: return '+';  // → ►
    case 0x1B: case 0x11: return ',';  // ← ◄
    case 0x04: return '`';             // ♦
    case 0xF8: return 'f';             // °
    case 0xF1: return 'g';             // ±
    case 0x07: case 0xF9: case 0xFA: return '~';  // • ∙ ·
    case 0xF3: return 'y';             // ≤
    case 0xF2: return 'z';             // ≥
    case 0xE3: return '{';             // π
    case 0x9C: return '}';             // £
    default: return 0;
  }
}

terminal_rows_glyph terminal_rows_glyph_of(uint8_t byte, bool utf8) {
  if (utf8) return {cp437_glyph(byte), 0};
  if (byte >= 0x20 && byte <= 0x7E) return {byte, 0};
  if (byte == 0x00) return {' ', 0};
  char letter = terminal_rows_line_drawing_of(byte);
  if (letter != 0) return {static_cast<uint32_t>(letter), letter};
  return {'?', 0};
}

// ---- The cursor.

int terminal_rows_cursor_kind(uint16_t shape) {
  int first = (shape >> 8) & 0xFF;
  int last = shape & 0xFF;
  if ((first & 0x20) != 0) return terminal_rows_cursor_hidden;
  first &= 0x1F;
  last &= 0x1F;
  // A first line after the last wraps round the cell (the CGA draws two
  // pieces): call it a block.
  if (first > last || last - first + 1 >= 5) return terminal_rows_cursor_block;
  return terminal_rows_cursor_underline;
}

// ---- Rows with Big5 pairs.

// Whether a terminal shows `code_point` two cells wide: the East Asian wide
// and fullwidth blocks.  Everything else that Big5 holds (box drawing,
// Greek, Cyrillic, the ambiguous symbols) a terminal shows one cell wide.
static bool terminal_rows_is_wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// What fills the right cell of a pair whose character is one cell wide: a
// line piece with an arm to the right goes on as its line, so that the
// top and bottom of a frame stay unbroken; anything else is followed by a
// blank.
static uint32_t terminal_rows_right_fill(uint32_t c) {
  switch (c) {
    case 0x2500: case 0x250C: case 0x2514: case 0x251C: case 0x252C: case 0x2534: case 0x253C:
    case 0x256D: case 0x2570:
      return 0x2500;  // ─
    case 0x2550: case 0x2554: case 0x255A: case 0x2560: case 0x2566: case 0x2569: case 0x256C:
    case 0x2552: case 0x2558: case 0x255E: case 0x2564: case 0x2567: case 0x256A:
      return 0x2550;  // ═
    case 0x2581: return 0x2581;  // ▁
    case 0x2594: return 0x2594;  // ▔
    default: return ' ';
  }
}

// The line that leads into a frame piece drawn in the right cell of its
// pair (its arms point left), or 0 for a piece drawn in the left cell.
static uint32_t terminal_rows_left_fill(uint32_t c) {
  switch (c) {
    case 0x2510: case 0x2518: case 0x2524: case 0x256E: case 0x256F: return 0x2500;  // ┐ ┘ ┤ ╮ ╯
    case 0x2557: case 0x255D: case 0x2563: case 0x2555: case 0x255B: case 0x2561: return 0x2550;  // ╗ ╝ ╣ ...
    case 0x2595: return ' ';  // ▕ sits at the right edge
    default: return 0;
  }
}

// Whether code point `c` is a vertical line, which stands at either side.
static bool terminal_rows_is_vertical(uint32_t c) { return c == 0x2502 || c == 0x2551; }

// A Big5 pair whose character is `code_point` over out[0] and out[1], in
// the lead's attribute (terminal_rows_shown); `vertical_right` says that
// the pair's column is on a frame's right side.
static void terminal_rows_shown_pair(uint32_t code_point, uint8_t attribute, int encoding, bool vertical_right,
                                     terminal_rows_shown_cell out[2]) {
  if (encoding == terminal_locale_encoding_other) {
    out[0] = {terminal_rows_placeholder, 0, attribute, 1};
    out[1] = {terminal_rows_placeholder, 0, attribute, 1};
  } else if (encoding == terminal_locale_encoding_big5 || terminal_rows_is_wide(code_point)) {
    // A Big5 terminal shows every pair two cells wide, as its bytes.
    out[0] = {code_point, 0, attribute, 2};
    out[1] = {0, 0, attribute, 0};
  } else if (terminal_rows_left_fill(code_point) != 0 || (terminal_rows_is_vertical(code_point) && vertical_right)) {
    // A piece of a frame's right side: in the right cell, where a frame of
    // single cells has it.
    const uint32_t fill = terminal_rows_left_fill(code_point);
    out[0] = {fill != 0 ? fill : ' ', 0, attribute, 1};
    out[1] = {code_point, 0, attribute, 1};
  } else {
    out[0] = {code_point, 0, attribute, 1};
    out[1] = {terminal_rows_right_fill(code_point), 0, attribute, 1};
  }
}

void terminal_rows_shown(const uint8_t* cells, const uint8_t* pairs, int count, bool chinese, int encoding,
                         const bool* vertical_right, terminal_rows_shown_cell* out) {
  assert(cells != nullptr && pairs != nullptr && out != nullptr && count >= 0);
  const bool utf8 = encoding == terminal_locale_encoding_utf8;
  for (int column = 0; column < count; ++column) {
    const uint8_t byte = cells[2 * column];
    const uint8_t attribute = cells[2 * column + 1];
    if (!chinese || byte < 0x80) {
      const terminal_rows_glyph glyph = terminal_rows_glyph_of(byte, utf8);
      out[column] = {glyph.code_point, glyph.line_drawing, attribute, 1};
      continue;
    }
    // Only cells written as one character are shown as one: a lead whose
    // second byte was overwritten is not joined with the byte there now.
    uint32_t code_point = 0;
    if (pairs[column] == console_cell_lead && column + 1 < count &&
        terminal_big5_character(byte, cells[2 * column + 2], &code_point)) {
      terminal_rows_shown_pair(code_point, attribute, encoding, vertical_right != nullptr && vertical_right[column],
                               out + column);
      ++column;
      continue;
    }
    out[column] = {terminal_rows_placeholder, 0, attribute, 1};
  }
}

void terminal_rows_vertical_sides(const uint8_t* screen, const uint8_t* pairs, int rows, int columns, int row,
                                  bool* right) {
  assert(screen != nullptr && pairs != nullptr && right != nullptr && row >= 0 && row < rows && columns > 0);
  for (int column = 0; column < columns; ++column) {
    right[column] = false;
    if (column + 1 >= columns) continue;
    const uint8_t* own = screen + 2 * (row * columns + column);
    uint32_t own_code_point = 0;
    if (pairs[row * columns + column] != console_cell_lead || own[0] < 0x81 ||
        !terminal_big5_character(own[0], own[2], &own_code_point) ||
        !terminal_rows_is_vertical(own_code_point)) {
      continue;
    }
    // Up the column, then down it, past the vertical pieces to the first
    // other piece: a corner or tee with its arm to the left ends a frame's
    // right side.
    static const int steps[2] = {-1, 1};
    for (int step : steps) {
      bool decided = false;
      for (int r = row + step; r >= 0 && r < rows; r += step) {
        const uint8_t* pair = screen + 2 * (r * columns + column);
        uint32_t c = 0;
        if (pairs[r * columns + column] != console_cell_lead || !terminal_big5_character(pair[0], pair[2], &c)) break;
        if (terminal_rows_is_vertical(c)) continue;
        right[column] = terminal_rows_left_fill(c) != 0;
        decided = true;
        break;
      }
      if (decided) break;
    }
  }
}
