#include "memo/memo_file.h"

#include "env/message_catalogue.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "memo/memo_block_run.h"
#include "memo/memo_commit.h"
#include "memo/memo_walk.h"
#include "memo/memo_run_sort.h"
#include "memo/memo_report.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/random_source.h"
#include "platform/system_clock.h"
#include "store/list_search.h"
#include "store/list_store.h"

constinit memo_file_state memo;

// ---------------------------------------------------------------------------
// Opening and creating.

void memo_fresh_header(uint8_t* header) {
  assert(header != nullptr);
  std::memset(header, 0, memo_header_size);
  std::memcpy(header + memo_header_tag, memo_tag, sizeof memo_tag);
  memo_put_i32(header + memo_header_file_length, memo_header_size);
  memo_put_i32(header + memo_header_free_head, memo_no_block);
  memo_put_i32(header + memo_header_directory_head, memo_no_block);
  char date[memo_date_size + 1];
  memo_date_text(date);
  std::memcpy(header + memo_header_created, date, memo_date_size);
  // bytes 26..33 stay zero
  memo_put_i16(header + memo_header_link_size, memo_link_size);
  memo_put_i16(header + memo_header_name_size, memo_name_size);
  memo_put_i16(header + memo_header_remark_size, memo_remark_size);
  memo_put_i16(header + memo_header_entry_size, memo_entry_size);
  memo_put_i16(header + memo_header_entries_per_block, memo_entries_per_block);
  std::memset(header + memo_header_tail, memo_header_filler, memo_header_tail_size);
}

memo_result memo_write_new_header(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr);
  memo_fresh_header(header);
  return memo_write_header(fd, header);
}

// A new file's name while it is written: in the folder of its path, so
// that the rename stays inside one file system, hidden (a leading '.') and
// made unique by 8 hex digits.
static const char memo_create_mark[] = ".new";
static const int memo_create_name_attempts = 16;
static const size_t memo_create_path_room = 4096;
static const size_t memo_create_suffix_size = 9;   // 8 hex digits and the zero

// The folder of `path` (the part before its last '/', "." when there is
// none, "/" for the root) and the first part of the temporary name:
// "FOLDER/.NAME.new".  False when they do not fit.
static bool memo_create_names(const char* path, char* directory, char* temporary_base) {
  const char* slash = std::strrchr(path, '/');
  const size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  const size_t length = std::strlen(path);
  if (length + sizeof memo_create_mark + 1 >= memo_create_path_room || folder == length) return false;
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    std::memcpy(directory, path, folder == 1 ? 1 : folder - 1);
    directory[folder == 1 ? 1 : folder - 1] = '\0';
  }
  std::snprintf(temporary_base, memo_create_path_room, "%.*s.%s%s", static_cast<int>(folder), path, path + folder,
                memo_create_mark);
  return true;
}

// Claim a free temporary name with an exclusive create that follows no
// link (no existing file is ever opened); `temporary` (room for `base`
// and the suffix) gets the name.  The descriptor, or -1.
static int memo_create_claim(const char* base, char* temporary) {
  for (int attempt = 0; attempt < memo_create_name_attempts; ++attempt) {
    uint32_t bits = 0;
    if (random_source.fill(&bits, sizeof bits) != static_cast<long>(sizeof bits)) {
      bits = static_cast<uint32_t>(attempt + 1) * 2654435761u;
    }
    std::snprintf(temporary, memo_create_path_room + memo_create_suffix_size, "%s%08X", base,
                  static_cast<unsigned>(bits));
    const int fd = file_io.open(temporary, file_create_new);
    if (fd >= 0) return fd;
    // Only a name that is taken is worth another try.
    file_identity taken;
    if (file_io.identify_name(temporary, &taken) != 0) return -1;
  }
  return -1;
}

// Remove the temporary file by name only while the name is still the file
// this call created (`own`; null when its identity could not be had, the
// name then being the one just claimed).
static void memo_create_remove_own(const char* temporary, const file_identity* own) {
  file_identity named;
  if (own != nullptr &&
      (file_io.identify_name(temporary, &named) != 0 || named.device != own->device || named.inode != own->inode)) {
    return;
  }
  file_io.remove(temporary);
}

memo_result memo_create(const char* path, int flags) {
  assert(path != nullptr);
  char directory[memo_create_path_room];
  char base[memo_create_path_room];
  char temporary[memo_create_path_room + memo_create_suffix_size];
  if (!memo_create_names(path, directory, base)) return memo_failure(message_cannot_open);
  const int fd = memo_create_claim(base, temporary);
  if (fd < 0) return memo_system_failure(message_cannot_open);
  // Until it stands under its name or is gone again, a signal removes it.
  leftover_files_add(temporary);
  file_identity own;
  const bool own_known = file_io.identify(fd, &own) == 0;
  memo_result result = own_known ? memo_done(memo_create_made) : memo_system_failure(message_cannot_open);
  // Held locked while it has a name of its own: should it stand a moment
  // under `path` and go again (a replace that finds another file there),
  // nobody has written to it.
  if (memo_ok(result)) (void)file_io.lock(fd);
  uint8_t header[memo_header_size];
  if (memo_ok(result)) result = memo_write_new_header(fd, header);
  int placed = -1;
  if (memo_ok(result)) {
    // The file is whole and on the disk before any name reaches it; a name
    // that something else took meanwhile is never replaced (but for a
    // file too short to be a memo file, when asked to).
    placed = file_io.rename_no_replace(temporary, path);
    file_identity named;
    if (placed == file_rename_taken && (flags & memo_create_take_short) != 0 &&
        file_io.identify_name(path, &named) == 0) {
      placed = file_io.rename_over(temporary, path, &named, memo_header_size - 1);
    }
    if (placed == -1) result = memo_system_failure(message_cannot_open);
  }
  if (placed != 0) memo_create_remove_own(temporary, own_known ? &own : nullptr);
  leftover_files_drop(temporary);
  file_io.close(fd);
  if (!memo_ok(result)) return result;
  if (placed == file_rename_taken) return memo_done(memo_create_found);
  // The new name reaches the disk with its folder.
  if (file_io.sync_directory(directory) != 0) return memo_system_failure(message_disk_error);
  return memo_done(memo_create_made);
}

