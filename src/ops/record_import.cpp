#include "ops/record_import.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "ops/dos_line_splitter.h"
#include "ops/file_listing.h"
#include "ops/progress_pace.h"
#include "ops/typed_file_name.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "platform/system_clock.h"
#include "ui/console.h"
#include "ui/file_picker.h"
#include "ui/form.h"
#include "ui/input_dialog.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/text_line.h"
#include "ui/window.h"

static constexpr int field_width = 35;
static constexpr int read_piece = memo_block_size;  // the DOS file is read through the block buffer
static constexpr long feed_chunk = 32 * read_piece;  // bytes of one read cut into pieces
static constexpr int batch_piece = 256;
// is_listable_file with a mode that is neither file_listing_mode: the
// rules on the name alone, without the tag test.
static constexpr int file_listing_name_only = 2;

static constexpr uint8_t byte_cr = 0x0D;
static constexpr uint8_t byte_lf = 0x0A;
static constexpr uint8_t byte_eof = 0x1A;   // the batch file's scan stops at it

// Show `name` with a message in a name box, on a copy: the box shortens a
// long name in place, and the caller's text must stay as typed.
static int record_import_name_box(int message, const char* name, int ask) {
  char copy[field_buffer_size + 4];
  const size_t length = strnlen(name, field_buffer_size - 1);
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return show_name_box(message, copy, ask);
}

// Pad `text` in place with blanks to `width` bytes and end it there
// (longer text is cut).
static void record_import_pad(char* text, int width) {
  int length = static_cast<int>(strnlen(text, static_cast<size_t>(width)));
  for (int i = length; i < width; ++i) text[i] = ' ';
  text[width] = '\0';
}

int prepare_record_entry(const char* record_name, int32_t* position) {
  assert(record_name != nullptr && position != nullptr);
  assert(std::strlen(record_name) == static_cast<size_t>(memo_name_size));
  const memo_result found = memo_find_record(reinterpret_cast<const uint8_t*>(record_name));
  if (!memo_report(found)) return -1;
  if (found.value > 0) {
    // Not asked (the screen could not be saved) counts as No.
    if (record_import_name_box(message_record_existing, record_name, 1) != 1) return 2;
    *position = found.value;
    return 0;
  }
  *position = 0;  // a new record: memo_save_record takes the first free entry
  return 0;
}

static void record_import_show_error(int message) { show_error(message); }

// The lines of the open DOS file straight into the record's content, by
// the rules of ops/dos_line_splitter.h, in pieces of 2048 bytes.  A line
// longer than 2037 bytes shows error box 16 and ends the reading; the lines
// before stay.  A read error shows 34 and counts as the end of the file.
// The first piece is read before anything else (its start tells a memo
// file); the rest as the content is written.
struct import_feed {
  int fd;
  uint8_t first[read_piece];
  long first_got;   // bytes of the first piece, or -1 when its read failed
};

// The pace of the batch's notice while a batch runs, else null: a long
// file's import shows a waiting notice as soon as its time has come.
static progress_pace* record_import_pace = nullptr;

static void record_import_feed_lines(memo_content_writer* writer, void* context) {
  import_feed* feed = static_cast<import_feed*>(context);
  dos_line_splitter splitter;
  dos_line_splitter_start_writer(&splitter, writer, record_import_show_error);
  const uint8_t* piece = feed->first;
  long got = feed->first_got;
  uint8_t next[read_piece];
  // The lines are scanned in pieces of read_piece bytes, cut from reads of
  // many at once: the same bytes in the same pieces as reads of a piece
  // each, since a read of a regular file comes back short only at its end.
  // Only when the room for them cannot be had is the file read a piece at
  // a time.
  uint8_t* chunk = static_cast<uint8_t*>(allocator.allocate(feed_chunk));
  long chunk_got = 0;
  long chunk_used = 0;
  bool stopped = false;
  for (;;) {
    if (got < 0) {
      show_error(message_disk_error);
      break;
    }
    if (got == 0) break;
    if (dos_line_splitter_piece(&splitter, piece, got) != 0) {
      stopped = true;
      break;
    }
    if (chunk == nullptr) {
      got = file_io.read(feed->fd, next, read_piece);
      piece = next;
      continue;
    }
    if (chunk_used == chunk_got) {
      if (record_import_pace != nullptr && progress_pace_due(record_import_pace)) show_screen_now();
      chunk_got = file_io.read(feed->fd, chunk, feed_chunk);
      chunk_used = 0;
      if (chunk_got <= 0) {
        got = chunk_got;
        continue;
      }
    }
    piece = chunk + chunk_used;
    got = chunk_got - chunk_used < read_piece ? chunk_got - chunk_used : read_piece;
    chunk_used += got;
  }
  allocator.release(chunk);
  if (!stopped) dos_line_splitter_end(&splitter);
}

