// A form: fields edited with the field editor, options that Enter changes
// and buttons, one of them holding the focus at a time.  Tab and Shift-Tab
// move the focus forward and back over the places in their order, wrapping
// at either end; the form starts on its first place.  Esc leaves the form
// (in a field the editor takes it first: an Esc after changes only undoes
// them).  Enter on an option or a button and F1 in a field are the
// caller's to decide, through callbacks; every other key beeps, Up and Down
// too unless the form hands them back.
#pragma once

// What a place of a form is.
enum form_place_kind : int {
  form_field = 0,   // edited in place with edit_field; Enter there moves on as Tab
  form_option = 1,  // Enter asks the caller to change it
  form_button = 2,  // Enter asks the caller whether to leave with the button's result
};

// One place: the cells the highlight bar (or the field) takes.
struct form_place {
  int kind;  // a form_place_kind
  int row;
  int column;
  int width;
  char* buffer;  // form_field: its text, field_buffer_size bytes; nullptr otherwise
  int result;    // form_button: what form_run gives when the button is taken
};

// The answer of a button callback.
enum form_answer : int {
  form_leave = 0,  // leave the form with the button's result
  form_stay = 1,   // keep the focus on the button (the callback has said why)
};

// Callbacks get the form's context and the index of the focused place.
// Enter on a button: form_leave or form_stay; it may act first (store the
// choices, open a viewer).
using form_button_callback = int (*)(void* context, int place);
// Enter on an option: change it and show the new value.
using form_option_callback = void (*)(void* context, int place);
// F1 in a field: 1 when taken (the field is edited again next, so a text
// put into its buffer shows), 0 when F1 means nothing there (a beep).
using form_f1_callback = int (*)(void* context, int place);

struct form {
  const form_place* places;
  int place_count;                 // 1 or more
  int esc_result;                  // what form_run gives on Esc
  int up_down_leave;               // 1: Up and Down leave the form and are given back; 0: they beep
  form_button_callback on_button;  // nullptr: every button leaves at once
  form_option_callback on_option;  // required when the form has an option
  form_f1_callback on_f1;          // nullptr: F1 beeps in every field
  void* context;
};

// Run the form over what the caller has drawn: the bar (in a field, the
// field editor) on the focused place, keys read until the form is left.
// Gives esc_result, a button's result, or key_up / key_down.
int form_run(const form* f);
