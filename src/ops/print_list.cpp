#include "ops/print_list.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "ops/typed_file_name.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "ui/console.h"
#include "ui/form.h"
#include "ui/input_dialog.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/text_line.h"
#include "ui/window.h"

// The dialog: 36 x 5 interior cells, centred.
static const int dialog_width = 36;
static const int dialog_height = 5;
// Fields and buttons are 12 cells wide; the fields start 20 columns after
// the labels.
static const int item_width = 12;
static const int field_offset = 20;

// A list line holds at most 79 bytes of text (the longest is 61).
static const int line_size = 80;
static const int rule_length = 61;

// Bytes a file line can take: the compressed text (never longer than the
// text) and CR LF.
static const int file_line_size = line_size + 2;

int output_list_line(int fd, const char* text, int16_t output) {
  assert(text != nullptr);
  char line[line_size];
  std::strncpy(line, text, line_size - 1);
  line[line_size - 1] = '\0';
  trim_trailing_spaces(line);
  if (output == print_output_printer) {
    // The printer gets the line with its blanks; print_line adds CR LF.
    while (print_line(line) != 0) {
      if (ask_yes_no(message_printer_not_ready) != 1) return -1;   // no, or never asked
    }
    return 0;
  }
  assert(fd >= 0);
  char bytes[file_line_size];
  compress_tabs(line, bytes);
  size_t length = std::strlen(bytes);
  bytes[length++] = '\r';
  bytes[length++] = '\n';
  if (file_io.write(fd, bytes, static_cast<long>(length)) != static_cast<long>(length)) {
    show_error(message_disk_error);
    file_io.close(fd);
    return -1;
  }
  return 0;
}

// The choices of the options dialog while it runs, and where it shows them.
struct print_options {
  int16_t output;
  int16_t sort;
  int16_t* output_kept;  // the caller's choice, set when confirmed
  int row;
  int column;
};

// Places of the options form.
enum print_place : int { print_output_field = 0, print_sort_field = 1, print_enter = 2, print_cancel = 3 };

// Enter on a field toggles it.
static void print_options_toggle(void* context, int place) {
  print_options* options = static_cast<print_options*>(context);
  if (place == print_output_field) {
    options->output = options->output != print_output_printer ? print_output_printer : print_output_disk;
    int shown = options->output == print_output_printer ? message_printer : message_disk;
    put_padded(fetch_message(shown).text, options->row, options->column + field_offset, item_width);
  } else {
    options->sort = options->sort == 0 ? 1 : 0;
    put_padded(fetch_message(options->sort != 0 ? message_descending : message_ascending).text, options->row + 1,
               options->column + field_offset, item_width);
  }
}

static int print_options_button(void* context, int place) {
  const print_options* options = static_cast<const print_options*>(context);
  if (place == print_enter) {
    *options->output_kept = options->output;
    memo.sort_descending = options->sort;
  }
  return form_leave;
}

int print_options_dialog(int16_t* output, int row, int column) {
  assert(output != nullptr);
  print_options options = {*output, memo.sort_descending, output, row, column};
  const form_place places[] = {
      {form_option, row, column + field_offset, item_width, nullptr, 0},
      {form_option, row + 1, column + field_offset, item_width, nullptr, 0},
      {form_button, row + 3, column + 2, item_width, nullptr, 0},
      {form_button, row + 3, column + 18, item_width, nullptr, 1},
  };
  const form dialog = {places, 4, 1, 0, print_options_button, print_options_toggle, nullptr, &options};
  return form_run(&dialog);
}