// read_file_into_record; flags for memo_save_record_fed.
static int record_import_one(const char* file_name, const char* record_name, const char* remark, int flags) {
  assert(file_name != nullptr && record_name != nullptr && remark != nullptr);
  char expanded[4096];
  file_name = typed_file_name_expand(file_name, expanded, sizeof expanded);
  assert(memo.fd != -1 && memo.block_buffer != nullptr);
  // The open refuses a directory, FIFO or device without opening it, so a
  // regular file is opened at once; what the name is (for the message) is
  // asked only when that fails.  The messages are those of the checks in
  // this order: no regular file, a type refused by its name, an open that
  // fails.
  const int fd = file_io.open(file_name, file_read_only);
  if (fd < 0) {
    if (file_io.kind(file_name) != file_kind_regular) {
      record_import_name_box(message_file_not_found, file_name, 0);
      return 2;
    }
    if (is_listable_file(file_name, file_listing_name_only) != 0) {
      record_import_name_box(message_file_type_error, file_name, 0);
      return 2;
    }
    show_error(message_cannot_open);
    return -1;
  }
  // The type by its name first; a memo file is told by its tag, read
  // through the one descriptor the file is opened with.
  if (is_listable_file(file_name, file_listing_name_only) != 0) {
    file_io.close(fd);
    record_import_name_box(message_file_type_error, file_name, 0);
    return 2;
  }
  import_feed feed;
  feed.fd = fd;
  feed.first_got = file_io.read(fd, feed.first, read_piece);
  if (feed.first_got >= static_cast<long>(sizeof memo_tag) && std::memcmp(feed.first, memo_tag, sizeof memo_tag) == 0) {
    file_io.close(fd);
    record_import_name_box(message_file_type_error, file_name, 0);
    return 2;
  }
  int result = 0;
  int32_t position = 0;
  const int prepared = prepare_record_entry(record_name, &position);
  if (prepared != 0) {
    result = prepared;
    memo_report(memo_load_directory());
  } else {
    uint8_t name[memo_name_size + 1];
    uint8_t mark[memo_remark_size + 1];
    memo_pad_field(record_name, name, memo_name_size);
    memo_pad_field(remark, mark, memo_remark_size);
    // Writes the content as the file is read, the header and the entry,
    // frees a replaced record's old chain only after that, and brings the
    // directory up to date.
    result = memo_report(memo_save_record_fed(name, mark, position, record_import_feed_lines, &feed, flags)) ? 0 : -1;
  }
  file_io.close(fd);
  return result;
}

int read_file_into_record(const char* file_name, const char* record_name, const char* remark) {
  return record_import_one(file_name, record_name, remark, 0);
}

// Places of the form.
enum import_place : int { import_file = 0, import_record = 1, import_remark = 2, import_enter = 3, import_cancel = 4 };

// The texts of the form, for its callbacks.
struct import_form_state {
  char* file_name;
  char* record_name;
  char* remark;
};

static int import_form_button(void* context, int place) {
  const import_form_state* state = static_cast<const import_form_state*>(context);
  if (place != import_enter) return form_leave;
  if (state->file_name[0] == '\0' || state->record_name[0] == '\0') {
    show_error(message_parameter_error);
    return form_stay;
  }
  record_import_pad(state->record_name, memo_name_size);
  record_import_pad(state->remark, memo_remark_size);
  return form_leave;
}

