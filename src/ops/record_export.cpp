#include "ops/record_export.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "ops/file_listing.h"
#include "ops/typed_file_name.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "ui/console.h"
#include "ui/form.h"
#include "ui/input_dialog.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

static const uint8_t dos_end_of_file = 0x1A;

// ---------------------------------------------------------------------------
// Writing one record.

// The text goes out through a buffer, written when full and at the end.
// Where each content block's lines begin in it is kept, so that a write
// that fails or comes back short loses what the line-by-line writing
// would have lost: the line it stopped in and the rest of that block.
static const size_t export_buffer_size = 256 * 1024;
static const int export_segments_most = 1024;
// Written pieces of at least this many bytes are handed to the writeback.
static const long writeback_bytes = 128 * 1024;

struct export_context {
  int fd;
  const record_export_style* style;
  bool skip_block;   // a write failed: the rest of this block is not written
  bool write_failed;
  bool refused;
  std::string bytes;
  char* out;         // the buffer, or null: each line written on its own
  size_t used;
  int64_t written;   // bytes of the buffer written out so far (for the writeback hint)
  int segments;                          // blocks whose lines begin in the buffer
  size_t segment_start[export_segments_most];
};

// Write out[0..used).  A write that stops at byte w lost the line that
// holds w and the rest of its block (told once); writing goes on with the
// next block's lines.  When the block being filled is the one hit, its
// further lines are dropped as they come.
static void export_flush(export_context* c) {
  size_t from = 0;
  while (from < c->used) {
    const long wanted = static_cast<long>(c->used - from);
    const long put = file_io.write(c->fd, c->out + from, wanted);
    if (put == wanted) {
      // A large piece goes on to the disk while the next is made, so that
      // the sync at the end has little left to wait for.
      if (wanted >= writeback_bytes) file_io.start_writeback(c->fd, c->written, wanted);
      c->written += wanted;
      break;
    }
    if (put > 0) c->written += put;
    c->style->report(message_disk_error);
    c->write_failed = true;
    const size_t stopped = from + static_cast<size_t>(put > 0 ? put : 0);
    size_t next = c->used;
    int k = 0;
    while (k < c->segments && c->segment_start[k] <= stopped) ++k;
    if (k < c->segments) {
      next = c->segment_start[k];
    } else {
      c->skip_block = true;   // the block being filled
    }
    from = next;
  }
  c->used = 0;
  c->segments = 0;
}

static int export_line(const uint8_t* line, int length, int first_in_block, void* context) {
  export_context* c = static_cast<export_context*>(context);
  if (first_in_block != 0) {
    c->skip_block = false;
    // A remark line: the first line of a block, beginning with '#'.
    if (c->style->option == export_delete_remark && line[0] == '#') return memo_read_go_on;
  }
  if (c->skip_block) return memo_read_go_on;
  assert(length >= 0 && length <= memo_line_room);
  if (c->style->convert == nullptr && c->out != nullptr) {
    // The stored bytes as they are, straight into the buffer.
    const size_t end_length = std::strlen(c->style->line_end);
    const size_t wanted = static_cast<size_t>(length) + end_length;
    if (c->used + wanted > export_buffer_size || (first_in_block != 0 && c->segments == export_segments_most)) {
      export_flush(c);
      // A failure in the blocks before this line's block does not touch it.
      if (first_in_block != 0) c->skip_block = false;
      if (c->skip_block) return memo_read_go_on;
    }
    if (first_in_block != 0) c->segment_start[c->segments++] = c->used;
    std::memcpy(c->out + c->used, line, static_cast<size_t>(length));
    std::memcpy(c->out + c->used + length, c->style->line_end, end_length);
    c->used += wanted;
    return memo_read_go_on;
  }
  c->bytes.clear();
  if (c->style->convert == nullptr) {
    c->bytes.append(reinterpret_cast<const char*>(line), static_cast<size_t>(length));
  } else if (!c->style->convert(line, length, &c->bytes, c->style->context)) {
    c->refused = true;
    return memo_read_stop;
  }
  c->bytes += c->style->line_end;
  if (c->out == nullptr) {
    const long wanted = static_cast<long>(c->bytes.size());
    if (file_io.write(c->fd, c->bytes.data(), wanted) != wanted) {
      c->style->report(message_disk_error);
      c->skip_block = true;
      c->write_failed = true;
    }
    return memo_read_go_on;
  }
  if (c->used + c->bytes.size() > export_buffer_size || (first_in_block != 0 && c->segments == export_segments_most)) {
    export_flush(c);
    // A failure in the blocks before this line's block does not touch it.
    if (first_in_block != 0) c->skip_block = false;
    if (c->skip_block) return memo_read_go_on;
  }
  if (c->bytes.size() > export_buffer_size) {
    // Longer than the buffer (a conversion can make it so): on its own.
    if (first_in_block != 0) c->segment_start[c->segments++] = 0;
    const long wanted = static_cast<long>(c->bytes.size());
    if (file_io.write(c->fd, c->bytes.data(), wanted) != wanted) {
      c->style->report(message_disk_error);
      c->skip_block = true;
      c->write_failed = true;
    }
    c->segments = 0;
    return memo_read_go_on;
  }
  if (first_in_block != 0) c->segment_start[c->segments++] = c->used;
  std::memcpy(c->out + c->used, c->bytes.data(), c->bytes.size());
  c->used += c->bytes.size();
  return memo_read_go_on;
}

