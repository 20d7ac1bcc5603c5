// What the terminal shows for the console's cells, worked out without a
// terminal: the look of an attribute byte on a terminal with so many
// colours, the glyph of a character byte (code page 437, or the VT100
// line-drawing set where the locale cannot write it), the kind of cursor a
// shape word makes, and a whole row of cells with its Big5 pairs.
//
// Pure: terminal_output.h draws what these give with curses, and the tests
// check them from tables (tests/terminal/terminal_rows_test.cpp, and the
// screen's own tests, which see their cells as a terminal shows them).
#pragma once

#include <cstdint>

// ---- Colours and attributes.

// Colour capability of a terminal: no colours, 8 colours (bright
// foregrounds made with bold), or at least 16.
inline constexpr int terminal_rows_no_colours = 0;
inline constexpr int terminal_rows_8_colours = 8;
inline constexpr int terminal_rows_16_colours = 16;

// How one attribute byte is shown.  Colours are curses colour numbers
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white;
// +8 bright), -1 where the terminal's own colours are used.
struct terminal_rows_style {
  int16_t foreground;
  int16_t background;
  bool bold;
  bool underline;
  bool reverse;
  bool blink;
  bool dim;
  // Show a blank in the background colour: text in its own background
  // colour, or black on black on the monochrome adapter.
  bool invisible;
};

// The curses colour number of PC colour 0-15 (blue-green-red bit order
// becomes red-green-blue; bit 3 stays the bright bit).
int terminal_rows_curses_colour(int pc_colour);

// Attribute byte (low nibble foreground, high nibble background, bit 7 a
// bright background) on a terminal with `colours`.  A video mode other than
// 3, or a terminal without colours, takes the monochrome adapter's meaning:
// 0x07 normal, 0x70 reverse, 0x0F bold, 0x01 underline, 0x00 blank, bit 7
// blinking.
terminal_rows_style terminal_rows_style_of(uint8_t attribute, int colours, int video_mode);

// The video mode reported to the program for a terminal with `colours`.
int terminal_rows_video_mode_for(int colours);

// ---- Characters.

// What shows a character byte.  In a UTF-8 locale it is the code page 437
// glyph.  Elsewhere a box-drawing (or block, arrow, and a few other) byte is
// a letter of the terminal's VT100 line-drawing set, printable ASCII stays
// itself and every other byte is the placeholder '?'.  Never a control
// character.
struct terminal_rows_glyph {
  uint32_t code_point;  // what to write when line_drawing is 0
  char line_drawing;    // VT100 line-drawing letter ('q' horizontal line ...), or 0
};

terminal_rows_glyph terminal_rows_glyph_of(uint8_t byte, bool utf8);

// ---- The cursor.

// Cursor kinds: hidden, underline, block.
inline constexpr int terminal_rows_cursor_hidden = 0;
inline constexpr int terminal_rows_cursor_underline = 1;
inline constexpr int terminal_rows_cursor_block = 2;

// The kind for a cursor shape word (first scan line high, last low): hidden
// while 0x20 is set in the first-line byte; a block when it covers five scan
// lines or more (the insert shapes 0x0107 and 0x020C), an underline for the
// thinner shapes.
int terminal_rows_cursor_kind(uint16_t shape);

// ---- Rows with Big5 pairs.
//
// While the terminal is the resident Chinese system in its Chinese mode
// (platform/chinese_system.h), a Big5 pair of cells is shown as one
// character (terminal_big5.h, docs/chinese.md).

// How one cell of a row is shown.
struct terminal_rows_shown_cell {
  uint32_t code_point;  // what to write when line_drawing is 0; 0 when width is 0
  char line_drawing;    // VT100 line-drawing letter, or 0
  uint8_t attribute;    // the attribute byte it is drawn in
  // 2: this cell and the next show one character two cells wide; 0: the
  // right half of such a character (nothing to write); 1: one cell.
  uint8_t width;
};

// The placeholder for a byte that cannot be shown as it is.
inline constexpr uint32_t terminal_rows_placeholder = '?';

// The cells of one row (`count` pairs of character and attribute bytes,
// with the row's pair marks, console_cell_single / _lead / _trail of
// platform/console_device.h) as the terminal shows them, in a locale that
// writes `encoding` (terminal_locale.h).  English (chinese false): each
// cell as terminal_rows_glyph_of.  Chinese: a cell marked as the lead of a
// pair (0x81-0xFE) whose next cell holds a valid trail is one character
// over both cells in the lead's attribute: in a Big5 terminal its
// character, two cells wide (the locale writes it as the two bytes); in a
// UTF-8 terminal the same, or, when the character is one a terminal shows
// one cell wide (box drawing), that character followed by a cell that
// continues it (a horizontal line after a piece with an arm to the right,
// else a blank); elsewhere two placeholders.  In UTF-8 a piece of a
// frame's right side (a corner or tee with its arm to the left, or a
// vertical line whose column `vertical_right` marks) is drawn in the right
// cell, as a frame of single cells has it, with the line leading into it
// (or a blank) in the left cell.  A lead with no valid trail, or in the
// last cell, and any byte of 0x80 and above not marked as a lead (its
// second byte was overwritten, or it was written alone), is one
// placeholder; the next cell is shown on its own.  Other bytes below 0x80
// are shown as in English.  `vertical_right` may be null.
void terminal_rows_shown(const uint8_t* cells, const uint8_t* pairs, int count, bool chinese, int encoding,
                         const bool* vertical_right, terminal_rows_shown_cell* out);

// For row `row` of a screen of `rows` x `columns` cells with its pair
// marks, which columns start a vertical line pair (Big5) on a frame's
// right side: the first other piece above it in its column (or else
// below) has its arm to the left (a right corner or tee).
void terminal_rows_vertical_sides(const uint8_t* screen, const uint8_t* pairs, int rows, int columns, int row,
                                  bool* right);
