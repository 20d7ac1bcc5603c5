#include "ops/condense.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "platform/file_view.h"
#include "platform/leftover_files.h"
#include "platform/random_source.h"
#include "platform/system_clock.h"
#include "store/list_store.h"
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

// Does memo.path still name the file open as memo.fd (same device and
// inode)?  A relative path names another file once the file picker has
// moved the current directory, and renaming the new file over that one
// would destroy it.
static bool condense_path_is_open_file() {
  return file_io_same_file(memo.fd, memo.path);
}

// Entries in use (first name byte not zero) in the directory chain of the
// open memo file, or -1 when the chain cannot be walked whole: a short
// read, a link that is not a block position inside file_length, or a
// block reached twice (a loop).  Reads only.
static int32_t condense_entries_on_disk() {
  uint8_t* block = memo.block_buffer;
  memo_walk walk;
  memo_walk_begin(&walk, memo.fd, memo.header);
  int32_t entries = 0;
  for (int32_t position = memo_get_i32(memo.header + memo_header_directory_head); position != memo_no_block;
       position = memo_get_i32(block + memo_block_next)) {
    if (!memo_walk_visit(&walk, position) ||
        file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) {
      entries = -1;
      break;
    }
    for (int j = 0; j < memo_entries_per_block; ++j) {
      if (block[memo_first_entry_offset + memo_entry_size * j + memo_entry_name] != 0) ++entries;
    }
  }
  memo_walk_end(&walk);
  return entries;
}

// Attempts at a free name before the directory counts as unable to take
// the temporary file.
static const int temporary_name_attempts = 16;

// Room for the name and the suffix that makes it unique: '.', 8 hex digits.
static const size_t temporary_suffix_size = 9;

static bool condense_same_identity(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Remove the temporary file by name only while the name is still the file
// this run created: anything put in its place is left alone.
static void condense_remove_own(const char* path, const file_identity& own) {
  leftover_files_drop(path);
  file_identity named;
  if (file_io.identify_name(path, &named) == 0 && condense_same_identity(named, own)) file_io.remove(path);
}

// Claim a free name for the temporary file: `path` as built, or, while a
// file (a leftover of an interrupted run, or anything else) holds that
// name, the name with a random suffix.  Each claim is an exclusive create
// that follows no link, so no existing file is ever opened or emptied.
// Gives the descriptor with `path` set to the name it holds, or -1.
static int condense_claim_name(char* path, size_t size) {
  char base[memo_path_size + sizeof condense_temporary_name + temporary_suffix_size];
  std::snprintf(base, sizeof base, "%s", path);
  for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
    if (attempt > 0) {
      uint32_t bits = 0;
      if (random_source.fill(&bits, sizeof bits) != static_cast<long>(sizeof bits)) {
        bits = static_cast<uint32_t>(attempt) * 2654435761u;
      }
      int n = std::snprintf(path, size, "%s.%08X", base, static_cast<unsigned>(bits));
      if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    }
    int fd = file_io.open(path, file_create_private);
    if (fd >= 0) return fd;
    // Only a name that is taken is worth another try.
    file_identity taken;
    if (file_io.identify_name(path, &taken) != 0) return -1;
  }
  return -1;
}

