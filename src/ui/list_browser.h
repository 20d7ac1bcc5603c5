// A scrolling list with a highlight bar over the entries of a list of the
// list store, shown one entry per window row.
#pragma once

#include <cstdint>

// Browse `list` in the window of `rows` rows of `width` cells at (row,
// column), each entry's text shown from byte `text_offset` up to its first
// zero byte (or its end), cut at width bytes (a lead byte of a double-byte
// character left at the cut is dropped while the Chinese mode is on).
// The bar starts on `initial_index`, which is lowered by one when it is not
// below the number of entries.  A top index of -1, or an initial index of
// 0, starts with the window and the bar at the top of the list; else the
// window starts at top_index and the bar on initial_index, kept inside the
// window.
//
// Keys: Home, End, Up, Down, PgUp, PgDn move; keypad Enter counts as Enter;
// any of the `exit_key_count` keys in exit_keys ends the browse, its index
// in exit_keys going to *exit_key_index; every other key is ignored.
// Gives the index of the entry under the bar (-1 when the list is empty).
int32_t browse_list(int16_t list, int text_offset, int32_t top_index, int32_t initial_index, int row, int column,
                    int width, int rows, const uint16_t* exit_keys, int exit_key_count, int* exit_key_index);
