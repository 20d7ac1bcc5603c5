#include "ui/message_box.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "env/message_catalogue.h"
#include "ui/console.h"
#include "ui/text_line.h"
#include "ui/window.h"

// Interior row of every box; the frame starts on the row above.
static const int box_top_row = 21;

// The box routine.  With `report` 0, for the box that reports a screen
// that could not be saved or put back: when this box's own save or restore
// fails as well, nothing more is shown (another box would fail the same
// way, without end).
static int message_box_run(const char* const* lines, int count, int ask, int report) {
  assert(lines != nullptr && count >= 1);
  int16_t saved = save_screen();
  if (saved == -1) {
    if (report != 0) show_screen_failure();
    return -1;
  }
  uint16_t position = 0;
  uint16_t shape = 0;
  get_cursor(&position, &shape);
  hide_cursor();

  int longest = 0;
  for (int i = 0; i < count; ++i) {
    int n = static_cast<int>(std::strlen(lines[i]));
    if (n > longest) longest = n;
  }
  int width = longest + 4;
  int left = (screen.screen_columns - width) / 2;
  draw_box(box_top_row, left, width, count, static_cast<uint8_t>(screen.attr_message));
  for (int i = 0; i < count; ++i) {
    int n = static_cast<int>(std::strlen(lines[i]));
    put_text(box_top_row + i, left + (width - n) / 2, lines[i]);
  }

  int answer = ask != 0 ? read_yes_no() : read_key();
  if (restore_screen(saved, 1) == screen_restore_failed && report != 0) show_screen_failure();
  restore_cursor(position, shape);
  return answer;
}

int show_box(const char* const* lines, int count, int ask) { return message_box_run(lines, count, ask, 1); }

// Error box `message` through message_box_run with `report`.
static int message_box_error(int message, int report) {
  beep();
  message_text text = fetch_message(message);
  message_text press = fetch_message(message_press_any_key);
  const char* lines[2] = {text.text, press.text};
  return message_box_run(lines, 2, 0, report);
}

int show_error(int message) { return message_box_error(message, 1); }

int show_screen_failure() { return message_box_error(message_no_list_memory, 0); }

int ask_yes_no(int message) {
  beep();
  message_text text = fetch_message(message);
  const char* lines[1] = {text.text};
  return show_box(lines, 1, 1);
}

int show_name_box(int message, char* name, int ask) {
  assert(name != nullptr);
  beep();
  // Shorten a long name in the caller's buffer: 50 bytes, then "...".
  if (std::strlen(name) > 50) {
    // A high byte here may be a lead byte whose second byte the dots overwrite. The dots and NUL
    // fill name[50] to name[53], so even a 51-byte name needs a 54-byte buffer.
    if (static_cast<uint8_t>(name[49]) >= 0x80) name[49] = ' ';
    std::memcpy(name + 50, "...", 4);
  }
  message_text text = fetch_message(message);
  // name (at most 53 bytes) + space + message (at most 46) + NUL.
  char line[104];
  std::snprintf(line, sizeof line, "%s %s", name, text.text);
  int length = static_cast<int>(std::strlen(line));
  // 72 bytes make a box interior of 76 cells, which still fits 80 columns.
  if (length > 72) {
    char kinds[104];
    char_kind_map(line, kinds);
    line[72] = '\0';
    if (kinds[71] == '2') line[71] = ' ';
  }
  const char* lines[1] = {line};
  return show_box(lines, 1, ask);
}

int read_yes_no() {
  for (;;) {
    uint16_t key = read_key();
    uint8_t c = static_cast<uint8_t>(key & 0xFF);
    if (c == 'Y' || c == 'y') return 1;
    if (c == 'N' || c == 'n') return 0;
    // Left unread, a second byte of 0x59 would count as 'Y' on the next turn.
    if (c >= 0x80) read_key();  // the second byte of a double-byte character
    beep();
  }
}

int16_t show_notice(int message, uint16_t* position, uint16_t* shape) {
  assert(position != nullptr && shape != nullptr);
  int16_t saved = save_screen();
  if (saved == -1) {
    show_screen_failure();
    return -1;
  }
  get_cursor(position, shape);
  hide_cursor();
  message_text text = fetch_message(message);
  int width = static_cast<int>(std::strlen(text.text)) + 4;
  int left = (screen.screen_columns - width) / 2;
  draw_box(box_top_row, left, width, 1, static_cast<uint8_t>(screen.attr_message));
  put_text(box_top_row, left + 2, text.text);
  // The caller works without reading a key; show the notice now.
  show_screen_now();
  return saved;
}

void show_transfer_notice(const char* name) {
  draw_transfer_notice(name);
  show_screen_now();
}

void draw_transfer_notice(const char* name) {
  assert(name != nullptr);
  message_text format = fetch_message(message_transfer_format);
  // The format holds one "%s"; put the name in its place by hand rather
  // than handing a catalogue text to printf as a format.
  char line[47];
  const char* at = std::strstr(format.text, "%s");
  size_t n = 0;
  auto append = [&](const char* from, size_t count) {
    // Text past 46 bytes is dropped, so a long name pushes out the words after it.
    for (size_t i = 0; i < count && n < 46; ++i) line[n++] = from[i];
  };
  if (at != nullptr) {
    append(format.text, static_cast<size_t>(at - format.text));
    append(name, std::strlen(name));
    append(at + 2, std::strlen(at + 2));
  } else {
    append(format.text, std::strlen(format.text));
  }
  while (n < 46) line[n++] = ' ';
  line[46] = '\0';
  int left = (screen.screen_columns - 50) / 2;
  draw_box(17, left, 50, 1, static_cast<uint8_t>(screen.attr_message));
  put_text(17, 17, line);
}