int record_export_write_lines(int fd, int32_t first_block, const record_export_style* style) {
  assert(style != nullptr && style->line_end != nullptr && style->report != nullptr);
  export_context context;
  context.fd = fd;
  context.style = style;
  context.skip_block = false;
  context.write_failed = false;
  context.refused = false;
  context.out = static_cast<char*>(allocator.allocate(export_buffer_size));
  context.used = 0;
  context.written = 0;
  context.segments = 0;
  const memo_result read = memo_read_lines(first_block, export_line, &context);
  memo_report(read);
  if (context.out != nullptr) {
    export_flush(&context);
    allocator.release(context.out);
  }
  if (context.refused) return -2;
  if (context.write_failed) return -1;
  return memo_ok(read) ? 0 : -3;
}

static void export_show_error(int message) { show_error(message); }

int export_record(const char* file_name, int32_t first_block, int16_t option) {
  assert(file_name != nullptr && memo.fd != -1);
  char expanded[4096];
  file_name = typed_file_name_expand(file_name, expanded, sizeof expanded);
  int kind = file_io.kind(file_name);
  if (kind == file_kind_directory || kind == file_kind_other) {
    // Never opened for writing: it would not take the text, or would block.
    show_error(message_cannot_open);
    return -1;
  }
  if (kind == file_kind_regular && memo_file_is_protected(file_name)) {
    show_error(message_cannot_open);
    return -1;
  }
  if (kind == file_kind_regular) {
    // The box may shorten a long name in its buffer: ask with a copy.
    char shown[field_buffer_size];
    std::strncpy(shown, file_name, sizeof shown - 1);
    shown[sizeof shown - 1] = '\0';
    if (show_name_box(message_file_existing, shown, 1) != 1) return -1;
  }
  // Written beside the name and put in its place once whole: the old file
  // stays as it was until then, and a failed write leaves nothing.
  file_replacement file;
  if (file_replace_begin(&file, file_name, false) != file_replace_ok) {
    // Said aloud, so that nobody takes the record for saved.
    show_error(message_cannot_open);
    return -1;
  }
  const record_export_style style = {option, "\r\n", nullptr, nullptr, export_show_error};
  // A block that cannot be read has shown error box message_disk_error; the
  // file keeps the lines before it and still gets its end byte.
  const int written = record_export_write_lines(file.fd, first_block, &style);
  bool failed = written == -1;
  if (!failed && file_io.write(file.fd, &dos_end_of_file, 1) != 1) failed = true;
  if (failed) {
    // Told already when a line could not be written; the end byte not.
    if (written != -1) show_error(message_disk_error);
    file_replace_abandon(&file);
    return 0;
  }
  std::vector<file_replacement> files;
  if (file_replace_finish(&file) == 0) files.push_back(file);
  else failed = true;
  if (file_replace_commit(&files) != 0) failed = true;
  if (failed) show_error(message_disk_error);
  return 0;
}

// ---------------------------------------------------------------------------
// The form.

// The form: 48 x 11 interior cells, centred.  Fields of 35 cells from the
// label column + 10; the buttons on the last row.
static const int export_form_width = 48;
static const int export_form_height = 11;
static const int export_field_width = 35;
static const int export_button_width = 12;

// Places of the form.
enum export_place : int { export_file_name = 0, export_option = 1, export_enter = 2, export_cancel = 3 };

static const char* option_text(int16_t option, message_text* text) {
  *text = fetch_message(option != 0 ? message_preserve_remark : message_delete_remark);
  return text->text;
}

// What the form's callbacks change and where they show it.
struct export_form_state {
  const char* file_name;
  int16_t* option;
  int top;
  int column;
};

// Enter on the option field toggles it.
static void export_form_toggle(void* context, int place) {
  (void)place;
  export_form_state* state = static_cast<export_form_state*>(context);
  *state->option = *state->option != 0 ? export_delete_remark : export_preserve_remark;
  message_text text;
  put_padded(option_text(*state->option, &text), state->top + 8, state->column + 10, export_field_width);
}

