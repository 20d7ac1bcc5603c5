#include "ui/text_line.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "env/display_environment.h"

static constexpr size_t tab_width = 8;

int trimmed_length(const char* text) {
  assert(text != nullptr);
  size_t length = std::strlen(text);
  assert(length <= static_cast<size_t>(INT_MAX));
  while (length > 0 && text[length - 1] == ' ') --length;
  return static_cast<int>(length);
}

void trim_trailing_spaces(char* text) {
  assert(text != nullptr);
  text[trimmed_length(text)] = '\0';
}

void char_kind_map(const char* text, char* map) {
  assert(text != nullptr && map != nullptr);
  if (display_env.chinese_active != 1) {
    for (size_t i = 0; text[i] != '\0'; ++i) map[i] = kind_single;
    return;
  }
  size_t i = 0;
  while (text[i] != '\0') {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      map[i] = kind_single;
      ++i;
      continue;
    }
    map[i] = kind_first;
    map[i + 1] = kind_second;
    // A lead byte in the last place: its second digit lies on the NUL, and
    // the walk must stop there rather than look at the byte after it.
    if (text[i + 1] == '\0') return;
    i += 2;
  }
}

int expand_tabs(const char* source, char* destination, size_t capacity) {
  assert(source != nullptr && destination != nullptr);
  assert(capacity >= 1);
  size_t column = 0;  // output column = bytes written so far
  for (const char* p = source; *p != '\0'; ++p) {
    if (*p != '\t') {
      if (column + 1 >= capacity) {
        destination[column] = '\0';
        return -1;
      }
      destination[column++] = *p;
      continue;
    }
    // At least one space, then more up to the next tab stop.
    do {
      if (column + 1 >= capacity) {
        destination[column] = '\0';
        return -1;
      }
      destination[column++] = ' ';
    } while (column % tab_width != 0);
  }
  destination[column] = '\0';
  return 0;
}

void compress_tabs(const char* source, char* destination) {
  assert(source != nullptr && destination != nullptr);
  // Each quote kind has its own flag, toggled by every quote of that kind
  // wherever it stands; while either is on, bytes are copied as they are.
  bool in_double = false;
  bool in_single = false;
  size_t in = 0;   // source index = source column (a TAB counts as one)
  size_t out = 0;
  while (source[in] != '\0') {
    char byte = source[in];
    if (byte == '"') in_double = !in_double;
    if (byte == '\'') in_single = !in_single;
    if (byte != ' ' || in_double || in_single) {
      destination[out++] = byte;
      ++in;
      continue;
    }
    // A run of spaces from column `in` to the next other byte at `end`:
    // a TAB for every stop in (in, end], then the spaces left after the
    // last stop reached.  The written run is never longer than the source
    // run, so destination keeps pace with source.
    size_t end = in;
    while (source[end] == ' ') ++end;
    size_t from = in;
    for (size_t stop = (in / tab_width + 1) * tab_width; stop <= end; stop += tab_width) {
      destination[out++] = '\t';
      from = stop;
    }
    for (size_t column = from; column < end; ++column) destination[out++] = ' ';
    in = end;
  }
  destination[out] = '\0';
}