// What the last load of the directory saw of blocks past file_length:
// whether a link of the directory chain or of a record's chain, or an
// entry's last_block, names one that the file holds (or a directory block
// could not be read, so that it cannot be told).  Known once a load has
// walked everything it walks; the tail check at open then needs no walk
// of its own.
struct memo_load_tail_state {
  bool known = false;
  bool reached = false;
};

constinit static memo_load_tail_state memo_load_tail;

// True when `link` names a block past file_length that the file holds.
static bool memo_link_past_end(int32_t link, int32_t file_length, int64_t size) {
  return link != memo_no_block && link >= file_length && (link - memo_header_size) % memo_block_size == 0 &&
         link < size;
}

// Does the chain from `first` (the directory, a record, the free chain)
// name a block past file_length?  Walks within file_length only; a link
// that cannot be read counts as one that does, as it cannot be told.
static bool memo_chain_reaches_past(int32_t first, int32_t file_length, int64_t size) {
  memo_walk_guard walk(memo.fd, memo.header);
  bool past = memo_link_past_end(first, file_length, size);
  for (int32_t position = first; !past && memo_walk_visit(walk.get(), position);) {
    uint8_t link[memo_link_size];
    if (file_io_pread(memo.fd, position, link, memo_link_size) != memo_link_size) return true;
    position = memo_get_i32(link);
    past = memo_link_past_end(position, file_length, size);
  }
  return past;
}

// The open file ends past file_length, and no head, link or entry of the
// directory, the records or the free chain names a block there: whatever
// those bytes hold (an append stopped before its header write, a block
// cut short), nothing reads them, and the next change may cut them off.
// A tail that anything names is kept, as is one that cannot be told.
static bool memo_tail_is_unreached() {
  const int32_t file_length = memo_get_i32(memo.header + memo_header_file_length);
  const int64_t size = file_io.length(memo.fd);
  if (size <= file_length || file_length < memo_header_size || (file_length - memo_header_size) % memo_block_size != 0) {
    return false;
  }
  if (memo_chain_reaches_past(memo_get_i32(memo.header + memo_header_free_head), file_length, size)) return false;
  // The load has walked the directory and every record's chain already.
  if (memo_load_tail.known) return !memo_load_tail.reached;
  const int32_t directory_head = memo_get_i32(memo.header + memo_header_directory_head);
  if (memo_chain_reaches_past(directory_head, file_length, size)) return false;
  uint8_t* block = memo.block_buffer;
  memo_walk_guard walk(memo.fd, memo.header);
  bool reached = false;
  for (int32_t position = directory_head; !reached && memo_walk_visit(walk.get(), position);) {
    if (file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) {
      reached = true;   // cannot tell: keep the tail
      break;
    }
    int32_t next = memo_get_i32(block + memo_block_next);
    int32_t firsts[memo_entries_per_block];
    for (int j = 0; j < memo_entries_per_block; ++j) {
      const uint8_t* entry = block + memo_first_entry_offset + memo_entry_size * j;
      firsts[j] = memo_no_block;
      if (entry[memo_entry_name] == 0) continue;
      if (memo_link_past_end(memo_get_i32(entry + memo_entry_last_block), file_length, size)) reached = true;
      firsts[j] = memo_get_i32(entry + memo_entry_first_block);
    }
    // The chains are walked after the block is done with: they share the buffer only through links.
    for (int j = 0; j < memo_entries_per_block && !reached; ++j) {
      if (firsts[j] != memo_no_block) reached = memo_chain_reaches_past(firsts[j], file_length, size);
    }
    position = next;
  }
  return !reached;
}

// Open the previous memo file again after its handle was closed to make
// way for a new file that then could not be locked.  Leaves no file open
// when it cannot be had back whole.
static memo_result memo_reopen_previous() {
  assert(memo.fd == -1 && memo.path != nullptr);
  int fd = file_io.open(memo.path, file_read_write);
  if (fd < 0) return memo_done();
  uint8_t header[memo_header_size];
  if (file_io.lock(fd) != 0 || file_io_pread(fd, 0, header, memo_header_size) != memo_header_size ||
      std::memcmp(header, memo_tag, sizeof memo_tag) != 0) {
    file_io.close(fd);
    return memo_done();
  }
  memo.fd = fd;
  if (std::memcmp(header, memo.header, memo_header_size) != 0) {
    // Changed while it was not held: the directory must follow.
    std::memcpy(memo.header, header, memo_header_size);
    memo_result loaded = memo_load_directory();
    loaded.failed = false;   // the file is back whatever the load found
    return loaded;
  }
  return memo_done();
}

// Opens of a name that another file keeps taking between the open and
// the lock before memo_open gives up.
static const int memo_open_attempts = 8;

// `refused`, the reason memo_open gives up; when it had let the previous
// file's handle go, what opening that file again has to tell comes first,
// as it did before.
static memo_result memo_open_refused(const memo_result& refused, bool let_go) {
  if (!let_go) return refused;
  memo_result reopened = memo_reopen_previous();
  memo_result_merge(&reopened, refused);
  reopened.failed = true;
  return reopened;
}

memo_result memo_open(const char* path) { return memo_open_for(path, memo_use_writer, 0); }

// The lock that lets `fd` be opened for `use`: a writer's exclusive lock,
// at once or waiting up to `wait_seconds`; a reader's shared lock of the
// contents, which waits for a change in progress.  0, or -1 when refused.
static int memo_take_lock(int fd, int use, int wait_seconds) {
  if (use == memo_use_reader) return file_io.lock_contents(fd, file_lock_shared);
  return wait_seconds == 0 ? file_io.lock(fd) : file_io.lock_waiting(fd, wait_seconds);
}