static int export_form_button(void* context, int place) {
  const export_form_state* state = static_cast<const export_form_state*>(context);
  if (place == export_enter && state->file_name[0] == '\0') {
    show_error(message_parameter_error);
    return form_stay;
  }
  return form_leave;
}

int record_export_form(char* file_name, const uint8_t* entry, int top, int column, int16_t* option) {
  assert(file_name != nullptr && entry != nullptr && option != nullptr);
  char name[memo_name_size + 1];
  char remark[memo_remark_size + 1];
  memo_image_texts(entry, name, remark);
  message_text text;
  put_padded(name, top + 2, column + 10, export_field_width);
  put_padded(remark, top + 4, column + 10, export_field_width);
  put_padded(file_name, top + 6, column + 10, export_field_width);
  put_padded(option_text(*option, &text), top + 8, column + 10, export_field_width);

  // Enter in the file-name field comes back as Tab and moves the focus on.
  const form_place places[] = {
      {form_field, top + 6, column + 10, export_field_width, file_name, 0},
      {form_option, top + 8, column + 10, export_field_width, nullptr, 0},
      {form_button, top + 10, column + 6, export_button_width, nullptr, export_form_transfer},
      {form_button, top + 10, column + 26, export_button_width, nullptr, export_form_leave},
  };
  export_form_state state = {file_name, option, top, column};
  const form record_form = {places, 4, export_form_leave, 1, export_form_button, export_form_toggle, nullptr, &state};
  return form_run(&record_form);
}

void transfer_records_to_files() {
  assert(memo.fd != -1);
  saved_screen_restore(screen.main_screen_save, 0);
  int32_t n = memo_record_count();
  if (n < 1) {
    show_error(message_no_record);
    return;
  }
  int top = (screen.screen_rows - export_form_height) / 2;
  int left = (screen.screen_columns - export_form_width) / 2;
  draw_box(top, left, export_form_width, export_form_height, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, message_menu_export);
  put_message(top, left + 2, message_memo_file_label);
  put_message(top + 2, left + 2, message_record_label);
  put_message(top + 4, left + 2, message_remark_label);
  put_message(top + 6, left + 2, message_file_name_label);
  put_message(top + 8, left + 2, message_set_param);
  put_message(top + 8, left + 12, message_preserve_remark);
  put_message(top + 10, left + 8, message_enter_button);
  put_message(top + 10, left + 28, message_cancel_button);
  put_message(top + export_form_height, left + 17, message_picker_help);
  put_padded(memo.path != nullptr ? memo.path : "", top, left + 12, export_field_width);

  // The option lasts for the run; the file name is emptied for every record
  // shown.
  int16_t option = export_delete_remark;
  int32_t p = 0;
  while (p < n) {
    char file_name[field_buffer_size];
    std::memset(file_name, 0, sizeof file_name);
    uint8_t entry[memo_image_size];
    if (memo_directory_image(p, entry) != 0) {
      // The list store cannot give the record back: end the run rather than
      // show stale text or ask again without end.
      show_error(message_no_list_memory);
      return;
    }
    int r = record_export_form(file_name, entry, top, left + 2, &option);
    if (r == export_form_leave) return;
    if (r == key_up) {
      if (p > 0) {
        --p;
      } else {
        beep();
      }
      continue;
    }
    if (r == key_down) {
      if (p < n - 1) {
        ++p;
      } else {
        beep();
      }
      continue;
    }
    saved_screen_guard saved(save_screen());
    if (saved.handle == -1) show_screen_failure();
    char name[memo_name_size + 1];
    memo_image_texts(entry, name, nullptr);
    show_transfer_notice(name);
    int s = export_record(file_name, memo_get_i32(entry + memo_image_first_block), option);
    // Nothing written (overwrite declined, file not created): the same
    // record again, with an empty name.
    if (s != -1) ++p;
  }
}

// ---------------------------------------------------------------------------
// The batch.
//
// Batch file lines name a record and a DOS file:
//   [blanks] ['#']record-name blanks dos-file-name [blanks anything] LF
// - blanks are spaces and TABs (a TAB counts as a blank, as it would once
//   expanded to spaces); runs of them separate fields; leading ones are
//   skipped;
// - a LF ends the line, whether or not a CR comes before it; CR bytes are
//   never part of a field (they are dropped wherever they stand);
// - a '#' as the first character of the name selects Preserve Remark for
//   the line; only the first 16 characters of the name count (blank-padded
//   to 16 for the look-up, letters compared without regard to case);
// - at most 99 characters of the file name count; further fields are
//   ignored;
// - a line with fewer than two fields (also an empty or blank line) shows
//   "File Type Error !" and is skipped; a last line without LF counts when
//   it holds a character that is not a blank;
// - a 0x1A byte ends the scan of the 256-byte piece it stands in, and the
//   scan goes on with the next piece.
// A NUL byte cannot stand in a name and counts as a blank.

