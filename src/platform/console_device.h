// The text screen and keyboard of the machine, as one record.
//
// The cell buffer is the PC text buffer: 25 rows of 80 cells, each cell a
// character byte followed by an attribute byte, row-major with a stride of
// 80 cells (160 bytes).  Everything above this layer draws by writing these
// bytes; a terminal driver (or nothing, in tests) shows them.
//
// Beside the bytes, each cell carries a pair mark: whether it was written
// as the first or the second byte of one double-byte character, together
// with the cell after or before it in the same row.  The bytes are what the
// program reads back and saves; the marks tell a terminal which cells to
// show as one character, so that a lead byte whose second byte was
// overwritten (a frame drawn over half of a character) is never joined with
// whatever byte now follows it.
//
// Keys arrive as 16-bit key codes (scan code high, character low) through a
// queue.  When the queue is empty, console_device_read_key asks the attached
// driver to flush the screen and wait for input; with no driver attached the
// console is headless and an empty queue means the key script is used up.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int console_rows = 25;
inline constexpr int console_columns = 80;
inline constexpr int console_cells = console_rows * console_columns;
inline constexpr int console_key_queue_size = 256;

// Cursor shape at power-on: scan lines 6 to 7, an underline.
inline constexpr uint16_t console_initial_cursor_shape = 0x0607;

// A terminal (or other front end).  No virtual functions: a record of
// function pointers, set once by whoever shows the screen.
struct console_driver {
  // Show the cells and cursor that changed, then block until at least one
  // key code was pushed with console_device_push_key.
  void (*wait_for_keys)();
  // Sound the bell.
  void (*bell)();
  // Show the cells and cursor that changed, without waiting: for a notice
  // drawn before a long piece of work.  May be null.
  void (*flush)();
  // Show the name of the open memo file (null: none) where the terminal
  // can, in its window title.  May be null.
  void (*show_title)(const char* name);
};

// Room for the title name kept in the console (longer names are cut).
inline constexpr int console_title_size = 256;

// Pair marks, one per cell.  A lead is always followed, in the same row,
// by its trail, and a trail always follows its lead.
inline constexpr uint8_t console_cell_single = 0;
inline constexpr uint8_t console_cell_lead = 1;   // first byte of a pair; the next cell holds the second
inline constexpr uint8_t console_cell_trail = 2;  // second byte of a pair

// The pair marks of one row packed into bits, one per column (bit c % 8
// of byte c / 8 set: a pair starts at column c); travels with saved rows.
inline constexpr int console_row_pair_bytes = console_columns / 8;

struct console_device {
  uint8_t cells[console_cells * 2];
  uint8_t pairs[console_cells];  // pair mark of each cell
  uint16_t cursor_position;  // row in the high byte, column in the low byte
  uint16_t cursor_shape;     // first scan line high, last low; 0x20 in the high byte hides it
  int video_mode;            // 3 colour text, 7 monochrome text
  long beep_count;           // bells sounded since start (tests read it)
  uint16_t keys[console_key_queue_size];
  int key_head;              // next key to read
  int key_count;             // keys waiting
  const console_driver* driver;
  // Called when headless and a key is wanted but none is queued.  The
  // default prints a message and aborts; it must not return normally.
  void (*keys_exhausted)();
  // The name last given to console_device_set_title; empty: none.
  char title[console_title_size];
};

extern console_device console;

// Back to power-on state: blank single cells (space, 0x07), cursor at 0,0 with the
// initial shape, video mode 3, empty queue, no driver, no beeps counted.
void console_device_reset();

// Cell `cell` now holds a byte of its own: it is single, and the other
// half of a pair it belonged to becomes single too.
void console_device_mark_single(int cell);

// Cells `cell` and `cell` + 1 (in one row) now hold one double-byte
// character; the other halves of pairs they belonged to become single.
void console_device_mark_pair(int cell);

// Every cell single.
void console_device_clear_pairs();

// The pair marks of row `row` as bits (console_row_pair_bytes bytes).
void console_device_row_pairs(int row, uint8_t* bits);

// Row `row`'s marks from bits as console_device_row_pairs gives them (a
// pair is a pair of the row alone, so no other row changes).  A bit at the
// last column, or at the column after a pair's start, is ignored.
void console_device_set_row_pairs(int row, const uint8_t* bits);

// Queue a key code; returns false (and drops it) when the queue is full.
bool console_device_push_key(uint16_t key);

// Next key code: from the queue, or from the driver when the queue is empty.
uint16_t console_device_read_key();

void console_device_bell();

// Show what changed now, through the driver (nothing when headless).
void console_device_flush();

void console_device_attach(const console_driver* driver);

// The open memo file is `name` (null or empty: none is open): kept in
// console.title and handed to the driver when it changed.
void console_device_set_title(const char* name);
