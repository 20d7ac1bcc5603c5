// The terminal front end: shows the console's cell buffer in the user's
// terminal (through ncursesw) and turns what the terminal sends into key
// codes for the console's key queue.
//
// terminal_open attaches a console driver whose wait_for_keys, called when
// a key is wanted and none is queued, sends the cells and cursor that
// changed since the last time, then blocks until the terminal sends a key.
// A terminal of 24 rows shows 24 of the screen's 25 rows, chosen from the
// cells at every flush (row_window.h); a smaller one shows a notice.
// Between opening and closing, the terminal is in raw mode with the
// alternate screen, and any way out of the program (a normal end, a
// terminating signal, a crash signal) puts it back as it was.
//
// This header does not include curses, so that it can sit beside the
// console operations (whose beep and clear_screen curses would shadow).
#pragma once

#include <cstdint>

// Checks that standard input and output are a terminal, sets the locale
// from the environment, starts curses (raw, no echo, colours) on TERM's
// entry or, when there is none, its family's (saying so in one line on
// standard error), installs the signal handlers, takes the Esc wait from
// ESCDELAY, saves the window title where the terminal has one, sets
// console.video_mode (3 with colours, 7 without) and attaches the driver.
// Returns 0, or -1 after writing one line to standard error (not a
// terminal, or a terminal type with no entry or that cannot address the
// cursor, with a TERM to try); on -1 nothing has been drawn.
int terminal_open();

// What ends the program when the user presses Esc or Ctrl-C on the notice
// shown while the terminal is too small: it must not return.  No write is
// in progress while a key is awaited, so the program may end there through
// its normal shutdown.  Without one (or with null) the files left for a
// signal to remove (leftover_files) are removed, the terminal is closed and
// the process exits with status 0.
void terminal_set_leave(void (*leave)());

// Shows the last cells, then restores the terminal: modes, colours, cursor
// and the screen that was there before.  Does nothing when not open, so it
// may be called more than once.
void terminal_close();

// Sends the changed cells and the cursor now, without waiting for a key:
// for a notice drawn before a long piece of work.  Does nothing when not
// open.
void terminal_flush();

// ---- The mapping of cells to what the terminal shows, without a terminal.

// Colour capability of a terminal: no colours, 8 colours (bright
// foregrounds made with bold), or at least 16.
inline constexpr int terminal_no_colours = 0;
inline constexpr int terminal_8_colours = 8;
inline constexpr int terminal_16_colours = 16;

