// The full-screen viewer of a record's content: the lines in a framed box
// of 21 rows and 74 text columns, moved with Up, Down, PgUp, PgDn, Home and
// End and shifted sideways with Left and Right.  TABs show as spaces to the
// next multiple of 8 columns; no half of a double-byte character is ever
// shown at either edge.
#pragma once

#include <cstdint>

// Read the lines of the record whose content chain starts at first_block
// into a line list and show them in the viewer over a saved screen, which
// is put back afterwards.  Error box message_no_list_memory when the lines cannot be held, also
// a line of more than 2037 bytes (nothing shown), 34 when a block cannot be
// read (the lines before it are shown).
void view_record_content(int32_t first_block);

// The viewer over the blank background: draws the box and its help line,
// then pages through `lines` (a line list) until Esc.  Error box message_no_list_memory when the
// list cannot be counted.
void content_viewer(int16_t lines);

// Draw `rows` rows of `width` cells from (row0, col0): row k shows line
// top + k of `lines` (blank when there is no such line, top may be
// negative), its TABs expanded, its first `shift` bytes hidden, cut to the
// width; a double-byte character cut by either edge shows as a space.
void draw_viewer_page(int16_t lines, int row0, int col0, int width, int rows, int32_t top, int16_t shift);
