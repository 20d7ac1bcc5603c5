#include "ui/form.h"

#include <cassert>
#include <cstdint>

#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/window.h"

// Enter on the focused place.  A field never sees it: the editor hands
// Enter back as Tab.  True when the form is left with *result.
static bool form_enter(const form* f, int focus, int* result) {
  const form_place* place = &f->places[focus];
  if (place->kind == form_option) {
    assert(f->on_option != nullptr);
    f->on_option(f->context, focus);
  } else if (place->kind == form_button) {
    if (f->on_button != nullptr && f->on_button(f->context, focus) == form_stay) return false;
    *result = place->result;
    return true;
  }
  return false;
}

// F1 is the caller's in a field; anywhere else, or when the caller does
// not take it, it beeps.
static void form_f1(const form* f, int focus) {
  if (f->places[focus].kind == form_field && f->on_f1 != nullptr && f->on_f1(f->context, focus) != 0) return;
  beep();
}

// Act on `key` (0: none yet) with the focus at *focus.  True when the form
// is left with *result.
static bool form_take_key(const form* f, int key, int* focus, int* result) {
  const int last = f->place_count - 1;
  switch (key) {
    case 0:
      return false;  // before the first key
    case key_esc:
      *result = f->esc_result;
      return true;
    case key_tab:
      *focus = *focus == last ? 0 : *focus + 1;
      return false;
    case key_shift_tab:
      *focus = *focus == 0 ? last : *focus - 1;
      return false;
    case key_enter:
      return form_enter(f, *focus, result);
    case key_f1:
      form_f1(f, *focus);
      return false;
    case key_up:
    case key_down:
      if (f->up_down_leave != 0) {
        *result = key;
        return true;
      }
      beep();
      return false;
    default:
      beep();
      return false;
  }
}

// Show the focus on `place` and get the next key: from the field editor in
// a field, under the bar elsewhere.
static int form_next_key(const form_place* place) {
  if (place->kind == form_field) return edit_field(place->buffer, place->row, place->column, place->width);
  move_bar(place->row, place->column, place->width, static_cast<uint8_t>(screen.attr_dialog));
  return read_key();
}

int form_run(const form* f) {
  assert(f != nullptr && f->places != nullptr && f->place_count >= 1);
  for (int i = 0; i < f->place_count; ++i) {
    assert(f->places[i].kind != form_field || f->places[i].buffer != nullptr);
  }
  int focus = 0;
  int key = 0;
  for (;;) {
    int result = 0;
    if (form_take_key(f, key, &focus, &result)) return result;
    key = form_next_key(&f->places[focus]);
  }
}