memo_result memo_open_for(const char* path, int use, int wait_seconds) {
  assert(path != nullptr);
  assert(use == memo_use_writer || use == memo_use_reader);
  if (memo.path == nullptr) {
    memo.path = static_cast<char*>(allocator.allocate(memo_path_capacity));
  }
  if (memo.block_buffer == nullptr) {
    memo.block_buffer = static_cast<uint8_t*>(allocator.allocate(memo_block_size));
  }
  if (memo.path == nullptr || memo.block_buffer == nullptr) return memo_failure(message_run_short);
  // Records of the file open now that wait in the group go to it before
  // its handle may go (none of them was acknowledged yet).
  if (memo.fd != -1) {
    const memo_change_guard change;
    memo_commit_flush();
  }
  // The previous file's handle let go to take the lock it held (the file
  // opened now being that file): should the open fail after it, the
  // previous file is opened again first.
  bool let_go = false;
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    fd = file_io.open(path, use == memo_use_reader ? file_read_only : file_read_write);
    if (fd < 0) {
      // A directory, FIFO or device is refused unopened: not a memo file.
      if (fd == file_open_refused) return memo_open_refused(memo_failure(message_not_memo_file), let_go);
      return memo_open_refused(memo_system_failure(message_cannot_open), let_go);
    }
    // One writer at a time: hold the file exclusively while it is open.
    if (memo_take_lock(fd, use, wait_seconds) != 0) {
      if (memo.fd == -1 || use == memo_use_reader) {
        const memo_result refused = memo_system_failure(message_cannot_open);
        file_io.close(fd);
        return memo_open_refused(refused, let_go);
      }
      // The lock in the way may be this program's own, when the file opened
      // now is the open memo file itself (same device and inode): let the
      // previous handle go and try once more.  Any other file is held by
      // another copy; the previous file then stays open untouched (reopening
      // it by name could find another file, or none, once the current
      // directory has moved).
      if (!file_io_same_file(memo.fd, path)) {
        file_io.close(fd);
        return memo_failure(message_cannot_open);
      }
      file_io.close(memo.fd);
      memo.fd = -1;
      let_go = true;
      if (file_io.lock(fd) != 0) {
        const memo_result refused = memo_system_failure(message_cannot_open);
        file_io.close(fd);
        return memo_open_refused(refused, let_go);
      }
    }
    // The lock holds the file the path names only when no other file took
    // the name between the open and the lock (a condense renames its new
    // file over it): otherwise the name is opened afresh.
    if (file_io_same_file(fd, path)) break;
    file_io.close(fd);
    if (attempt == memo_open_attempts) return memo_open_refused(memo_failure(message_cannot_open), let_go);
  }
  if (memo.fd != -1) {
    file_io.close(memo.fd);
    memo.fd = -1;
  }
  uint8_t header[memo_header_size];
  const long got = file_io_pread(fd, 0, header, memo_header_size);
  if (got != memo_header_size) {
    const memo_result short_read = memo_system_failure(message_disk_error, got);
    file_io.close(fd);
    return short_read;
  }
  if (std::memcmp(header, memo_tag, sizeof memo_tag) != 0) {
    file_io.close(fd);
    return memo_failure(message_not_memo_file);
  }
  std::memcpy(memo.header, header, memo_header_size);
  memo.fd = fd;
  memo.reader = use == memo_use_reader;
  memo.change_depth = 0;
  // The list of the file before is no list of this one.
  if (memo.directory_list != -1) list_release(memo.directory_list);
  memo.directory_list = -1;
  memo_result opened = memo_load_directory();
  opened.failed = false;   // open, whatever the load found
  opened.value = 0;
  memo.tail_unreached = memo_tail_is_unreached();
  return opened;
}

bool memo_file_in_use(const char* path, long* holder) {
  assert(path != nullptr && holder != nullptr);
  *holder = -1;
  const int fd = file_io.open(path, file_read_only);
  if (fd < 0) return false;
  // A trial lock on a description of our own: refused while another holds
  // it, and closing it drops only the trial lock.
  const bool held = file_io.lock(fd) != 0;
  if (held) *holder = file_io.lock_holder(fd);
  file_io.close(fd);
  return held;
}

memo_change_guard::memo_change_guard() : fd(-1) {
  if (memo.fd == -1 || memo.reader) return;
  fd = memo.fd;
  if (memo.change_depth++ == 0) (void)file_io.lock_contents(fd, file_lock_exclusive);
}

memo_change_guard::~memo_change_guard() {
  // A file closed meanwhile took its lock with it.
  if (fd == -1 || memo.fd != fd || memo.change_depth == 0) return;
  if (--memo.change_depth == 0) (void)file_io.lock_contents(fd, file_lock_none);
}

void memo_close() {
  // What waits in the group still goes to the file (its failure has no
  // one left to tell: nothing that waits was acknowledged yet).
  if (memo.fd != -1) {
    const memo_change_guard change;
    memo_commit_flush();
  }
  memo_commit_drop();
  if (memo.fd != -1) file_io.close(memo.fd);
  if (memo.directory_list != -1) list_release(memo.directory_list);
  allocator.release(memo.path);
  allocator.release(memo.block_buffer);
  if (memo.name_index != -1) list_release(memo.name_index);
  memo = memo_file_state{};
}

void memo_reset() {
  memo_close();
  memo_report_connect(nullptr);
}

int memo_check_tag(const char* path) {
  assert(path != nullptr);
  int fd = file_io.open(path, file_read_only);
  if (fd < 0) return fd == file_open_refused ? 0 : -1;
  uint8_t tag[4];
  long got = file_io.read(fd, tag, sizeof tag);
  file_io.close(fd);
  return got == 4 && std::memcmp(tag, memo_tag, sizeof memo_tag) == 0 ? 1 : 0;
}

int file_can_be_opened(const char* path) {
  assert(path != nullptr);
  int fd = file_io.open(path, file_read_only);
  if (fd < 0) return -1;
  file_io.close(fd);
  return 0;
}

