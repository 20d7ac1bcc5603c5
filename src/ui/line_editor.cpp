#include "ui/line_editor.h"

#include <cassert>
#include <cstring>

#include "env/display_environment.h"
#include "ui/console.h"
#include "ui/text_line.h"
#include "ui/window.h"

// The state of one edit.
//
// Invariants, held between keys:
//  1. text[0 .. max_length) is the work text, space-filled, and
//     text[max_length] is its NUL.
//  2. kinds[i] is the kind digit of text[i]; a lead byte never has its
//     second byte cut off by an edit (a lead byte left in the last place
//     by the caller's own text keeps its second digit in kinds[max_length]).
//  3. 0 <= pos < max_length, and kinds[pos] is never kind_second.
//  4. first <= pos < first + view_width.
//  5. first + view_width <= max_length when view_width <= max_length
//     (otherwise first is 0).
struct line_edit {
  char text[edit_line_max_length + 1];
  char kinds[edit_line_max_length + 1];
  char original[edit_line_max_length + 1];  // the work text as at entry, for undo
  int max_length;
  int view_width;
  int pos;
  int first;
  int insert;  // 0 overwrite, 1 insert
};

static void edit_reload(line_edit* edit) {
  std::memcpy(edit->text, edit->original, static_cast<size_t>(edit->max_length) + 1);
  char_kind_map(edit->text, edit->kinds);
  edit->pos = 0;
  edit->first = 0;
}

static void edit_set_single(line_edit* edit, int index) {
  edit->text[index] = ' ';
  edit->kinds[index] = kind_single;
}

// The window: view_width bytes from first, a second byte at the left edge
// and a lead byte at the right edge each shown as a space so that no half
// character is drawn.  The work text itself stays as it is.  A window wider
// than the line shows the line and leaves the cells after it alone.
static void edit_show(const line_edit* edit, int row, int column) {
  char line[edit_line_max_length + 1];
  int count = edit->max_length - edit->first;
  if (count > edit->view_width) count = edit->view_width;
  std::memcpy(line, edit->text + edit->first, static_cast<size_t>(count));
  line[count] = '\0';
  if (edit->kinds[edit->first] == kind_second) line[0] = ' ';
  int last = edit->first + edit->view_width - 1;
  if (last < edit->max_length && edit->kinds[last] == kind_first) line[edit->view_width - 1] = ' ';
  put_text(row, column, line);
}

static void edit_type_pair(line_edit* edit, char lead, char second) {
  int max = edit->max_length;
  int pos = edit->pos;
  if (pos >= max - 1) {
    beep();  // no room for two bytes
    return;
  }
  if (edit->insert != 0) {
    size_t moved = static_cast<size_t>(max - pos - 2);
    std::memmove(edit->text + pos + 2, edit->text + pos, moved);
    std::memmove(edit->kinds + pos + 2, edit->kinds + pos, moved);
    if (edit->kinds[max - 1] == kind_first) edit_set_single(edit, max - 1);
  } else if (edit->kinds[pos + 1] == kind_first && pos + 2 < max) {
    edit_set_single(edit, pos + 2);  // the overwritten lead byte's second byte
  }
  edit->text[pos] = lead;
  edit->text[pos + 1] = second;
  edit->kinds[pos] = kind_first;
  edit->kinds[pos + 1] = kind_second;
  if (pos < max - 2) {
    edit->pos = pos + 2;
    if (edit->pos - edit->first >= edit->view_width) edit->first += 2;
  } else {
    // The pair filled the last two places.
    if (edit->first + edit->view_width < max) edit->first += 1;
    beep();
  }
}

