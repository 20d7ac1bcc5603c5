// Small operations on NUL-terminated byte lines: trailing spaces, the kind
// map of double-byte characters, and TABs to spaces and back with tab stops
// every 8 columns.
#pragma once

#include <cstddef>

// Kind map digits, one per text byte.  A digit is the number of bytes taken
// by the character that starts there, so a cursor steps over a character by
// adding it.
inline constexpr char kind_single = '1';  // a single-byte character
inline constexpr char kind_first = '2';   // first (lead) byte of a double-byte character
inline constexpr char kind_second = '0';  // second byte of a double-byte character

// Length of text without its trailing spaces (0x20 only; TABs stay).
int trimmed_length(const char* text);

// Cut the trailing spaces of text in place.
void trim_trailing_spaces(char* text);

// One kind digit per byte of text into map (not NUL-terminated).  While the
// Chinese mode is on, a byte of 0x80 or more starts a double-byte character
// and the byte after it is its second byte whatever its value; otherwise
// every byte is single.  When the last byte of text is a lead byte, its
// second-byte digit goes one place past the text, so map must hold
// strlen(text) + 1 digits.  Bytes past the text's NUL are never read.
void char_kind_map(const char* text, char* map);

// Bytes the destination of expand_tabs needs for a source of `length`
// bytes whatever it holds: each byte may become up to 8, plus the NUL.
inline constexpr size_t text_line_expanded_size(size_t length) { return 8 * length + 1; }

// Copy source into destination (capacity bytes, NUL included), each TAB
// replaced by one or more spaces up to the next multiple of 8 columns.
// 0 when the whole line fitted; -1 when it did not, destination then holding
// the first capacity - 1 bytes of the expanded line.  Never writes more than
// capacity bytes.
int expand_tabs(const char* source, char* destination, size_t capacity);

// Copy source into destination, outside quoted stretches writing runs of
// spaces as TABs wherever a TAB reaches the same column.  The result is
// never longer than source: destination must hold strlen(source) + 1 bytes.
void compress_tabs(const char* source, char* destination);
