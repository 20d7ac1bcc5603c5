// The one-field input dialog with its Enter and Cancel buttons, a form
// over the field editor.
#pragma once

#include "ui/file_picker.h"

// The framed dialog with one labelled field, the Enter and the Cancel
// button; F1 in the field offers the file picker with `f1_picker`'s
// files, or only beeps when it is null.  buffer holds 101 bytes and is
// preloaded by the caller.  0 when confirmed with a non-empty text
// (trailing spaces cut), -1 when cancelled.
int input_dialog(char* buffer, int label_message, int title_message, const file_picker_filter* f1_picker);