// F1 in the file-name field offers the file picker.
static int import_form_f1(void* context, int place) {
  if (place != import_file) return 0;
  pick_file(static_cast<import_form_state*>(context)->file_name, file_listing_filter(file_listing_not_memo));  // the field, edited next, shows the name chosen
  return 1;
}

int record_import_form(char* file_name, char* record_name, char* remark, int top, int column) {
  assert(file_name != nullptr && record_name != nullptr && remark != nullptr);
  const int field_column = column + 10;
  char* const fields[] = {file_name, record_name, remark};
  for (int i = 0; i < 3; ++i) put_padded(fields[i], top + 2 + 2 * i, field_column, field_width);

  // The editor hands Enter back as Tab: Enter moves to the next field.
  const form_place places[] = {
      {form_field, top + 2, field_column, field_width, file_name, 0},
      {form_field, top + 4, field_column, field_width, record_name, 0},
      {form_field, top + 6, field_column, field_width, remark, 0},
      {form_button, top + 8, column + 6, 12, nullptr, 0},
      {form_button, top + 8, column + 26, 12, nullptr, 1},
  };
  import_form_state state = {file_name, record_name, remark};
  const form import_form = {places, 5, 1, 0, import_form_button, nullptr, import_form_f1, &state};
  return form_run(&import_form);
}

void transfer_files_to_records() {
  assert(memo.fd != -1);
  if (screen.main_screen_save != -1) saved_screen_restore(screen.main_screen_save, 0);
  const int top = (screen.screen_rows - 9) / 2;       // 8
  const int left = (screen.screen_columns - 48) / 2;  // 16
  draw_box(top, left, 48, 9, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, message_menu_import);
  put_message(top, left + 2, message_memo_file_label);
  put_message(top + 2, left + 2, message_file_name_label);
  put_message(top + 4, left + 2, message_record_label);
  put_message(top + 6, left + 2, message_remark_label);
  put_message(top + 8, left + 8, message_enter_button);
  put_message(top + 8, left + 28, message_cancel_button);
  put_message(top + 9, left + 27, message_f1_help);
  put_padded(memo.path != nullptr ? memo.path : "", top, left + 12, field_width);

  char file_name[field_buffer_size] = "";
  char record_name[field_buffer_size] = "";
  char remark[field_buffer_size] = "";
  for (;;) {
    if (record_import_form(file_name, record_name, remark, top, left + 2) != 0) {
      memo_report(memo_write_header(memo.fd, memo.header));
      return;
    }
    saved_screen_guard saved(save_screen());
    if (saved.handle == -1) show_screen_failure();
    show_transfer_notice(file_name);
    const int status = read_file_into_record(file_name, record_name, remark);
    if (status != 2) {
      file_name[0] = '\0';
      record_name[0] = '\0';
      remark[0] = '\0';
    }
  }
}

// ---------------------------------------------------------------------------
// The batch file.

void record_import_line_reset(record_import_line* line) {
  assert(line != nullptr);
  std::memset(line, 0, sizeof *line);
}

// Complete the fields of a line with two fields or more: the record name
// padded to 16 bytes, the remark padded to 44 (all blanks when it never
// began).  The file name was ended when the second field began.
static void record_import_complete(record_import_line* line) {
  if (line->field < 4) {
    record_import_pad(line->record_name, memo_name_size);
    std::memset(line->remark, ' ', memo_remark_size);
    line->remark[memo_remark_size] = '\0';
  } else {
    record_import_pad(line->remark, memo_remark_size);
  }
}

static void record_import_line_end(record_import_line* line, record_import_line_done done, void* context) {
  if (line->field < 2) {
    done(line, 0, context);
  } else {
    record_import_complete(line);
    done(line, 1, context);
  }
  record_import_line_reset(line);
}