memo_result memo_write_header(int fd, const uint8_t* header) {
  const memo_change_guard change;
  assert(fd >= 0 && header != nullptr);
  if (fd == memo.fd && memo_commit_count() > 0) {
    const memo_result committed = memo_commit_flush();
    if (!memo_ok(committed)) return committed;
  }
  const long written = file_io_pwrite(fd, 0, header, memo_header_size);
  if (written != memo_header_size) return memo_system_failure(message_disk_error, written);
  if (file_io.sync(fd) != 0) return memo_system_failure(message_disk_error);
  return memo_done();
}

memo_result memo_flush() {
  assert(memo.fd != -1);
  const memo_change_guard change;
  if (memo_commit_count() > 0) return memo_commit_flush();
  if (file_io.sync(memo.fd) != 0) return memo_system_failure(message_disk_error);
  return memo_done();
}

bool memo_file_is_protected(const char* path) {
  assert(path != nullptr);
  if (memo.fd != -1 && file_io_same_file(memo.fd, path)) return true;
  return file_io_locked_elsewhere(path);
}

void memo_date_text(char* buffer) {
  assert(buffer != nullptr);
  // A moment that cannot be broken down reads as year 1900, month 1, day 0.
  system_clock_time local = {1900, 1, 0, 0, 0, 0};
  system_clock.local_time(system_clock.now(), &local);
  // Wide enough for any int, so the text is never cut mid-number; the
  // field itself takes 10 characters.
  char text[48];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", local.year % 10000, local.month % 100, local.day % 100);
  std::memcpy(buffer, text, memo_date_size);
  buffer[memo_date_size] = 0;
}

// ---------------------------------------------------------------------------
// The in-memory directory.

// The order of the in-memory directory: the sort key (bytes 4..47), then
// the rest of the image (bytes 48..65, then the block position in bytes
// 0..3), each as unsigned bytes; reversed when descending.  Only images
// equal in all 66 bytes compare equal, so the list that a load builds and
// the list that memo_directory_add / memo_directory_remove keep are the
// same list byte for byte, whatever order the entries came in.
static int directory_compare(const uint8_t* a, const uint8_t* b, bool descending) {
  int c = std::memcmp(a + memo_image_key_offset, b + memo_image_key_offset, memo_image_key_length);
  const int rest = memo_image_key_offset + memo_image_key_length;
  if (c == 0) c = std::memcmp(a + rest, b + rest, memo_image_size - rest);
  if (c == 0) c = std::memcmp(a, b, memo_image_key_offset);
  c = (c > 0) - (c < 0);
  return descending ? -c : c;
}

static int directory_sort_compare(const uint8_t* a, const uint8_t* b, const void* context) {
  return directory_compare(a, b, *static_cast<const bool*>(context));
}

static void directory_image_of(int32_t first_block, const uint8_t* name, const uint8_t* remark, uint8_t* image) {
  memo_put_i32(image + memo_image_first_block, first_block);
  std::memcpy(image + memo_image_name, name, memo_name_size);
  image[memo_image_space] = ' ';
  std::memcpy(image + memo_image_remark, remark, memo_remark_size);
  image[memo_image_end] = 0;
}

// ---------------------------------------------------------------------------
// The entry index.
//
// One record per directory entry: its name folded as the finding compares
// names (a-z to A-Z, read as a string that ends at a zero byte or after 16
// bytes, zero-filled to 16 bytes), then the entry's position, big-endian;
// sorted by these 20 bytes.  A free entry reads as an empty name, so its
// record is 16 zero bytes and its position: the free entries come first,
// in order of position.  The index is used only while the directory chain
// runs forward through the file (each block after the one before it, as
// every chain this program writes): then the order of positions is the
// order of the chain, and the first record of a name is the first entry of
// that name in the chain.  It is built from the directory blocks when it
// is first needed, in sorted runs as the load sorts the directory.

