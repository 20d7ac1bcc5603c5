#include "ops/condense.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_condense.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "memo/memo_record.h"
#include "ops/progress_pace.h"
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

static bool condense_same_identity(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.inode == b.inode;
}

static int condense_refuse_place(condense_place* out, int problem) {
  out->problem = problem;
  return -1;
}

// Is place->target, the name itself, still the file open as `fd`, and its
// only name?  A relative path names another file once the file picker has
// moved the current directory, and renaming the new file over that one
// would destroy it; a file of more names would keep its old content under
// the others.
static int condense_check_place(condense_place* place, int fd) {
  file_identity open_file;
  file_identity named;
  if (file_io.identify(fd, &open_file) != 0 || file_io.identify_name(place->target, &named) != 0 ||
      !condense_same_identity(open_file, named)) {
    return condense_refuse_place(place, condense_place_not_open);
  }
  place->names = file_io.link_count(fd);
  if (place->names < 0) return condense_refuse_place(place, condense_place_not_open);
  if (place->names > 1) return condense_refuse_place(place, condense_place_hard_links);
  place->problem = condense_place_found;
  return 0;
}

int condense_find_place(const char* memo_path, int fd, condense_place* out) {
  assert(memo_path != nullptr && out != nullptr);
  out->links = 0;
  out->names = 0;
  const size_t given = std::strlen(memo_path);
  if (given >= sizeof out->target) {
    out->target[0] = '\0';
    return condense_refuse_place(out, condense_place_too_long);
  }
  std::memcpy(out->target, memo_path, given + 1);
  for (;;) {
    char text[sizeof out->target];
    errno = 0;
    const long length = file_io.read_link(out->target, text, static_cast<long>(sizeof text));
    if (length < 0) {
      if (errno == EINVAL) break;   // no link: the file itself
      if (errno == ELOOP) return condense_refuse_place(out, condense_place_loop);   // a directory on the way
      if (out->links > 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return condense_refuse_place(out, condense_place_dangling);
      }
      return condense_refuse_place(out, condense_place_not_open);
    }
    if (length == 0) return condense_refuse_place(out, condense_place_dangling);
    if (static_cast<size_t>(length) >= sizeof text) return condense_refuse_place(out, condense_place_too_long);
    if (++out->links > condense_link_levels) return condense_refuse_place(out, condense_place_loop);
    // A relative link leads on from the directory that holds the link: the
    // part of its path up to the last '/' (none: the current directory).
    size_t folder = 0;
    if (text[0] != '/') {
      const char* slash = std::strrchr(out->target, '/');
      folder = slash == nullptr ? 0 : static_cast<size_t>(slash - out->target) + 1;
    }
    if (folder + static_cast<size_t>(length) >= sizeof out->target) {
      return condense_refuse_place(out, condense_place_too_long);
    }
    std::memcpy(out->target + folder, text, static_cast<size_t>(length));
    out->target[folder + static_cast<size_t>(length)] = '\0';
  }
  return condense_check_place(out, fd);
}

void condense_place_reason(const condense_place* place, char* out, size_t size) {
  assert(place != nullptr && out != nullptr && size > 0);
  switch (place->problem) {
    case condense_place_found: std::snprintf(out, size, "%s", ""); break;
    case condense_place_too_long:
      std::snprintf(out, size, "a link leads to a name longer than %zu bytes", condense_place_size - 1);
      break;
    case condense_place_dangling: std::snprintf(out, size, "the link leads to no file (%s)", place->target); break;
    case condense_place_loop:
      std::snprintf(out, size, "the links lead round in a loop (or through more than %d links)", condense_link_levels);
      break;
    case condense_place_hard_links:
      std::snprintf(out, size, "has %lld hard links; condense would split them",
                    static_cast<long long>(place->names));
      break;
    default: std::snprintf(out, size, "the name no longer leads to the open memo file"); break;
  }
}

// Attempts at a free name before the directory counts as unable to take
// the temporary file.
static const int temporary_name_attempts = 16;

