// The line rules of a DOS text file, fed piece by piece: a LF ends a line,
// whether or not a CR came before it; CR and zero bytes are dropped
// wherever they stand (a stored line ends at its zero byte); a 0x1A where a
// line starts (right after a line end, first in the text, or after dropped
// bytes only) skips the rest of the piece, since a stored line cannot start
// with 0x1A (readers take it for the end of the block's lines); every other
// byte, a 0x1A elsewhere included, belongs to the line; a last line without
// a line end counts when it holds a byte.  A DOS file is fed in pieces of
// 2048 bytes (the import reads it so; the command line cuts its text so).
//
// Pure: no screen, no file.  What goes wrong (a line too long, a full
// list store) is told through the `report` given at the start.
#pragma once

#include <cstdint>

#include "memo/memo_record.h"

// The longest line a line list entry or a stored line holds: 2037 bytes.
inline constexpr int dos_line_splitter_longest = 2037;

struct dos_line_splitter {
  int16_t lines;                  // the line list the lines are appended to (-1: dropped)
  memo_content_writer* writer;    // or, when not null, the content the lines go into
  void (*report)(int message);    // told of a line too long or a full list store (16)
  int length;                     // bytes of the line so far
  bool stopped;                   // a line could not be kept: the rest is ignored
  char line[dos_line_splitter_longest + 1];
};

// Every line appended to the line list `lines`.
void dos_line_splitter_start(dos_line_splitter* splitter, int16_t lines, void (*report)(int message));

// The same rules with every line going straight into `writer` (no line
// list, so no list store failure): once the content has ended there (a
// block that cannot be written) the lines are still read, and dropped.
void dos_line_splitter_start_writer(dos_line_splitter* splitter, memo_content_writer* writer,
                                    void (*report)(int message));

// The same rules with every line dropped: only whether a line is too long
// is told (16, and the splitter stops).
void dos_line_splitter_start_check(dos_line_splitter* splitter, void (*report)(int message));

// One piece.  A line longer than 2037 bytes, or a list store failure,
// reports 16 and stops the splitter; the lines before stay in the list.
// 0, or -1 once the splitter has stopped.
int dos_line_splitter_piece(dos_line_splitter* splitter, const uint8_t* piece, long length);

// The end of the text: the last line without a line end.  0, or -1 when
// the splitter had stopped or that line could not be kept (reported 16).
int dos_line_splitter_end(dos_line_splitter* splitter);
