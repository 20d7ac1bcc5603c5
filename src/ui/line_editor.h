// The line editor, the field editor built on it and the padded field
// writer.
#pragma once

#include <cstdint>

// Flags of edit_line.
inline constexpr int edit_fill_from_buffer = 1;  // start (and undo) from the caller's text
inline constexpr int edit_cut_trailing = 2;      // hand the text back without trailing spaces

inline constexpr int edit_line_max_length = 255;

// Capacity of the field editor, and the size of every buffer it fills.
inline constexpr int field_max_length = 100;
inline constexpr int field_buffer_size = field_max_length + 1;

// Edit a line of max_length bytes (1 to 255) in a window of view_width
// cells at (row, column), scrolling sideways; double-byte characters are
// typed, moved over and deleted whole while the Chinese mode is on.
// buffer must hold max_length + 1 bytes; it is read at entry (flag 1) and
// written only when the editor leaves with a key.  Returns that key (Tab
// for Enter), 0x011B when the user left with Esc and no changes (buffer
// untouched), or -1 at once when view_width is below 1 or above the screen
// width.
int edit_line(char* buffer, int row, int column, int view_width, int max_length, int flags);

// Make (row, column, width) the highlight bar and edit buffer there with
// a capacity of 100 bytes, trailing spaces cut.  buffer holds 101 bytes.
int edit_field(char* buffer, int row, int column, int width);

// Write text left-justified into exactly width cells (0 to 99): padded with
// spaces or cut at width bytes; attributes stay.
void put_padded(const char* text, int row, int column, int width);