static void edit_type_byte(line_edit* edit, char byte) {
  int max = edit->max_length;
  int pos = edit->pos;
  if (edit->insert != 0) {
    size_t moved = static_cast<size_t>(max - pos - 1);
    std::memmove(edit->text + pos + 1, edit->text + pos, moved);
    std::memmove(edit->kinds + pos + 1, edit->kinds + pos, moved);
    if (edit->kinds[max - 1] == kind_first) edit_set_single(edit, max - 1);
  } else if (edit->kinds[pos] == kind_first && pos + 1 < max) {
    edit_set_single(edit, pos + 1);
  }
  edit->text[pos] = byte;
  edit->kinds[pos] = kind_single;
  if (pos < max - 1) {
    edit->pos = pos + 1;
    if (edit->pos - edit->first >= edit->view_width) edit->first += 1;
  } else {
    beep();  // written into the last place
  }
}

static void edit_move_left(line_edit* edit) {
  if (edit->pos == 0) {
    beep();
    return;
  }
  if (edit->kinds[edit->pos - 1] == kind_second && edit->pos >= 2) {
    edit->pos -= 2;
    if (edit->pos < edit->first) edit->first = edit->first >= 2 ? edit->first - 2 : 0;
  } else {
    edit->pos -= 1;
    if (edit->pos < edit->first) edit->first -= 1;
  }
}

static void edit_move_right(line_edit* edit) {
  int max = edit->max_length;
  bool on_lead = edit->kinds[edit->pos] == kind_first;
  if (edit->pos >= max - 1 || (edit->pos >= max - 2 && on_lead)) {
    beep();
    return;
  }
  edit->pos += on_lead ? 2 : 1;
  if (edit->kinds[edit->pos] == kind_first && edit->pos - edit->first >= edit->view_width - 1) edit->first += 1;
  if (edit->pos - edit->first >= edit->view_width) edit->first = edit->pos - edit->view_width + 1;
}

static void edit_end(line_edit* edit) {
  int pos = trimmed_length(edit->text);
  if (pos > edit->max_length - 1) pos = edit->max_length - 1;
  edit->first = pos < edit->view_width ? 0 : pos - edit->view_width + 1;
  if (pos > 0 && edit->kinds[pos - 1] == kind_first) pos -= 1;
  edit->pos = pos;
}

// Remove the character at pos; the places freed at the end become spaces.
static void edit_delete_at(line_edit* edit) {
  int max = edit->max_length;
  int pos = edit->pos;
  int width = edit->kinds[pos] == kind_first && pos + 1 < max ? 2 : 1;
  size_t moved = static_cast<size_t>(max - pos - width);
  std::memmove(edit->text + pos, edit->text + pos + width, moved);
  std::memmove(edit->kinds + pos, edit->kinds + pos + width, moved);
  for (int i = max - width; i < max; ++i) edit_set_single(edit, i);
}

static void edit_backspace(line_edit* edit) {
  if (edit->pos == 0) {
    beep();
    return;
  }
  edit->pos -= edit->kinds[edit->pos - 1] == kind_second && edit->pos >= 2 ? 2 : 1;
  edit_delete_at(edit);
  if (edit->pos < edit->first) {
    edit->first -= edit->view_width / 2;
    if (edit->first < 0) edit->first = 0;
  }
}

// The text as at entry and the work text, both without trailing spaces.
static bool edit_unchanged(const line_edit* edit) {
  int length = trimmed_length(edit->text);
  return length == trimmed_length(edit->original) &&
         std::memcmp(edit->text, edit->original, static_cast<size_t>(length)) == 0;
}