// Ask for the output file's name until one is given that may be written:
// a name that exists as a file is written only after question
// message_file_existing.  The list is written to a new file beside it
// (*file) that takes the name once it is whole.  Gives that file's
// handle, or -1 when the user left the dialog or the file cannot be made
// (error box message_cannot_open; a directory is refused).
static int print_open_list_file(file_replacement* file) {
  saved_screen_restore(screen.main_screen_save, 0);
  char name[field_buffer_size];
  name[0] = '\0';
  for (;;) {
    if (input_dialog(name, message_file_name_label, message_output_title, nullptr) != 0) return -1;
    typed_file_name_expand_here(name, sizeof name);
    // Whatever has the name is replaced, never opened: only after the
    // question (a directory is refused below, as it cannot be replaced).
    const int kind = file_io.kind(name);
    if (kind == file_kind_missing || kind == file_kind_directory) break;
    // The box shortens a long name in its buffer: ask with a copy, so that
    // the file written is the one named.
    char shown[field_buffer_size];
    std::memcpy(shown, name, sizeof shown);
    if (show_name_box(message_file_existing, shown, 1) == 1) break;
  }
  // The open memo file (or another copy's) is never emptied for a list.
  if (memo_file_is_protected(name)) {
    show_error(message_cannot_open);
    return -1;
  }
  if (file_replace_begin(file, name, false) != file_replace_ok) {
    show_error(message_cannot_open);
    return -1;
  }
  return file->fd;
}

// The heading, the rule and the record lines through output_list_line:
// 0, or -1 when the run ended early.
static int print_list_lines(int fd, int16_t output) {
  if (output_list_line(fd, fetch_message(message_list_heading).text, output) != 0) return -1;
  char rule[rule_length + 1];
  std::memset(rule, '=', rule_length);
  rule[rule_length] = '\0';
  if (output_list_line(fd, rule, output) != 0) return -1;
  int32_t count = memo_record_count();
  if (count < 1) {
    if (output_list_line(fd, fetch_message(message_no_record).text, output) != 0) return -1;
  }
  for (int32_t p = 0; p < count; ++p) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(p, image) != 0) continue;   // left out without a message
    image[memo_image_end] = 0;
    if (output_list_line(fd, reinterpret_cast<const char*>(image + memo_image_name), output) != 0) return -1;
  }
  return 0;
}

void print_names_and_remarks() {
  assert(memo.fd != -1);
  saved_screen_restore(screen.main_screen_save, 0);
  const int top = (screen.screen_rows - dialog_height) / 2;
  const int left = (screen.screen_columns - dialog_width) / 2;
  draw_box(top, left, dialog_width, dialog_height, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, message_menu_print);
  put_message(top + 1, left + 2, message_output_to);
  put_message(top + 1, left + 22, message_printer);
  put_message(top + 2, left + 2, message_sort_mode);
  put_message(top + 2, left + 22, memo.sort_descending == 0 ? message_ascending : message_descending);
  put_message(top + 4, left + 4, message_enter_button);
  put_message(top + 4, left + 20, message_cancel_button);

  int16_t output = print_output_printer;
  if (print_options_dialog(&output, top + 1, left + 2) != 0) return;
  if (memo.directory_sort_order != memo.sort_descending) memo_report(memo_load_directory());

  if (output == print_output_disk) {
    file_replacement file;
    const int fd = print_open_list_file(&file);
    if (fd < 0) return;
    if (print_list_lines(fd, output) != 0) {
      // The failed write has been told and closed the file: it goes.
      file.fd = -1;
      file_replace_abandon(&file);
      return;
    }
    static const uint8_t end_of_file = 0x1A;
    std::vector<file_replacement> files;
    if (file_io.write(fd, &end_of_file, 1) != 1) {
      show_error(message_disk_error);
      file_replace_abandon(&file);
      return;
    }
    file_replace_finish(&file);
    files.push_back(file);
    if (file_replace_commit(&files) != 0) show_error(message_disk_error);
    return;
  }
  // The printer: one run.  The spooler takes the lines as one job when they
  // are all there; when it refuses it, question message_printer_not_ready as for a line: yes hands
  // it the same job again, no gives the job up.  A run left early sends the
  // spooler nothing.
  print_run_begin();
  if (print_list_lines(-1, output) == 0) {
    while (print_run_finish() != 0) {
      if (ask_yes_no(message_printer_not_ready) != 1) break;
    }
  }
  print_run_end();
}