// How one attribute byte is shown.  Colours are curses colour numbers
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white;
// +8 bright), -1 where the terminal's own colours are used.
struct terminal_style {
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
int terminal_curses_colour(int pc_colour);

// Attribute byte (low nibble foreground, high nibble background, bit 7 a
// bright background) on a terminal with `colours`.  A video mode other than
// 3, or a terminal without colours, takes the monochrome adapter's meaning:
// 0x07 normal, 0x70 reverse, 0x0F bold, 0x01 underline, 0x00 blank, bit 7
// blinking.
terminal_style terminal_style_of(uint8_t attribute, int colours, int video_mode);

// The video mode reported to the program for a terminal with `colours`.
int terminal_video_mode_for(int colours);

// What shows a character byte.  In a UTF-8 locale it is the code page 437
// glyph.  Elsewhere a box-drawing (or block, arrow, and a few other) byte is
// a letter of the terminal's VT100 line-drawing set, printable ASCII stays
// itself and every other byte is the placeholder '?'.  Never a control
// character.
struct terminal_glyph {
  uint32_t code_point;  // what to write when line_drawing is 0
  char line_drawing;    // VT100 line-drawing letter ('q' horizontal line ...), or 0
};

terminal_glyph terminal_glyph_of(uint8_t byte, bool utf8);

// Cursor kinds: hidden, underline, block.
inline constexpr int terminal_cursor_hidden = 0;
inline constexpr int terminal_cursor_underline = 1;
inline constexpr int terminal_cursor_block = 2;

// The kind for a cursor shape word (first scan line high, last low): hidden
// while 0x20 is set in the first-line byte; a block when it covers five scan
// lines or more (the insert shapes 0x0107 and 0x020C), an underline for the
// thinner shapes.
int terminal_cursor_kind(uint16_t shape);

// ---- Start-up choices, without a terminal.

// The Esc wait when ESCDELAY is not set (or not a number of milliseconds):
// long enough that an arrow key whose bytes a slow link splits still
// arrives as one key, short enough that Esc alone feels immediate.
inline constexpr int terminal_default_escape_wait_ms = 100;
// Waits beyond this are taken as this.
inline constexpr int terminal_longest_escape_wait_ms = 10000;

// The Esc wait in milliseconds for a value of ESCDELAY (null when unset),
// read as ncurses programs read it: a whole number of milliseconds.
int terminal_escape_wait_for(const char* escdelay);

// The terminfo entry of the same family to use when `type` has none
// (xterm-kitty, alacritty, foot: xterm-256color; tmux-*: screen-256color
// ...), or null for a type of no known family.
const char* terminal_fallback_type(const char* type);

// The window title for the open memo file `name` (null or empty: none is
// open): "qj7memo — NAME" in a UTF-8 locale, "qj7memo - NAME"
// elsewhere.  A byte of the name that is not printable ASCII becomes its
// code page 437 glyph in UTF-8 and '?' elsewhere, so no byte of a name can
// be a control character for the terminal.  Cut to fit `size` (with its
// terminating zero) on a character boundary; gives the length.
int terminal_title_text(const char* name, bool utf8, char* out, int size);

// The locale for the character type when setlocale(LC_ALL, "") fails (the
// named locale is not installed): "C.UTF-8" when the first set of the
// three names (LC_ALL, LC_CTYPE, LANG; an empty one counts as unset) says
// UTF-8 as its codeset, else null (the C locale stays).
const char* terminal_fallback_character_type(const char* lc_all, const char* lc_ctype, const char* lang);

// ---- Big5 in the terminal, without a terminal.
//
// While the terminal is the resident Chinese system in its Chinese mode
// (platform/chinese_system.h), a Big5 pair of cells is shown as one
// character.  The converter is iconv's BIG5-HKSCS (docs/chinese.md).

// The character set the terminal's locale writes.
inline constexpr int terminal_encoding_other = 0;
inline constexpr int terminal_encoding_utf8 = 1;
inline constexpr int terminal_encoding_big5 = 2;

// The encoding for the character set name nl_langinfo(CODESET) gives.
int terminal_encoding_of(const char* codeset);

// The Unicode character of the Big5 pair lead, trail: true and *code_point,
// or false when the pair is not a character (a lead outside 0x81-0xFE, a
// trail outside 0x40-0x7E and 0xA1-0xFE, or a pair with no character).
bool terminal_big5_character(uint8_t lead, uint8_t trail, uint32_t* code_point);

// The Big5 bytes of a Unicode character: true and out[0] (lead), out[1]
// (trail), or false when it has no Big5 code of two bytes.
bool terminal_big5_code(uint32_t code_point, uint8_t out[2]);

// How one cell of a row is shown.
struct terminal_shown_cell {
  uint32_t code_point;  // what to write when line_drawing is 0; 0 when width is 0
  char line_drawing;    // VT100 line-drawing letter, or 0
  uint8_t attribute;    // the attribute byte it is drawn in
  // 2: this cell and the next show one character two cells wide; 0: the
  // right half of such a character (nothing to write); 1: one cell.
  uint8_t width;
};

// The placeholder for a byte that cannot be shown as it is.
inline constexpr uint32_t terminal_placeholder = '?';

// The cells of one row (`count` pairs of character and attribute bytes,
// with the row's pair marks, console_cell_single / _lead / _trail of
// platform/console_device.h) as the terminal shows them.  English (chinese
// false): each cell as terminal_glyph_of.  Chinese: a cell marked as the
// lead of a pair (0x81-0xFE) whose next cell holds a valid trail is one
// character over both cells in the lead's attribute: in a Big5 terminal
// its character, two cells wide (the locale writes it as the two bytes);
// in a UTF-8 terminal the same, or, when the character is one a terminal
// shows one cell wide (box drawing), that character followed by a cell
// that continues it (a horizontal line after a piece with an arm to the
// right, else a blank); elsewhere two placeholders.  In UTF-8 a piece of a
// frame's right side (a corner or tee with its arm to the left, or a
// vertical line whose column `vertical_right` marks) is drawn in the right
// cell, as a frame of single cells has it, with the line leading into it
// (or a blank) in the left cell.  A lead with no valid trail, or in the
// last cell, and any byte of 0x80 and above not marked as a lead (its
// second byte was overwritten, or it was written alone), is one
// placeholder; the next cell is shown on its own.  Other bytes below 0x80
// are shown as in English.  `vertical_right` may be null.
void terminal_shown_row(const uint8_t* cells, const uint8_t* pairs, int count, bool chinese, int encoding,
                        const bool* vertical_right, terminal_shown_cell* out);

// For row `row` of a screen of `rows` x `columns` cells with its pair
// marks, which columns start a vertical line pair (Big5) on a frame's
// right side: the first other piece above it in its column (or else
// below) has its arm to the left (a right corner or tee).
void terminal_vertical_sides(const uint8_t* screen, const uint8_t* pairs, int rows, int columns, int row, bool* right);

// What typing the Unicode character `code_point` gives while the terminal
// is in its Chinese mode: the key codes of its Big5 bytes (lead, then
// trail, each with scan code 0) into keys; gives 2, or 0 when it has no
// Big5 code (ring the bell).
int terminal_chinese_keys(uint32_t code_point, uint16_t keys[2]);