static void index_key(const uint8_t* name, uint8_t* key) {
  int i = 0;
  for (; i < memo_name_size && name[i] != 0; ++i) {
    uint8_t c = name[i];
    key[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
  }
  for (; i < memo_name_size; ++i) key[i] = 0;
}

static void put_big_endian(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

static int32_t get_big_endian(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

// The record of an entry naming `name` (null: a free entry).
static void index_record_of(const uint8_t* name, int32_t entry_position, uint8_t* record) {
  if (name == nullptr) {
    std::memset(record, 0, memo_name_size);
  } else {
    index_key(name, record);
  }
  put_big_endian(record + memo_name_size, entry_position);
}

static int index_sort_compare(const uint8_t* a, const uint8_t* b, const void*) {
  int c = std::memcmp(a, b, memo_index_record_size);
  return (c > 0) - (c < 0);
}

// The first position of the index whose record is not below `record` in
// its first `compared` bytes; the count when there is none.  -1 when a
// fetch fails.
static int32_t index_lower_bound(const uint8_t* record, int compared) {
  const int16_t list = memo.name_index;
  int32_t n = list_count(list);
  if (n < 0 || list_status != list_ok) return -1;
  int32_t lo = 0;
  int32_t hi = n;
  // The first record first: the first free entry, the one taken most
  // often, is then found with a single fetch.
  if (n > 0) {
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(list, 0, &length);
    if (stored == nullptr || list_status != list_ok || length != memo_index_record_size) return -1;
    if (std::memcmp(stored, record, static_cast<size_t>(compared)) >= 0) return 0;
    lo = 1;
  }
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(list, mid, &length);
    if (stored == nullptr || list_status != list_ok || length != memo_index_record_size) return -1;
    if (std::memcmp(stored, record, static_cast<size_t>(compared)) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

static bool index_insert(const uint8_t* record) {
  int32_t position = index_lower_bound(record, memo_index_record_size);
  if (position == -1) return false;
  if (position == list_count(memo.name_index)) position = -1;
  return list_insert(memo.name_index, position, record, memo_index_record_size) == 0 && list_status == list_ok;
}

static bool index_remove(const uint8_t* record) {
  int32_t position = index_lower_bound(record, memo_index_record_size);
  if (position == -1 || position >= list_count(memo.name_index)) return false;
  uint16_t length = 0;
  const uint8_t* stored = list_fetch(memo.name_index, position, &length);
  if (stored == nullptr || list_status != list_ok || std::memcmp(stored, record, memo_index_record_size) != 0) {
    return false;
  }
  return list_delete(memo.name_index, position) == 0 && list_status == list_ok;
}

static void index_release() {
  if (memo.name_index != -1) list_release(memo.name_index);
  memo.name_index = -1;
}

void memo_index_forget() {
  index_release();
  if (memo.directory_state > memo_directory_current) memo.directory_state = memo_directory_current;
}

// Build the index from the directory blocks of the open file.  False (and
// the index unusable) when a block cannot be read, the chain is damaged or
// runs backward, or the list store fails.
static bool index_build() {
  assert(memo.directory_state == memo_directory_index_due);
  memo_index_forget();
  memo_run_sort sort;
  if (!memo_run_sort_begin(&sort, memo_index_record_size, memo.load_run_records, index_sort_compare, nullptr)) {
    return false;
  }
  memo_run_sort_prefix(&sort, 0, memo_index_record_size, false);
  memo_walk_guard walk(memo.fd, memo.header);
  uint8_t block[memo_block_size];
  int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
  int32_t last = memo_no_block;
  bool ok = true;
  while (ok && position != memo_no_block) {
    if ((last != memo_no_block && position <= last) || !memo_walk_visit(walk.get(), position) ||
        file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) {
      ok = false;
      break;
    }
    for (int j = 0; j < memo_entries_per_block && ok; ++j) {
      const uint8_t* entry = block + memo_first_entry_offset + memo_entry_size * j;
      uint8_t record[memo_index_record_size];
      index_record_of(entry[memo_entry_name] == 0 ? nullptr : entry + memo_entry_name,
                      position + memo_first_entry_offset + memo_entry_size * j, record);
      ok = memo_run_sort_add(&sort, record);
    }
    last = position;
    position = memo_get_i32(block + memo_block_next);
  }
  int16_t list = -1;
  if (ok) {
    list = list_create();
    ok = list != -1 && list_status == list_ok && memo_run_sort_finish(&sort, list);
  }
  memo_run_sort_end(&sort);
  if (!ok) {
    if (list != -1) list_release(list);
    return false;
  }
  memo.name_index = list;
  memo.directory_last_block = last;
  memo.directory_state = memo_directory_indexed;
  return true;
}

static bool index_ready() {
  if (memo.directory_state == memo_directory_indexed) return true;
  return memo.directory_state == memo_directory_index_due && index_build();
}

// The entry at `entry_position` now names `name`, or (null) is free again.
static void index_follow(int32_t entry_position, const uint8_t* old_name, const uint8_t* new_name) {
  if (memo.directory_state != memo_directory_indexed) return;   // a later build reads the file as it is then
  uint8_t old_record[memo_index_record_size];
  uint8_t new_record[memo_index_record_size];
  index_record_of(old_name, entry_position, old_record);
  index_record_of(new_name, entry_position, new_record);
  if (!index_remove(old_record) || !index_insert(new_record)) memo_index_forget();
}

bool memo_index_kept() { return memo.directory_state >= memo_directory_index_due; }

int32_t memo_index_find(const uint8_t* name) {
  assert(name != nullptr);
  if (!index_ready()) return -1;
  const size_t length = strnlen(reinterpret_cast<const char*>(name), memo_name_size + 1);
  if (length > static_cast<size_t>(memo_name_size)) return 0;   // longer than any stored name
  uint8_t record[memo_index_record_size];
  index_record_of(name, 0, record);
  int32_t position = index_lower_bound(record, memo_name_size);
  if (position == -1) {
    memo_index_forget();
    return -1;
  }
  if (position >= list_count(memo.name_index)) return 0;
  uint16_t stored_length = 0;
  const uint8_t* stored = list_fetch(memo.name_index, position, &stored_length);
  if (stored == nullptr || list_status != list_ok) {
    memo_index_forget();
    return -1;
  }
  if (std::memcmp(stored, record, memo_name_size) != 0) return 0;
  return get_big_endian(stored + memo_name_size);
}

int32_t memo_index_first_free() {
  // A free entry reads as the empty name.
  const uint8_t empty[1] = {0};
  return memo_index_find(empty);
}

int32_t memo_index_last_block() { return index_ready() ? memo.directory_last_block : -1; }

void memo_index_new_block(int32_t block) {
  if (memo.directory_state != memo_directory_indexed) return;
  memo.directory_last_block = block;
  // The block's free entries follow one another in the index (nothing
  // sorts between free entries of consecutive positions): one search for
  // the first, the others each directly after the one before.
  int32_t position = -1;
  for (int j = 0; j < memo_entries_per_block; ++j) {
    uint8_t record[memo_index_record_size];
    index_record_of(nullptr, block + memo_first_entry_offset + memo_entry_size * j, record);
    if (j == 0) position = index_lower_bound(record, memo_index_record_size);
    const int32_t count = list_count(memo.name_index);
    if (position == -1 || count < 0 ||
        list_insert(memo.name_index, position >= count ? -1 : position, record, memo_index_record_size) != 0 ||
        list_status != list_ok) {
      memo_index_forget();
      return;
    }
    ++position;
  }
}

// ---------------------------------------------------------------------------
// Loading.

// Blocks a window of the block-run reader holds when the directory is
// loaded (128 KB: larger reads gain nothing, and the copies stay in the
// cache).
static const int32_t load_window_blocks = 64;

// Blocks of the chain from `first`, each counted once (the walk ends at
// its first repeat, at a link that is not a block of the file, or where a
// link cannot be read).  *past tells whether the link it ended at names a
// block past file_length that the file holds.
static int32_t count_chain(memo_block_run* run, int32_t first, int32_t file_length, int32_t limit, int64_t size,
                           bool* past) {
  *past = memo_link_past_end(first, file_length, size);
  if (first == memo_no_block) return 0;
  memo_walk_guard walk(file_length, limit);
  int32_t count = 0;
  for (int32_t position = first; memo_walk_visit(walk.get(), position);) {
    const uint8_t* link = nullptr;
    if (memo_block_run_read(run, position, memo_link_size, &link) != memo_link_size) {
      *past = true;   // what the unread link names cannot be told: the tail is kept
      break;
    }
    ++count;
    position = memo_get_i32(link);
    *past = memo_link_past_end(position, file_length, size);
    if (position == memo_no_block) break;
  }
  return count;
}

// The state the load leaves when it cannot build its list.
static memo_result load_failed() {
  memo.directory_state = memo_directory_failed;
  assert(memo_directory_state_holds());
  return memo_failure(message_no_list_memory);
}

memo_result memo_load_directory() {
  // Records waiting in the group are loaded from the file like the rest.
  memo_result committed = memo_done();
  if (memo_commit_count() > 0) {
    const memo_change_guard change;
    committed = memo_commit_flush();
  }
  if (!memo_ok(committed)) {
    memo_result loaded = memo_load_directory();
    memo_result_merge(&committed, loaded);
    committed.failed = loaded.failed;
    return committed;
  }
  memo_load_tail.known = false;
  memo_index_forget();
  int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
  if (position == memo_no_block) {
    if (memo.directory_list != -1) list_release(memo.directory_list);
    memo.directory_list = -1;
    memo.space_used = 0;
    memo.space_counted = 0;
    memo.directory_sort_order = memo.sort_descending;
    memo.directory_state = memo_directory_index_due;
    memo_load_tail = memo_load_tail_state{true, false};
    assert(memo_directory_state_holds());
    return memo_failure(0);
  }
  assert(memo.fd != -1 && memo.block_buffer != nullptr);
  const int32_t file_length = memo_get_i32(memo.header + memo_header_file_length);
  const int32_t limit = memo_walk_limit(memo.fd, memo.header);
  const int64_t size = file_io.length(memo.fd);
  const bool descending = memo.sort_descending != 0;
  // The chains are walked now only when the file holds bytes past
  // file_length, which the tail check must know no chain reaches.  Else
  // nothing at open needs them: the blocks in use are counted when first
  // asked for (memo_space_in_use), from the same file.
  const bool count_now = size < 0 || size > file_length;
  // The images are sorted in runs when there is memory for a run, else
  // each goes to its place in the list at once.
  memo_run_sort images{};
  const bool sorted =
      memo_run_sort_begin(&images, memo_image_size, memo.load_run_records, directory_sort_compare, &descending);
  // directory_compare orders by bytes 4..65 first, then by 0..3.
  if (sorted) memo_run_sort_prefix(&images, memo_image_key_offset, memo_image_size - memo_image_key_offset, descending);
  // The new list is built beside the old one, which goes only once the new
  // one is there: when the list store has no room, the old list stays.
  // Sorted, it is made only for the last merge, so that its pages follow
  // those of the runs in the store.
  int16_t list = -1;
  if (!sorted) {
    list = list_create();
    if (list == -1 || list_status != list_ok) return load_failed();
  }
  memo_block_run_guard run_guard(memo.fd, load_window_blocks);
  memo_block_run& run = run_guard.run;
  memo_walk_guard walk(file_length, limit);
  int64_t space = 0;
  uint8_t* block = memo.block_buffer;
  memo_result result = memo_done();
  bool failed = false;
  bool forward = true;   // each directory block after the one before it
  bool past = false;
  int32_t last_block = memo_no_block;
  while (position != memo_no_block) {
    // A bad link or a loop ends the directory like a short read.  Each
    // directory block is read on its own, so that a block that cannot be
    // read is met at its own place.
    if (!memo_walk_visit(walk.get(), position)) {
      if (memo_link_past_end(position, file_length, size)) past = true;
      result = memo_failure(message_disk_error);
      break;
    }
    const long got = file_io_pread(memo.fd, position, block, memo_block_size);
    if (got != memo_block_size) {
      past = true;   // what it names cannot be told
      result = memo_system_failure(message_disk_error, got);
      break;
    }
    if (last_block != memo_no_block && position <= last_block) forward = false;
    last_block = position;
    int32_t next = memo_get_i32(block + memo_block_next);
    for (int j = 0; j < memo_entries_per_block && !failed; ++j) {
      const uint8_t* entry = block + memo_first_entry_offset + memo_entry_size * j;
      if (entry[memo_entry_name] == 0) continue;
      // Image: first_block, name, a space, remark, a zero byte.
      uint8_t image[memo_image_size];
      directory_image_of(memo_get_i32(entry + memo_entry_first_block), entry + memo_entry_name,
                         entry + memo_entry_remark, image);
      if (memo_link_past_end(memo_get_i32(entry + memo_entry_last_block), file_length, size)) past = true;
      if (count_now) {
        bool chain_past = false;
        space += static_cast<int64_t>(count_chain(&run, memo_get_i32(entry + memo_entry_first_block), file_length,
                                                  limit, size, &chain_past)) *
                 memo_block_size;
        if (chain_past) past = true;
      }
      if (sorted) {
        if (!memo_run_sort_add(&images, image)) failed = true;
      } else if (memo_directory_insert(list, image) != 0 || list_status != list_ok) {
        failed = true;
      }
    }
    if (failed) break;
    space += memo_block_size;
    position = next;
  }
  if (!failed && sorted) {
    list = list_create();
    failed = list == -1 || list_status != list_ok || !memo_run_sort_finish(&images, list);
  }
  if (sorted) memo_run_sort_end(&images);
  if (failed) {
    if (list != -1) list_release(list);
    // A damaged directory block met before the list store failed was told
    // first.
    memo_result told = load_failed();
    memo_result_merge(&result, told, true);
    return result;
  }
  if (memo.directory_list != -1) list_release(memo.directory_list);
  memo.directory_list = list;
  memo.directory_sort_order = memo.sort_descending;
  memo.space_used = space > INT32_MAX ? INT32_MAX : static_cast<int32_t>(space);
  memo.space_counted = count_now ? space : -1;
  if (!memo_ok(result)) memo.directory_state = memo_directory_stale;
  else memo.directory_state = forward ? memo_directory_index_due : memo_directory_current;
  memo_load_tail = memo_load_tail_state{true, past};
  assert(memo_directory_state_holds());
  return result;
}

int32_t memo_space_in_use() {
  if (memo.space_counted >= 0) return memo.space_used;
  assert(memo.fd != -1);
  // The directory and every record's chain as the load would have counted
  // them: the same walks, ending where the load ended.  A block that
  // cannot be read now was read by the load a moment before; the count
  // simply ends there (the load has told of any failure).
  const int32_t file_length = memo_get_i32(memo.header + memo_header_file_length);
  const int32_t limit = memo_walk_limit(memo.fd, memo.header);
  const int64_t size = file_io.length(memo.fd);
  memo_block_run_guard run_guard(memo.fd, load_window_blocks);
  memo_block_run& run = run_guard.run;
  memo_walk_guard walk(file_length, limit);
  uint8_t* block = memo.block_buffer;
  int64_t space = 0;
  for (int32_t position = memo_get_i32(memo.header + memo_header_directory_head);
       position != memo_no_block && memo_walk_visit(walk.get(), position);) {
    if (file_io_pread(memo.fd, position, block, memo_block_size) != memo_block_size) break;
    const int32_t next = memo_get_i32(block + memo_block_next);
    int32_t firsts[memo_entries_per_block];
    for (int j = 0; j < memo_entries_per_block; ++j) {
      const uint8_t* entry = block + memo_first_entry_offset + memo_entry_size * j;
      firsts[j] = entry[memo_entry_name] == 0 ? memo_no_block : memo_get_i32(entry + memo_entry_first_block);
    }
    // The chains are walked after the block is done with.
    for (int j = 0; j < memo_entries_per_block; ++j) {
      bool past = false;
      if (firsts[j] != memo_no_block) {
        space += static_cast<int64_t>(count_chain(&run, firsts[j], file_length, limit, size, &past)) * memo_block_size;
      }
    }
    space += memo_block_size;
    position = next;
  }
  memo.space_counted = space;
  memo.space_used = space > INT32_MAX ? INT32_MAX : static_cast<int32_t>(space);
  return memo.space_used;
}

int32_t memo_chain_bytes(int32_t first) {
  if (first == memo_no_block) return 0;
  assert(memo.fd != -1);
  const int32_t file_length = memo_get_i32(memo.header + memo_header_file_length);
  memo_block_run_guard run_guard(memo.fd, 16);
  memo_block_run& run = run_guard.run;
  bool past = false;
  int32_t count = count_chain(&run, first, file_length, memo_walk_limit(memo.fd, memo.header),
                              file_io.length(memo.fd), &past);
  return count * memo_block_size;
}

// Stored image `position` of `list` into `image` (66 bytes, zero-filled
// past a shorter entry).  False when the fetch fails.
static bool directory_fetch(int16_t list, int32_t position, uint8_t* image) {
  uint16_t length = 0;
  const uint8_t* stored = list_fetch(list, position, &length);
  if (stored == nullptr || list_status != list_ok) return false;
  std::memset(image, 0, memo_image_size);
  std::memcpy(image, stored, length < memo_image_size ? length : memo_image_size);
  return true;
}

// The first position of `list` whose image orders after `image` (`after`
// true) or not before it (`after` false); the count when there is none.
// -1 when a fetch fails.  The last image is tried first, so that images
// arriving in order cost one comparison.
static int32_t directory_bound(int16_t list, const uint8_t* image, bool descending, bool after) {
  int32_t n = list_count(list);
  if (n < 0 || list_status != list_ok) return -1;
  if (n == 0) return 0;
  uint8_t stored[memo_image_size];
  auto goes_at_or_before = [&](int32_t position, bool* at) {
    if (!directory_fetch(list, position, stored)) return false;
    int c = directory_compare(image, stored, descending);
    *at = after ? c < 0 : c <= 0;
    return true;
  };
  bool at = false;
  if (!goes_at_or_before(n - 1, &at)) return -1;
  if (!at) return n;
  int32_t lo = 0;
  int32_t hi = n - 1;   // image goes at or before hi
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (!goes_at_or_before(mid, &at)) return -1;
    if (at) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

int memo_directory_insert(int16_t list, uint8_t* image) {
  assert(image != nullptr);
  int32_t position = directory_bound(list, image, memo.sort_descending != 0, true);
  if (position == -1) return -1;
  if (position == list_count(list)) position = -1;
  // Always the whole 66 bytes, so that readers of bytes 4..64 find them
  // even when a damaged entry holds a zero byte inside its name.
  return list_insert(list, position, image, memo_image_size);
}

static void directory_count_space(int64_t change) {
  // Not counted yet: the count, when it is made, reads the file as the
  // change has left it.
  if (memo.space_counted < 0) return;
  memo.space_counted += change;
  if (memo.space_counted < 0) memo.space_counted = 0;
  memo.space_used = memo.space_counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(memo.space_counted);
}

void memo_directory_count_block() {
  if (memo_directory_is_current()) directory_count_space(memo_block_size);
}

// A change cannot be made to the list: told as the load tells it, and the
// next change reloads.
static memo_result directory_change_failed() {
  memo_index_forget();
  memo.directory_state = memo_directory_failed;
  assert(memo_directory_state_holds());
  return memo_failure(message_no_list_memory);
}

bool memo_directory_is_current() { return memo.directory_state >= memo_directory_current; }

bool memo_directory_load_failed() { return memo.directory_state == memo_directory_failed; }

bool memo_directory_can_follow() {
  return memo_directory_is_current() && memo.directory_sort_order == memo.sort_descending;
}

void memo_directory_mark_stale() {
  if (memo.directory_state == memo_directory_unloaded || memo.directory_state == memo_directory_failed) return;
  memo_index_forget();
  memo.directory_state = memo_directory_stale;
}

bool memo_directory_state_holds() {
  const int8_t state = memo.directory_state;
  if (state < memo_directory_unloaded || state > memo_directory_indexed) return false;
  // D0
  if ((memo.name_index != -1) != (state == memo_directory_indexed)) return false;
  if (memo.space_counted >= 0 &&
      memo.space_used != (memo.space_counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(memo.space_counted))) {
    return false;
  }
  // D1
  if (state == memo_directory_unloaded && (memo.directory_list != -1 || memo.space_used != 0)) return false;
  // D4 to D6: a list that is there can be counted.
  if (state >= memo_directory_current && memo.directory_list != -1 && list_count(memo.directory_list) < 0) {
    return false;
  }
  // D6
  if (state == memo_directory_indexed && memo.directory_last_block == memo_no_block &&
      memo_get_i32(memo.header + memo_header_directory_head) != memo_no_block) {
    return false;
  }
  return true;
}

memo_result memo_directory_add(int32_t entry_position, int32_t first_block, const uint8_t* name,
                               const uint8_t* remark, int32_t blocks) {
  assert(memo.fd != -1 && name != nullptr && remark != nullptr && blocks >= 0 && entry_position > 0);
  if (!memo_directory_can_follow()) return memo_load_directory();
  if (memo.directory_list == -1) {
    // The first record of the file: its directory block is there now.
    int16_t list = list_create();
    if (list == -1 || list_status != list_ok) return directory_change_failed();
    memo.directory_list = list;
  }
  uint8_t image[memo_image_size];
  directory_image_of(first_block, name, remark, image);
  if (memo_directory_insert(memo.directory_list, image) != 0 || list_status != list_ok) {
    return directory_change_failed();
  }
  directory_count_space(static_cast<int64_t>(blocks) * memo_block_size);
  index_follow(entry_position, nullptr, name);
  assert(memo_directory_state_holds());
  return memo_done();
}

memo_result memo_directory_remove(int32_t entry_position, int32_t first_block, const uint8_t* name,
                                  const uint8_t* remark, int32_t blocks) {
  assert(memo.fd != -1 && name != nullptr && remark != nullptr && blocks >= 0 && entry_position > 0);
  if (!memo_directory_can_follow()) return memo_load_directory();
  uint8_t image[memo_image_size];
  directory_image_of(first_block, name, remark, image);
  const int16_t list = memo.directory_list;
  if (list != -1) {
    int32_t position = directory_bound(list, image, memo.directory_sort_order != 0, false);
    if (position == -1) return directory_change_failed();
    uint8_t stored[memo_image_size];
    if (position < list_count(list)) {
      if (!directory_fetch(list, position, stored)) return directory_change_failed();
      if (std::memcmp(stored, image, memo_image_size) == 0 &&
          (list_delete(list, position) != 0 || list_status != list_ok)) {
        return directory_change_failed();
      }
    }
  }
  directory_count_space(-static_cast<int64_t>(blocks) * memo_block_size);
  index_follow(entry_position, name, nullptr);
  assert(memo_directory_state_holds());
  return memo_done();
}

int32_t memo_record_count() {
  if (memo.directory_list == -1) return -1;
  int32_t n = list_count(memo.directory_list);
  return n < 0 ? -1 : n;
}

int memo_directory_image(int32_t position, uint8_t* image) {
  assert(image != nullptr);
  if (memo.directory_list == -1) return -1;
  uint16_t length = 0;
  const uint8_t* stored = list_fetch(memo.directory_list, position, &length);
  if (stored == nullptr || list_status != list_ok) return -1;
  std::memset(image, 0, memo_image_size);
  std::memcpy(image, stored, length < memo_image_size ? length : memo_image_size);
  return 0;
}

memo_result memo_open_condensed(const char* path, int16_t list) {
  assert(path != nullptr && list != -1 && memo.fd != -1 && memo.path != nullptr &&
         memo.block_buffer != nullptr);
  // The short way needs the file opened, locked and read at once; anything
  // else goes the long way, with the messages memo_open gives.
  int fd = file_io.open(path, file_read_write);
  uint8_t header[memo_header_size];
  bool usable = fd >= 0 && file_io.lock(fd) == 0 &&
                file_io_pread(fd, 0, header, memo_header_size) == memo_header_size &&
                std::memcmp(header, memo_tag, sizeof memo_tag) == 0;
  int32_t file_length = usable ? memo_get_i32(header + memo_header_file_length) : 0;
  usable = usable && file_length >= memo_header_size && (file_length - memo_header_size) % memo_block_size == 0 &&
           file_io.length(fd) == file_length;
  if (!usable) {
    if (fd >= 0) file_io.close(fd);
    list_release(list);
    return memo_open(path);
  }
  // The old file has lost its name to the new one and this is its last
  // descriptor: its close gives the whole file back, which the user need
  // not wait for.
  file_io_close_behind(memo.fd);
  memo.fd = fd;
  std::memcpy(memo.header, header, memo_header_size);
  // What memo_load_directory leaves after walking this file whole: every
  // block is a directory block or a block of a record's chain, the
  // directory chain runs forward, and nothing lies past file_length.
  memo_index_forget();
  if (memo.directory_list != -1) list_release(memo.directory_list);
  memo.directory_list = list;
  memo.directory_sort_order = memo.sort_descending;
  memo.space_counted = file_length - memo_header_size;
  memo.space_used = file_length - memo_header_size;
  memo.directory_state = memo_directory_index_due;
  memo_load_tail = memo_load_tail_state{true, false};
  memo.tail_unreached = false;
  assert(memo_directory_state_holds());
  return memo_done();
}
