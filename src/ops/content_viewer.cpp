#include "ops/content_viewer.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/text_line.h"
#include "ui/window.h"

// Longest line a line list entry holds (a 2048-byte page less 10, less the
// zero), and what its TABs can grow to: every byte a TAB at a tab stop.
static const int viewer_max_line = 2037;
static const size_t viewer_expanded_size = text_line_expanded_size(viewer_max_line);

struct viewer_reading {
  int16_t lines;
  bool failed;   // a line too long for a list entry, or the list is full
};

static int append_viewed_line(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)first_in_block;
  viewer_reading* reading = static_cast<viewer_reading*>(context);
  if (length > viewer_max_line ||
      list_insert(reading->lines, -1, line, static_cast<uint16_t>(length + 1)) != 0 || list_status != list_ok) {
    reading->failed = true;
    return memo_read_stop;
  }
  return memo_read_go_on;
}

void view_record_content(int32_t first_block) {
  int16_t lines = list_create();
  if (lines == -1 || list_status != list_ok) {
    show_error(message_no_list_memory);
    return;
  }
  // Every line is shown whole or not at all: a line the list cannot hold
  // (only another program writes one) gives message_no_list_memory and no
  // viewer.  A block that cannot be read gives message_disk_error; the
  // lines before it are shown.
  viewer_reading reading = {lines, false};
  memo_report(memo_read_lines(first_block, append_viewed_line, &reading));
  if (reading.failed) {
    show_error(message_no_list_memory);
    list_release(lines);
    return;
  }
  int16_t saved = save_screen();
  if (saved == -1) {
    show_screen_failure();
  } else {
    content_viewer(lines);
    saved_screen_restore(saved, 1);
  }
  list_release(lines);
}

void content_viewer(int16_t lines) {
  // The box leaves a margin of two rows and two columns all round; its
  // text area is one column inside each side piece.
  const int rows = screen.screen_rows - 4;       // 21
  const int width = screen.screen_columns - 4;   // 76
  const int box_row = (screen.screen_rows - rows) / 2;
  const int box_column = (screen.screen_columns - width) / 2;
  const int text_width = width - 2;              // 74, also the widest shift
  const int32_t page = (rows / 3) * 2;           // 14

  int32_t total = list_count(lines);
  if (list_status != list_ok || total < 0) {
    show_error(message_no_list_memory);
    return;
  }
  saved_screen_restore(screen.main_screen_save, 0);
  draw_box(box_row, box_column, width, rows, static_cast<uint8_t>(screen.attr_dialog));
  put_message(box_row + rows, box_column + 45, message_viewer_help);

  // top may go below 0 (PgDn, End on a record shorter than the viewer): the
  // lines then stand at the bottom with blank rows above them.
  int32_t top = 0;
  int16_t shift = 0;
  for (;;) {
    draw_viewer_page(lines, box_row, box_column + 1, text_width, rows, top, shift);
    switch (read_key()) {
      case key_esc:
        return;
      case key_home:
        top = 0;
        shift = 0;
        break;
      case key_up:
        if (top > 0) {
          --top;
        } else {
          beep();
        }
        break;
      case key_down:
        if (top + rows < total) {
          ++top;
        } else {
          beep();
        }
        break;
      case key_pgup:
        top -= page;
        if (top < 0) top = 0;
        break;
      case key_pgdn:
        top += page;
        if (top + rows > total) top = total - rows;
        break;
      case key_end:
        top = total - rows;
        shift = 0;
        break;
      case key_left:
        if (shift > 0) {
          --shift;
        } else {
          beep();
        }
        break;
      case key_right:
        if (shift < text_width) {
          ++shift;
        } else {
          beep();
        }
        break;
      default:
        beep();
        break;
    }
  }
}

void draw_viewer_page(int16_t lines, int row0, int col0, int width, int rows, int32_t top, int16_t shift) {
  assert(width >= 1 && width < 256 && rows >= 0 && shift >= 0);
  char blank[256];
  std::memset(blank, ' ', static_cast<size_t>(width));
  blank[width] = '\0';
  int32_t total = list_count(lines);

  // Big enough for the longest line with every byte a TAB, so a line is
  // always expanded whole; its kind map needs one digit more than its text.
  char expanded[viewer_expanded_size];
  char kinds[viewer_expanded_size + 1];

  for (int k = 0; k < rows; ++k) {
    put_text(row0 + k, col0, blank);
    int32_t position = top + k;
    if (position < 0 || position >= total) continue;
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(lines, position, &length);
    if (stored == nullptr || list_status != list_ok) continue;
    // Copy out at once (the pointer lasts until the next store call); an
    // entry without its zero is ended at its stored length.
    char line[viewer_max_line + 1];
    size_t text = strnlen(reinterpret_cast<const char*>(stored), length);
    if (text > static_cast<size_t>(viewer_max_line)) text = viewer_max_line;
    std::memcpy(line, stored, text);
    line[text] = '\0';

    expand_tabs(line, expanded, sizeof expanded);
    int expanded_length = static_cast<int>(std::strlen(expanded));
    if (expanded_length < shift) continue;
    char_kind_map(expanded, kinds);

    // Hide the first `shift` bytes; a second byte left at the left edge
    // shows as a space.
    char shown[256];
    int count = expanded_length - shift;
    if (count > width) count = width;
    std::memcpy(shown, expanded + shift, static_cast<size_t>(count));
    shown[count] = '\0';
    if (count > 0 && kinds[shift] == kind_second) shown[0] = ' ';
    // A lead byte at the right edge (its second byte cut off) too.
    if (count > 0 && kinds[shift + count - 1] == kind_first) shown[count - 1] = ' ';
    put_text(row0 + k, col0, shown);
  }
}
