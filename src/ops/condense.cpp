#include "ops/condense.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "ui/console.h"
#include "ui/message_box.h"
#include "ui/text_line.h"
#include "ui/window.h"

// The progress box: one line of 50 interior cells on row 21, centred; the
// text starts two cells in and never reaches the frame.
static const int progress_row = 21;
static const int progress_width = 50;
static const int progress_text_room = progress_width - 2;

int condense_temporary_path(const char* memo_path, char* out, size_t size) {
  assert(memo_path != nullptr && out != nullptr && size > 0);
  // '/' separates directories here; '\' and ':' are the separators of the
  // names the file format was made with.  Either way the prefix keeps the
  // temporary file in the memo file's own directory.
  size_t prefix = 0;
  for (size_t i = 0; memo_path[i] != '\0'; ++i) {
    char c = memo_path[i];
    if (c == '/' || c == '\\' || c == ':') prefix = i + 1;
  }
  if (prefix + sizeof condense_temporary_name > size) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, memo_path, prefix);
  std::memcpy(out + prefix, condense_temporary_name, sizeof condense_temporary_name);
  return 0;
}

// Does memo_path still name the file open as memo_fd (same device and
// inode)?  A relative path names another file once the file picker has
// moved the current directory, and renaming the new file over that one
// would destroy it.
static bool condense_path_is_open_file() {
  return file_io_same_file(memo.memo_fd, memo.memo_path);
}

// Entries in use (first name byte not zero) in the directory chain of the
// open memo file, or -1 when the chain cannot be walked whole: a short
// read, a link that is not a block position inside file_length, or more
// blocks than the file can hold (a loop).  Reads only.
static int32_t condense_entries_on_disk() {
  const int32_t file_length = memo_get_i32(memo.memo_header + memo_header_file_length);
  const int32_t limit = memo_chain_limit(memo.memo_fd, memo.memo_header);
  uint8_t* block = memo.memo_block_buffer;
  int32_t entries = 0;
  int32_t blocks = 0;
  for (int32_t position = memo_get_i32(memo.memo_header + memo_header_directory_head); position != memo_no_block;
       position = memo_get_i32(block + memo_block_next)) {
    if (blocks >= limit || !memo_is_block_position(position, file_length) ||
        file_io_read_at(memo.memo_fd, position, block, memo_block_size) != memo_block_size) {
      return -1;
    }
    ++blocks;
    for (int j = 0; j < memo_entries_per_block; ++j) {
      if (block[memo_first_entry_offset + memo_entry_size * j + memo_entry_name] != 0) ++entries;
    }
  }
  return entries;
}

// The temporary file goes, and is no longer left for a signal to remove.
static void condense_remove_temporary(const char* path) {
  leftover_files_drop(path);
  file_io.remove(path);
}

// Create the temporary file with a fresh header, open it for reading and
// writing and read its header into condense_header.  The name is claimed
// first with an exclusive create (no existing file, no link followed), so
// a file of that name that is not this run's is never emptied.  Gives the
// handle, or -1 after a message with nothing left on disk.
static int condense_create_temporary(const char* path, void (*report)(int message)) {
  int claim = file_io.open(path, file_create_private);
  if (claim < 0) {
    report(message_cannot_open);
    return -1;
  }
  // Until it replaces the memo file or goes again, a signal or an end from
  // the too-small notice (both may come while an error box waits) removes it.
  leftover_files_add(path);
  file_io.close(claim);
  if (memo_create(path) != 0) {   // error box 33 or 34 shown
    condense_remove_temporary(path);
    return -1;
  }
  int fd = file_io.open(path, file_read_write);
  if (fd < 0) {
    report(message_cannot_open);
    condense_remove_temporary(path);
    return -1;
  }
  if (file_io_read_at(fd, 0, memo.condense_header, memo_header_size) != memo_header_size) {
    report(message_disk_error);
    file_io.close(fd);
    condense_remove_temporary(path);
    return -1;
  }
  return fd;
}

// "  7 of  12 .. Compress Record DIARY           " at (row 21, column + 2),
// cut to the box without splitting a double-byte character.
static void condense_show_progress(const char* format, int column, int32_t number, int32_t count,
                                   const uint8_t* name) {
  char name_text[memo_name_size + 1];
  std::memcpy(name_text, name, memo_name_size);
  name_text[memo_name_size] = '\0';
  char line[message_buffer_size + 64];
  std::snprintf(line, sizeof line, format, static_cast<long>(number), static_cast<long>(count), name_text);
  if (std::strlen(line) > static_cast<size_t>(progress_text_room)) {
    char kinds[sizeof line + 1];
    char_kind_map(line, kinds);
    line[progress_text_room] = '\0';
    if (kinds[progress_text_room - 1] == kind_first) line[progress_text_room - 1] = ' ';
  }
  put_text(progress_row, column + 2, line);
  show_screen_now();
}