static const int batch_piece_size = 256;

void record_export_line_reset(record_export_line* line) {
  assert(line != nullptr);
  std::memset(line, 0, sizeof *line);
}

static void record_export_line_end(record_export_line* line, record_export_line_done done, void* context) {
  line->file_name[line->count] = '\0';
  done(line, line->field < 2 ? 0 : 1, context);
  record_export_line_reset(line);
}

void record_export_scan_piece(record_export_line* line, const uint8_t* piece, long length,
                              record_export_line_done done, void* context) {
  assert(line != nullptr && (piece != nullptr || length == 0) && done != nullptr);
  for (long i = 0; i < length; ++i) {
    uint8_t c = piece[i];
    if (c == 0x1A) return;
    if (c == '\r') continue;
    if (c == '\n') {
      record_export_line_end(line, done, context);
      continue;
    }
    if (c == ' ' || c == '\t' || c == 0) {
      if (line->in_field) {
        line->in_field = false;
        ++line->field;
      }
      continue;
    }
    line->in_field = true;
    line->has_text = true;
    if (line->field == 0) {
      if (line->count < memo_name_size) {
        if (line->count == 0 && c == '#') {
          line->preserve = export_preserve_remark;
        } else {
          line->name[line->count++] = c;
        }
      }
      continue;
    }
    if (line->field == 1) {
      // The first character of the file name: the name is complete.
      for (int k = line->count; k < memo_name_size; ++k) line->name[k] = ' ';
      line->name[memo_name_size] = 0;
      line->field = 2;
      line->count = 0;
    }
    if (line->field == 2 && line->count < record_export_file_name_max) {
      line->file_name[line->count++] = static_cast<char>(c);
    }
  }
}

void record_export_scan_end(record_export_line* line, record_export_line_done done, void* context) {
  assert(line != nullptr && done != nullptr);
  if (line->has_text) record_export_line_end(line, done, context);
}

// Write the record named by a complete line to its file.
static void batch_transfer(const record_export_line* line) {
  const memo_result found = memo_find_record(line->name);
  memo_report(found);
  if (found.value > 0) {
    memo_entry entry;
    if (!memo_report(memo_read_entry(found.value, &entry))) return;
    show_transfer_notice(reinterpret_cast<const char*>(line->name));
    // A declined overwrite or a file not created simply skips the line.
    export_record(line->file_name, entry.first_block, line->preserve);
    return;
  }
  char name[memo_name_size + 1];
  std::memcpy(name, line->name, sizeof name);
  show_name_box(message_record_not_found, name, 0);
}

static void batch_line_done(const record_export_line* line, int complete, void* context) {
  (void)context;
  if (complete) {
    batch_transfer(line);
  } else {
    show_error(message_file_type_error);
  }
}

void transfer_records_to_files_batch() {
  assert(memo.fd != -1);
  saved_screen_restore(screen.main_screen_save, 0);
  char batch_name[field_buffer_size];
  std::memset(batch_name, 0, sizeof batch_name);
  for (;;) {
    const file_picker_filter batch_files = file_listing_filter(file_listing_not_memo);
    if (input_dialog(batch_name, message_batch_file_label, message_menu_export_batch, &batch_files) != 0) return;
    typed_file_name_expand_here(batch_name, sizeof batch_name);
    if (file_io.kind(batch_name) != file_kind_missing) break;
    // The box may shorten the name in its buffer; the dialog keeps it whole.
    char shown[field_buffer_size];
    std::memcpy(shown, batch_name, sizeof shown);
    show_name_box(message_file_not_found, shown, 0);
  }
  int fd = file_io.open(batch_name, file_read_only);
  if (fd < 0) {
    // A directory, FIFO or device, or a file that may not be read.
    show_error(message_cannot_open);
    return;
  }
  int16_t saved = save_screen();   // the transfer notices go over this screen
  if (saved == -1) show_screen_failure();

  record_export_line line;
  record_export_line_reset(&line);
  uint8_t piece[batch_piece_size];
  bool read_failed = false;
  for (;;) {
    long got = file_io.read(fd, piece, batch_piece_size);
    if (got < 0) {
      show_error(message_disk_error);
      read_failed = true;
      break;
    }
    if (got == 0) break;
    record_export_scan_piece(&line, piece, got, batch_line_done, nullptr);
  }
  // A last line without LF; not after a failed read, which may have cut it.
  if (!read_failed) record_export_scan_end(&line, batch_line_done, nullptr);

  if (saved != -1) saved_screen_restore(saved, 1);
  file_io.close(fd);
}