// Fields: 0 the DOS file name, 1 the blanks after it (the next byte opens
// the record name), 2 the record name, 3 the blanks after it (the next
// byte opens the remark), 4 the remark, in which blanks are ordinary bytes.
void record_import_scan_piece(record_import_line* line, const char* piece, size_t length,
                              record_import_line_done done, void* context) {
  assert(line != nullptr && (piece != nullptr || length == 0) && done != nullptr);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(piece[i]);
    if (c == byte_eof) return;  // the rest of the piece is not looked at
    if (c == byte_cr) continue;
    if (c == byte_lf) {
      record_import_line_end(line, done, context);
      continue;
    }
    if (!line->in_field) {
      if (c == ' ') continue;  // leading blanks of a field
      line->in_field = 1;
    }
    if (c == ' ' && line->field < 4) {
      line->in_field = 0;
      ++line->field;
      continue;
    }
    if (line->field == 0 && line->count < 99) line->file_name[line->count++] = static_cast<char>(c);
    if (line->field == 1) {
      line->file_name[line->count] = '\0';
      line->field = 2;
      line->count = 0;
    }
    if (line->field == 2 && line->count < memo_name_size) line->record_name[line->count++] = static_cast<char>(c);
    if (line->field == 3) {
      record_import_pad(line->record_name, memo_name_size);
      line->field = 4;
      line->count = 0;
    }
    if (line->field >= 4 && line->count < memo_remark_size) line->remark[line->count++] = static_cast<char>(c);
  }
}

void record_import_scan_end(record_import_line* line, record_import_line_done done, void* context) {
  assert(line != nullptr && done != nullptr);
  if (line->count != 0) record_import_line_end(line, done, context);
}

// The batch's transfer notice: put on the screen for every line and shown
// at the pace of ops/progress_pace.h; a notice that waits is shown from
// inside a long file's import once its time has come, and after the last
// line always (a box or the next key wait shows the screen as it is, the
// notice included).
static void record_import_batch_line(const record_import_line* line, int complete, void* context) {
  progress_pace* pace = static_cast<progress_pace*>(context);
  if (!complete) {
    show_error(message_file_type_error);
    return;
  }
  draw_transfer_notice(line->file_name);
  if (progress_pace_offer(pace, false)) show_screen_now();
  // Each line on its own; the file is flushed once after the last one.
  record_import_one(line->file_name, line->record_name, line->remark, memo_save_no_flush);
}

void transfer_files_to_records_batch() {
  assert(memo.fd != -1);
  if (screen.main_screen_save != -1) saved_screen_restore(screen.main_screen_save, 0);
  char name[field_buffer_size] = "";
  for (;;) {
    const file_picker_filter batch_files = file_listing_filter(file_listing_not_memo);
    if (input_dialog(name, message_batch_file_label, message_menu_import_batch, &batch_files) != 0) return;
    typed_file_name_expand_here(name, sizeof name);
    if (file_io.kind(name) == file_kind_regular) break;
    record_import_name_box(message_file_not_found, name, 0);
  }
  const int fd = file_io.open(name, file_read_only);
  if (fd < 0) {
    show_error(message_cannot_open);
    return;
  }
  // A piece of 256 bytes can grow eightfold when its TABs are expanded.
  const size_t expanded_size = text_line_expanded_size(batch_piece);
  char* expanded = static_cast<char*>(allocator.allocate(expanded_size));
  if (expanded == nullptr) {
    show_error(message_run_short);
    file_io.close(fd);
    return;
  }
  const int16_t saved = save_screen();
  if (saved == -1) show_screen_failure();
  record_import_line line;
  record_import_line_reset(&line);
  progress_pace notice;
  record_import_pace = &notice;
  char raw[batch_piece + 1];
  for (;;) {
    const long got = file_io.read(fd, raw, batch_piece);
    if (got <= 0) break;
    // Zero bytes would end the piece as a text; they belong to no field.
    long kept = 0;
    for (long i = 0; i < got; ++i) {
      if (raw[i] != '\0') raw[kept++] = raw[i];
    }
    raw[kept] = '\0';
    // Tab stops are counted from the start of the piece.
    expand_tabs(raw, expanded, expanded_size);
    record_import_scan_piece(&line, expanded, std::strlen(expanded), record_import_batch_line, &notice);
  }
  record_import_scan_end(&line, record_import_batch_line, &notice);
  record_import_pace = nullptr;
  if (notice.waiting) show_screen_now();   // the last line's notice
  memo_report(memo_write_header(memo.fd, memo.header));
  if (saved != -1) saved_screen_restore(saved, 1);
  allocator.release(expanded);
  file_io.close(fd);
}