int edit_line(char* buffer, int row, int column, int view_width, int max_length, int flags) {
  assert(buffer != nullptr);
  assert(max_length >= 1 && max_length <= edit_line_max_length);
  if (view_width < 1 || view_width > screen.screen_columns) return -1;
  assert(view_width <= edit_line_max_length);

  uint16_t cursor_position = 0;
  uint16_t cursor_shape = 0;
  get_cursor(&cursor_position, &cursor_shape);

  line_edit edit;
  edit.max_length = max_length;
  edit.view_width = view_width;
  edit.insert = 0;
  std::memset(edit.original, ' ', static_cast<size_t>(max_length));
  edit.original[max_length] = '\0';
  if ((flags & edit_fill_from_buffer) != 0) {
    std::memcpy(edit.original, buffer, strnlen(buffer, static_cast<size_t>(max_length)));
  }
  edit_reload(&edit);
  set_edit_cursor(0);

  for (;;) {
    edit_show(&edit, row, column);
    set_cursor(row, column + edit.pos - edit.first);
    uint16_t key = read_key();
    unsigned char byte = static_cast<unsigned char>(key & 0xFF);

    if (byte >= 0x80 && display_env.chinese_active != 0) {
      // A double-byte character arrives as two keys.
      char second = static_cast<char>(read_key() & 0xFF);
      edit_type_pair(&edit, static_cast<char>(byte), second);
    } else if (byte >= 0x20) {
      edit_type_byte(&edit, static_cast<char>(byte));
    } else {
      int leave_with = 0;
      switch (key) {
        case key_esc:
          if (edit_unchanged(&edit)) {
            restore_cursor(cursor_position, cursor_shape);
            return key_esc;
          }
          edit_reload(&edit);  // the first Esc after changes undoes them
          break;
        case key_enter:
          leave_with = key_tab;
          break;
        case key_tab:
        case key_shift_tab:
        case key_up:
        case key_down:
        case key_f1:
        case key_f2:
          leave_with = key;
          break;
        case key_left:
        case key_ctrl_s:
          edit_move_left(&edit);
          break;
        case key_right:
        case key_ctrl_d:
          edit_move_right(&edit);
          break;
        case key_home:
          edit.pos = 0;
          edit.first = 0;
          break;
        case key_end:
          edit_end(&edit);
          break;
        case key_backspace:
          edit_backspace(&edit);
          break;
        case key_del:
        case key_ctrl_g:
          edit_delete_at(&edit);
          break;
        case key_ctrl_t:
          for (int i = edit.pos; i < max_length; ++i) edit_set_single(&edit, i);
          break;
        case key_ins:
        case key_ctrl_v:
          edit.insert = edit.insert != 0 ? 0 : 1;
          set_edit_cursor(edit.insert);
          break;
        default:
          beep();
          break;
      }
      if (leave_with != 0) {
        size_t length = static_cast<size_t>(max_length);
        if ((flags & edit_cut_trailing) != 0) {
          length = static_cast<size_t>(trimmed_length(edit.text));
          edit.text[length] = '\0';
        }
        std::memcpy(buffer, edit.text, length + 1);
        restore_cursor(cursor_position, cursor_shape);
        return leave_with;
      }
    }
    // Keep the window on the line (invariant 5): a pair typed into the
    // third and second last places, or a step onto a lead byte in the last
    // place, would move it past the line's end, where its last cells would
    // keep bytes of the window before and the edge rule could not hide a
    // lead byte.
    if (edit.first + edit.view_width > max_length && max_length >= edit.view_width) {
      edit.first = max_length - edit.view_width;
    }
    // Keep the cursor inside the window (invariant 4) where the steps
    // above cannot on their own: windows narrower than a double-byte
    // character or than the Backspace jump.
    if (edit.pos < edit.first) edit.first = edit.pos;
    if (edit.pos - edit.first >= edit.view_width) edit.first = edit.pos - edit.view_width + 1;
  }
}

int edit_field(char* buffer, int row, int column, int width) {
  assert(buffer != nullptr);
  move_bar(row, column, width, static_cast<uint8_t>(screen.attr_dialog));
  return edit_line(buffer, row, column, width, field_max_length, edit_fill_from_buffer | edit_cut_trailing);
}

void put_padded(const char* text, int row, int column, int width) {
  assert(text != nullptr);
  assert(width >= 0 && width <= 99);
  char line[100];
  size_t length = strnlen(text, static_cast<size_t>(width));
  std::memcpy(line, text, length);
  std::memset(line + length, ' ', static_cast<size_t>(width) - length);
  line[width] = '\0';
  put_text(row, column, line);
}