// Copy the `count` records of the in-memory directory into the temporary
// file `fd`, 30 entries to a directory block, each block made just before
// its first record so that it lands after the content of the 30 records
// before it.  False after a message when any record could not be copied
// whole (the temporary file is then of no use).
static bool condense_copy_records(int fd, int32_t count, const condense_hooks* hooks) {
  if (hooks->begin != nullptr) hooks->begin(hooks->context);
  int32_t entry = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i % memo_entries_per_block == 0) {
      entry = memo_find_free_entry(fd, memo.condense_header);   // the next directory block's first entry
      if (entry == -1) return false;                            // error box 34 shown
    }
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      // Said aloud: a silent stop would look like a finished condense.
      hooks->report(message_no_list_memory);
      return false;
    }
    if (hooks->progress != nullptr) hooks->progress(i + 1, count, image + memo_image_name, hooks->context);
    int32_t last = memo_no_block;
    int32_t first = memo_copy_chain(fd, memo_get_i32(image + memo_image_first_block), &last);
    if (first == -1) return false;   // error box 34 shown
    // Entry: first_block, last_block, name (image 4..19), remark (image 21..64).
    uint8_t bytes[memo_entry_size];
    memo_entry_pack(first, last, image + memo_image_name, image + memo_image_remark, bytes);
    if (file_io_write_at(fd, entry, bytes, memo_entry_size) != memo_entry_size) {
      hooks->report(message_disk_error);
      return false;
    }
    entry += memo_entry_size;
  }
  return true;
}

int condense_memo_file_with(const condense_hooks* hooks) {
  assert(hooks != nullptr && hooks->report != nullptr);
  assert(memo.memo_fd != -1 && memo.memo_path != nullptr && memo.memo_block_buffer != nullptr);
  char temporary[memo_path_size + sizeof condense_temporary_name];
  if (condense_temporary_path(memo.memo_path, temporary, sizeof temporary) != 0) {
    hooks->report(message_cannot_open);
    return -1;
  }
  int32_t count = memo_record_count();
  if (count < 0) {
    hooks->report(message_no_record);
    return -1;
  }
  // The new file holds exactly the records of the in-memory directory.  A
  // directory loaded only in part (a list store failure or an unreadable
  // directory block at the last load) would lose the records it misses
  // for good: go on only when it names every entry in use on the disk.
  if (condense_entries_on_disk() != count) {
    hooks->report(message_disk_error);
    return -1;
  }
  if (!condense_path_is_open_file()) {
    hooks->report(message_cannot_open);
    return -1;
  }
  int fd = condense_create_temporary(temporary, hooks->report);
  if (fd < 0) return -1;

  // Until the rename the open memo file is only read; on any failure the
  // incomplete temporary file goes again.
  bool whole = condense_copy_records(fd, count, hooks);
  if (whole) whole = memo_write_header(fd, memo.condense_header) == 0;   // also flushes the file
  if (file_io.close(fd) != 0 && whole) {
    hooks->report(message_disk_error);
    whole = false;
  }
  if (!whole) {
    condense_remove_temporary(temporary);
    return -1;
  }

  // One step replaces the old file, so that at every moment the path names
  // either the old file or the whole new one.  The old file stays open and
  // locked through the rename; memo_open locks the new one and then lets
  // the old handle go.
  if (file_io.rename(temporary, memo.memo_path) != 0) {
    hooks->report(message_disk_error);
    condense_remove_temporary(temporary);
    return -1;
  }
  leftover_files_drop(temporary);
  char path[memo_path_size];
  std::memcpy(path, memo.memo_path, memo_path_size);
  path[memo_path_size - 1] = '\0';
  int old_fd = memo.memo_fd;
  if (memo_open(path) != 0) {
    if (memo.memo_fd == old_fd) {
      // The old handle now reaches a file that no name leads to: anything
      // written through it would be lost.  Better no memo file open.
      file_io.close(old_fd);
      memo.memo_fd = -1;
    }
    return -1;
  }
  return 0;
}

// The screen's progress box: drawn when the copying begins, one line per
// record.
struct condense_screen_progress {
  message_text format;
  int column;
};

static void condense_screen_begin(void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  p->format = fetch_message(message_condense_progress);
  p->column = (screen.screen_columns - progress_width) / 2;
  draw_box(progress_row, p->column, progress_width, 1, static_cast<uint8_t>(screen.attr_message));
}

static void condense_screen_step(int32_t number, int32_t count, const uint8_t* name, void* context) {
  const condense_screen_progress* p = static_cast<const condense_screen_progress*>(context);
  condense_show_progress(p->format.text, p->column, number, count, name);
}

static void condense_screen_error(int message) { show_error(message); }

void condense_memo_file() {
  condense_screen_progress progress;
  const condense_hooks hooks = {condense_screen_error, condense_screen_begin, condense_screen_step, &progress};
  condense_memo_file_with(&hooks);
}
