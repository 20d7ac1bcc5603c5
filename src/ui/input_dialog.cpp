#include "ui/input_dialog.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "ui/console.h"
#include "ui/file_picker.h"
#include "ui/form.h"
#include "ui/message_box.h"
#include "ui/window.h"

// Places of the input dialog's form.
enum input_place : int { input_field = 0, input_enter = 1, input_cancel = 2 };

// What the input dialog's callbacks look at.
struct input_dialog_state {
  char* buffer;
  const file_picker_filter* f1_picker;
};

static int input_dialog_button(void* context, int place) {
  const input_dialog_state* state = static_cast<const input_dialog_state*>(context);
  if (place == input_enter && state->buffer[0] == '\0') {
    show_error(message_parameter_error);
    return form_stay;
  }
  return form_leave;
}

// F1 in the field offers the file picker the caller chose, if any.
static int input_dialog_f1(void* context, int place) {
  (void)place;
  const input_dialog_state* state = static_cast<const input_dialog_state*>(context);
  if (state->f1_picker == nullptr) return 0;
  pick_file(state->buffer, *state->f1_picker);
  return 1;
}

int input_dialog(char* buffer, int label_message, int title_message, const file_picker_filter* f1_picker) {
  assert(buffer != nullptr);
  screen.bar_width = 0;  // no earlier bar to take back

  // Box interior rows 11 to 13, columns 19 to 60 on 25 x 80; frame rows 10
  // and 14, columns 18 and 61.
  const int top = (screen.screen_rows - 3) / 2;
  const int left = (screen.screen_columns - 42) / 2;
  draw_box(top, left, 42, 3, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, title_message);
  const int enter_column = left + 6;
  const int cancel_column = left + 24;
  put_message(top + 2, enter_column, message_enter_button);
  put_message(top + 2, cancel_column, message_cancel_button);
  if (f1_picker != nullptr) put_message(top + 3, left + 21, message_f1_help);

  message_text label = fetch_message(label_message);
  put_text(top, left + 1, label.text);
  const int label_length = static_cast<int>(std::strlen(label.text));
  assert(label_length < 40);

  // Enter in the field comes back from the editor as Tab and so moves on to
  // the Enter button.
  const form_place places[] = {
      {form_field, top, left + 1 + label_length, 40 - label_length, buffer, 0},
      {form_button, top + 2, enter_column, 12, nullptr, 0},
      {form_button, top + 2, cancel_column, 12, nullptr, -1},
  };
  input_dialog_state state = {buffer, f1_picker};
  const form dialog = {places, 3, -1, 0, input_dialog_button, nullptr, input_dialog_f1, &state};
  return form_run(&dialog);
}