// Create the temporary file with a fresh header (written, not yet flushed)
// and read the header back into condense_header.  Everything goes through the descriptor created
// here; the file gets the memo file's permission bits (and its owner and
// group where they may be set), so that it can take the memo file's place.
// Gives the handle with *own set to the file's identity, or -1 after a
// message with nothing of this run left on disk.
static int condense_create_temporary(char* path, size_t size, file_identity* own, void (*report)(int message)) {
  int fd = condense_claim_name(path, size);
  if (fd < 0) {
    report(message_cannot_open);
    return -1;
  }
  // Until it replaces the memo file or goes again, a signal or an end from
  // the too-small notice (both may come while an error box waits) removes it.
  leftover_files_add(path);
  if (file_io.identify(fd, own) != 0 || file_io.match_attributes(fd, memo.fd) != 0) {
    report(message_cannot_open);
    file_identity created;
    if (file_io.identify(fd, &created) == 0) condense_remove_own(path, created);
    else leftover_files_drop(path);
    file_io.close(fd);
    return -1;
  }
  // The header is not flushed here: nothing names this file until the one
  // flush after the copy, so a crash before it leaves only a file to drop.
  memo_fresh_header(memo.condense_header);
  if (file_io_pwrite(fd, 0, memo.condense_header, memo_header_size) != memo_header_size ||
      file_io_pread(fd, 0, memo.condense_header, memo_header_size) != memo_header_size) {
    report(message_disk_error);
    file_io.close(fd);
    condense_remove_own(path, *own);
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

// The directory block being filled (its entries kept here until its 30
// records are copied) and where it goes.
struct condense_directory {
  uint8_t block[memo_block_size];
  int32_t position;   // -1: none yet
};

// Put the directory block being filled at its place, linked to `next`:
// into the run buffer while its place is still there (it goes out with its
// records' content), else written after the run that holds the rest of
// that content, so that it names only blocks already written.  False
// after reporting 34.
static bool condense_put_directory(memo_run_writer* w, condense_directory* d, int32_t next,
                                   void (*report)(int message)) {
  memo_put_i32(d->block + memo_block_next, next);
  if (d->position >= w->run_first) {
    std::memcpy(w->buffer + (d->position - w->run_first), d->block, memo_block_size);
    return true;
  }
  if (!memo_run_flush(w) || file_io_pwrite(w->fd, d->position, d->block, memo_block_size) != memo_block_size) {
    report(message_disk_error);
    return false;
  }
  return true;
}

// The directory of the new file as a load would build it, gathered while
// the records are copied: the same images in the same order, each with the
// first block of its copy.  That holds while the in-memory directory is
// what a load of the old file gives in the order of today's sort, and no
// two images differ in their first block only (their order would then
// follow the new first blocks).  -1 once it cannot be had; the new file's
// directory is then loaded from the file.
struct condense_new_directory {
  int16_t list;
  uint8_t previous[memo_image_size];
};

static void condense_new_directory_begin(condense_new_directory* d, int32_t count) {
  d->list = -1;
  if (count > 0 && memo.directory_current && memo.directory_sort_order == memo.sort_descending) {
    d->list = list_create();
    if (d->list != -1 && list_status != list_ok) {
      list_release(d->list);
      d->list = -1;
    }
  }
}

static void condense_new_directory_drop(condense_new_directory* d) {
  if (d->list != -1) list_release(d->list);
  d->list = -1;
}

// Image `i` of the old directory, copied to `first`.
static void condense_new_directory_add(condense_new_directory* d, int32_t i, const uint8_t* image, int32_t first) {
  if (d->list == -1) return;
  if (i > 0 && std::memcmp(d->previous + memo_image_name, image + memo_image_name,
                           memo_image_size - memo_image_name) == 0) {
    condense_new_directory_drop(d);
    return;
  }
  std::memcpy(d->previous, image, memo_image_size);
  memo_put_i32(d->previous + memo_image_first_block, first);
  if (list_insert(d->list, i, d->previous, memo_image_size) != 0 || list_status != list_ok) {
    condense_new_directory_drop(d);
  }
}

// Copy the `count` records of the in-memory directory into the temporary
// file `fd`, 30 entries to a directory block, each block placed just before
// its first record so that it lands after the content of the 30 records
// before it.  The blocks go out in runs; each directory block is written
// once its records are.  False after a message when any record could not
// be copied whole (the temporary file is then of no use).  `built` gathers
// the new file's directory.
static bool condense_copy_records(int fd, int32_t count, const condense_hooks* hooks, condense_new_directory* built) {
  if (hooks->begin != nullptr) hooks->begin(hooks->context);
  memo_run_writer w;
  if (!memo_run_begin(&w, fd, memo.condense_header)) {
    memo_run_end(&w);
    hooks->report(message_disk_error);
    return false;
  }
  const int32_t limit = memo_chain_limit(memo.fd, memo.header);
  // The records come in the order of their names, from all over the file:
  // each block is copied out of a view of the file where there can be one,
  // rather than read with a call of its own.
  file_view view;
  file_view_open(&view, memo.fd, memo_get_i32(memo.header + memo_header_file_length));
  condense_directory directory;
  directory.position = memo_no_block;
  bool whole = true;
  for (int32_t i = 0; i < count && whole; ++i) {
    const int j = i % memo_entries_per_block;
    if (j == 0) {
      // The next directory block: its place is taken in the run now, its
      // bytes come when its records are done.
      const int64_t next = memo_run_next_position(&w);
      if (directory.position != memo_no_block &&
          !condense_put_directory(&w, &directory, static_cast<int32_t>(next), hooks->report)) {
        whole = false;
        break;
      }
      int32_t position = memo_no_block;
      uint8_t* slot = memo_run_add(&w, &position);
      if (slot == nullptr) {
        hooks->report(message_disk_error);
        whole = false;
        break;
      }
      std::memset(directory.block, 0, memo_block_size);
      memo_put_i32(directory.block + memo_block_next, memo_no_block);
      std::memcpy(slot, directory.block, memo_block_size);
      if (directory.position == memo_no_block) memo_put_i32(memo.condense_header + memo_header_directory_head, position);
      directory.position = position;
    }
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      // Said aloud: a silent stop would look like a finished condense.
      hooks->report(message_no_list_memory);
      whole = false;
      break;
    }
    if (hooks->progress != nullptr) hooks->progress(i + 1, count, image + memo_image_name, hooks->context);
    int32_t last = memo_no_block;
    const int32_t first = memo_copy_chain_run(&w, limit, view.bytes != nullptr ? &view : nullptr,
                                              memo_get_i32(image + memo_image_first_block), &last);
    if (first == -1) {   // error box 34 shown
      whole = false;
      break;
    }
    // Entry: first_block, last_block, name (image 4..19), remark (image 21..64).
    condense_new_directory_add(built, i, image, first);
    memo_entry_pack(first, last, image + memo_image_name, image + memo_image_remark,
                    directory.block + memo_first_entry_offset + memo_entry_size * j);
  }
  if (whole && directory.position != memo_no_block) {
    whole = condense_put_directory(&w, &directory, memo_no_block, hooks->report);
  }
  if (whole && !memo_run_flush(&w)) {
    hooks->report(message_disk_error);
    whole = false;
  }
  file_view_close(&view);
  memo_run_end(&w);
  return whole;
}

int condense_memo_file_with(const condense_hooks* hooks) {
  assert(hooks != nullptr && hooks->report != nullptr);
  assert(memo.fd != -1 && memo.path != nullptr && memo.block_buffer != nullptr);
  char temporary[memo_path_size + sizeof condense_temporary_name + temporary_suffix_size];
  if (condense_temporary_path(memo.path, temporary, sizeof temporary) != 0) {
    hooks->report(message_cannot_open);
    return -1;
  }
  int32_t count = memo_record_count();
  if (count < 0) {
    // No list: the file never held a record, or its directory could not be
    // loaded (which is not an empty file).
    hooks->report(memo.directory_failed ? message_no_list_memory : message_no_record);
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
  file_identity own;
  int fd = condense_create_temporary(temporary, sizeof temporary, &own, hooks->report);
  if (fd < 0) return -1;

  // Until the rename the open memo file is only read; on any failure the
  // incomplete temporary file goes again.  A second descriptor holds the
  // new file until the rename, so that its identity cannot pass to
  // another file made under its name once the first one is closed.
  int hold = file_io.duplicate(fd);
  bool whole = hold >= 0;
  if (!whole) hooks->report(message_cannot_open);
  condense_new_directory built;
  condense_new_directory_begin(&built, whole ? count : 0);
  if (whole) whole = condense_copy_records(fd, count, hooks, &built);
  if (whole) whole = memo_write_header(fd, memo.condense_header) == 0;   // also flushes the file
  if (file_io.close(fd) != 0 && whole) {
    hooks->report(message_disk_error);
    whole = false;
  }
  if (!whole) {
    condense_new_directory_drop(&built);
    condense_remove_own(temporary, own);
    if (hold >= 0) file_io.close(hold);
    return -1;
  }
  // The name must still be the file written: a link or another file put in
  // its place would be renamed over the memo file.
  file_identity named;
  if (file_io.identify_name(temporary, &named) != 0 || !condense_same_identity(named, own)) {
    hooks->report(message_cannot_open);
    leftover_files_drop(temporary);   // the name is not ours to remove
    file_io.close(hold);
    condense_new_directory_drop(&built);
    return -1;
  }

  // One step replaces the old file, so that at every moment the path names
  // either the old file or the whole new one.  The old file stays open and
  // locked through the rename; memo_open locks the new one and then lets
  // the old handle go.
  int renamed = file_io.rename_checked(temporary, &own, memo.path);
  if (renamed != 0) {
    hooks->report(message_disk_error);
    condense_remove_own(temporary, own);
  }
  file_io.close(hold);
  if (renamed != 0) {
    condense_new_directory_drop(&built);
    return -1;
  }
  leftover_files_drop(temporary);   // the name is the memo file's now
  // The new name reaches the disk only with the directory: the part of
  // the path before its last '/' (the current directory when none).
  char directory[sizeof temporary];
  std::memcpy(directory, temporary, sizeof temporary);
  char* slash = std::strrchr(directory, '/');
  if (slash == nullptr) std::strcpy(directory, ".");
  else slash[slash == directory ? 1 : 0] = '\0';
  if (file_io.sync_directory(directory) != 0) hooks->report(message_disk_error);
  char path[memo_path_size];
  std::memcpy(path, memo.path, memo_path_size);
  path[memo_path_size - 1] = '\0';
  int old_fd = memo.fd;
  // The directory gathered during the copy is the one a load of the new
  // file would give: it is taken over instead of reading the file again.
  const int opened = built.list != -1 ? memo_open_condensed(path, built.list) : memo_open(path);
  if (opened != 0) {
    if (memo.fd == old_fd) {
      // The old handle now reaches a file that no name leads to: anything
      // written through it would be lost.  Better no memo file open.
      file_io.close(old_fd);
      memo.fd = -1;
    }
    return -1;
  }
  return 0;
}

// The screen's progress box: drawn when the copying begins; the line of
// the record being copied is shown at most once in progress_interval_ms,
// and always for the last record.
static const int64_t progress_interval_ms = 100;

struct condense_screen_progress {
  message_text format;
  int column;
  bool shown;          // a line has been shown
  int64_t shown_at;    // system_clock.milliseconds() when it was
};

static void condense_screen_begin(void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  p->format = fetch_message(message_condense_progress);
  p->column = (screen.screen_columns - progress_width) / 2;
  draw_box(progress_row, p->column, progress_width, 1, static_cast<uint8_t>(screen.attr_message));
  p->shown = false;
  p->shown_at = 0;
}

static void condense_screen_step(int32_t number, int32_t count, const uint8_t* name, void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  const int64_t now = system_clock.milliseconds();
  if (p->shown && number != count && now - p->shown_at < progress_interval_ms) return;
  p->shown = true;
  p->shown_at = now;
  condense_show_progress(p->format.text, p->column, number, count, name);
}

static void condense_screen_error(int message) { show_error(message); }

void condense_memo_file() {
  condense_screen_progress progress;
  const condense_hooks hooks = {condense_screen_error, condense_screen_begin, condense_screen_step, &progress};
  condense_memo_file_with(&hooks);
}