// Room for the name and the suffix that makes it unique: '.', 8 hex digits.
static const size_t temporary_suffix_size = 9;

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
  char base[condense_place_size + sizeof condense_temporary_name + temporary_suffix_size];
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
// and read the header back into target->header.  Everything goes through
// the descriptor created here (target->fd); the file gets the memo file's
// permission bits (and its owner and group where they may be set), so that
// it can take the memo file's place.  *own is set to the file's identity.
// Fails with nothing of this run left on disk.
static memo_result condense_create_temporary(char* path, size_t size, file_identity* own,
                                             memo_condense_target* target) {
  int fd = condense_claim_name(path, size);
  if (fd < 0) return memo_system_failure(message_cannot_open);
  // Until it replaces the memo file or goes again, a signal or an end from
  // the too-small notice (both may come while an error box waits) removes it.
  leftover_files_add(path);
  if (file_io.identify(fd, own) != 0 || file_io.match_attributes(fd, memo.fd) != 0) {
    const memo_result refused = memo_system_failure(message_cannot_open);
    file_identity created;
    if (file_io.identify(fd, &created) == 0) condense_remove_own(path, created);
    else leftover_files_drop(path);
    file_io.close(fd);
    return refused;
  }
  // The header is not flushed here: nothing names this file until the one
  // flush after the copy, so a crash before it leaves only a file to drop.
  memo_fresh_header(target->header);
  if (file_io_pwrite(fd, 0, target->header, memo_header_size) != memo_header_size ||
      file_io_pread(fd, 0, target->header, memo_header_size) != memo_header_size) {
    const memo_result failed = memo_system_failure(message_disk_error);
    file_io.close(fd);
    condense_remove_own(path, *own);
    return failed;
  }
  target->fd = fd;
  return memo_done();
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

memo_result condense_memo_file_with(const condense_hooks* hooks) {
  assert(hooks != nullptr);
  assert(memo.fd != -1 && memo.path != nullptr && memo.block_buffer != nullptr);
  int32_t count = memo_record_count();
  if (count < 0) {
    // No list: the file never held a record, or its directory could not be
    // loaded (which is not an empty file).
    return memo_failure(memo_directory_load_failed() ? message_no_list_memory : message_no_record);
  }
  // The new file holds exactly the records of the in-memory directory.  A
  // directory loaded only in part (a list store failure or an unreadable
  // directory block at the last load) would lose the records it misses
  // for good: go on only when it names every entry in use on the disk.
  if (memo_condense_entries_on_disk() != count) return memo_failure(message_disk_error);
  // Through a link the new file goes where the link leads, so that the
  // link stays and leads to the condensed file.
  condense_place place;
  if (condense_find_place(memo.path, memo.fd, &place) != 0) return memo_failure(message_cannot_open);
  char temporary[condense_place_size + sizeof condense_temporary_name + temporary_suffix_size];
  if (condense_temporary_path(place.target, temporary, sizeof temporary) != 0) {
    return memo_failure(message_cannot_open);
  }
  file_identity own;
  memo_condense_target target;
  memo_result result = condense_create_temporary(temporary, sizeof temporary, &own, &target);
  if (!memo_ok(result)) return result;
  const int fd = target.fd;

  // Until the rename the open memo file is only read; on any failure the
  // incomplete temporary file goes again.  A second descriptor holds the
  // new file until the rename, so that its identity cannot pass to
  // another file made under its name once the first one is closed.
  int hold = file_io.duplicate(fd);
  if (hold < 0) result = memo_system_failure(message_cannot_open);
  memo_condense_directory built;
  memo_condense_directory_begin(&built, hold >= 0 ? count : 0);
  if (memo_ok(result)) {
    if (hooks->begin != nullptr) hooks->begin(hooks->context);
    result = memo_condense_copy(&target, count, hooks->progress, hooks->tick, hooks->context, &built);
  }
  if (memo_ok(result)) result = memo_write_header(fd, target.header);   // also flushes the file
  if (file_io.close(fd) != 0 && memo_ok(result)) result = memo_system_failure(message_disk_error);
  if (!memo_ok(result)) {
    memo_condense_directory_drop(&built);
    condense_remove_own(temporary, own);
    if (hold >= 0) file_io.close(hold);
    return result;
  }
  // The name must still be the file written: a link or another file put in
  // its place would be renamed over the memo file.
  file_identity named;
  if (file_io.identify_name(temporary, &named) != 0 || !condense_same_identity(named, own)) {
    leftover_files_drop(temporary);   // the name is not ours to remove
    file_io.close(hold);
    memo_condense_directory_drop(&built);
    return memo_failure(message_cannot_open);
  }
  // And the name to replace must still be the open file, of no other name:
  // another file put there, or a name added, while the records were copied
  // would be lost, or keep the old content.
  if (condense_check_place(&place, memo.fd) != 0) {
    condense_remove_own(temporary, own);
    file_io.close(hold);
    memo_condense_directory_drop(&built);
    return memo_failure(message_cannot_open);
  }

  // One step replaces the old file, so that at every moment the path names
  // either the old file or the whole new one.  The old file stays open and
  // locked through the rename; memo_open locks the new one and then lets
  // the old handle go.
  if (file_io.rename_checked(temporary, &own, place.target) != 0) {
    result = memo_system_failure(message_disk_error);
    condense_remove_own(temporary, own);
    file_io.close(hold);
    memo_condense_directory_drop(&built);
    return result;
  }
  file_io.close(hold);
  leftover_files_drop(temporary);   // the name is the memo file's now
  // The new name reaches the disk only with the directory of the file
  // replaced: the part of its path before the last '/' (the current
  // directory when none).
  char directory[sizeof place.target];
  std::memcpy(directory, place.target, sizeof place.target);
  char* slash = std::strrchr(directory, '/');
  if (slash == nullptr) std::strcpy(directory, ".");
  else slash[slash == directory ? 1 : 0] = '\0';
  if (file_io.sync_directory(directory) != 0) memo_result_add(&result, message_disk_error, errno);
  int old_fd = memo.fd;
  // The file opened is the one renamed into place, by the name it took
  // (a link may lead elsewhere by now); memo.path stays the user's name.
  // The directory gathered during the copy is the one a load of the new
  // file would give: it is taken over instead of reading the file again.
  const memo_result opened =
      built.list != -1 ? memo_open_condensed(place.target, built.list) : memo_open(place.target);
  memo_result_merge(&result, opened, true);
  if (!memo_ok(opened) && memo.fd == old_fd) {
    // The old handle now reaches a file that no name leads to: anything
    // written through it would be lost.  Better no memo file open.
    file_io.close(old_fd);
    memo.fd = -1;
  }
  return result;
}

// The screen's progress box: drawn when the copying begins; the line of
// the record being copied goes at the pace of ops/progress_pace.h: the
// newest record's line is never lost, also when a long record follows
// short ones (its line comes from inside its copy).
struct condense_screen_progress {
  message_text format;
  int column;
  progress_pace pace;
  // The newest record offered, for a line that waits.
  int32_t number;
  int32_t count;
  uint8_t name[memo_name_size];
};

static void condense_screen_begin(void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  p->format = fetch_message(message_condense_progress);
  p->column = (screen.screen_columns - progress_width) / 2;
  draw_box(progress_row, p->column, progress_width, 1, static_cast<uint8_t>(screen.attr_message));
  p->pace = progress_pace{};
}

static void condense_screen_step(int32_t number, int32_t count, const uint8_t* name, void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  p->number = number;
  p->count = count;
  std::memcpy(p->name, name, memo_name_size);
  if (progress_pace_offer(&p->pace, number == count)) {
    condense_show_progress(p->format.text, p->column, number, count, name);
  }
}

static void condense_screen_tick(void* context) {
  condense_screen_progress* p = static_cast<condense_screen_progress*>(context);
  if (progress_pace_due(&p->pace)) condense_show_progress(p->format.text, p->column, p->number, p->count, p->name);
}

void condense_memo_file() {
  condense_screen_progress progress;
  const condense_hooks hooks = {condense_screen_begin, condense_screen_step, condense_screen_tick, &progress};
  memo_report(condense_memo_file_with(&hooks));
}
