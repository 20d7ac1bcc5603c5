#include "ui/list_browser.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "env/display_environment.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/text_line.h"

// Draw the window rows from entry `top`: each row blanked, then the
// entry's text written, cut at width bytes.  Rows past the end of the
// list stay blank.
static void list_browser_draw(int16_t list, int text_offset, int32_t top, int row, int column, int width,
                              int rows) {
  std::vector<char> text(static_cast<size_t>(width) + 1);
  std::vector<char> kinds(static_cast<size_t>(width) + 1);
  for (int i = 0; i < rows; ++i) {
    std::fill(text.begin(), text.end() - 1, ' ');
    text[static_cast<size_t>(width)] = '\0';
    put_text(row + i, column, text.data());

    uint16_t length = 0;
    const uint8_t* entry = list_fetch(list, top + i, &length);
    if (entry == nullptr || list_status != list_ok) continue;
    // The text runs from the offset to the first zero byte or the end of
    // the entry, whichever comes first.
    size_t shown = 0;
    if (text_offset < length) {
      const uint8_t* start = entry + text_offset;
      const size_t rest = length - static_cast<size_t>(text_offset);
      const void* zero = std::memchr(start, 0, rest);
      shown = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : rest;
      const bool cut = shown > static_cast<size_t>(width);
      shown = std::min(shown, static_cast<size_t>(width));
      std::memcpy(text.data(), start, shown);
      text[shown] = '\0';
      if (cut && shown > 0 && display_env.chinese_active == 1) {
        // Never show the first half of a double-byte character at the cut.
        char_kind_map(text.data(), kinds.data());
        if (kinds[shown - 1] == kind_first) text[--shown] = '\0';
      }
    } else {
      text[0] = '\0';
    }
    put_text(row + i, column, text.data());
  }
}

int32_t browse_list(int16_t list, int text_offset, int32_t top_index, int32_t initial_index, int row, int column,
                    int width, int rows, const uint16_t* exit_keys, int exit_key_count, int* exit_key_index) {
  assert(text_offset >= 0);
  assert(width >= 1 && rows >= 1);
  assert(exit_keys != nullptr && exit_key_count >= 1);
  assert(exit_key_index != nullptr);

  int32_t count = list_count(list);
  if (count < 0) count = 0;
  if (initial_index >= count) --initial_index;

  uint16_t cursor_position = 0;
  uint16_t cursor_shape = 0;
  get_cursor(&cursor_position, &cursor_shape);
  hide_cursor();

  // The bar is on window row k; the window shows entries top..top+rows-1.
  int32_t top = 0;
  int32_t k = 0;
  if (initial_index != 0 && top_index != -1) {
    top = top_index;
    k = std::clamp<int32_t>(initial_index - top_index, 0, rows - 1);
  }

  bool drawn = false;
  int32_t drawn_top = 0;
  for (;;) {
    if (!drawn || top != drawn_top) {
      list_browser_draw(list, text_offset, top, row, column, width, rows);
      drawn = true;
      drawn_top = top;
    }
    paint_attributes(row + k, column, width, static_cast<uint8_t>(screen.attr_bar));
    uint16_t key = read_key();
    paint_attributes(row + k, column, width, static_cast<uint8_t>(screen.attr_dialog));
    if (key == key_keypad_enter) key = key_enter;

    switch (key) {
      case key_home:
        k = 0;
        top = 0;
        break;
      case key_end:
        if (rows < count) {
          k = rows - 1;
          top = count - rows;
        } else {
          top = 0;
          k = count - 1;
        }
        break;
      case key_up:
        if (k > 0) {
          --k;
        } else {
          top = std::max<int32_t>(top - 1, 0);
        }
        break;
      case key_down:
        if (top + k < count - 1) {
          if (k + 1 < rows) {
            ++k;
          } else {
            ++top;
          }
        }
        break;
      case key_pgup:
        top = std::max<int32_t>(top - rows, 0);
        k = 0;
        break;
      case key_pgdn:
        top += rows;
        k = rows - 1;
        if (top + rows > count) {
          if (rows <= count) {
            top = count - rows;
          } else {
            top = 0;
            k = count - 1;
          }
        }
        break;
      default:
        for (int i = 0; i < exit_key_count; ++i) {
          if (key == exit_keys[i]) {
            *exit_key_index = i;
            restore_cursor(cursor_position, cursor_shape);
            // An empty list has no entry under the bar.
            return count == 0 ? -1 : top + k;
          }
        }
        break;  // any other key does nothing
    }
    // An empty list keeps the bar on the first window row.
    if (k < 0) k = 0;
  }
}
