#include "memo/memo_file.h"

#include "env/message_catalogue.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "platform/system_clock.h"
#include "store/list_search.h"
#include "store/list_store.h"

constinit memo_file_state memo;

// ---------------------------------------------------------------------------
// Opening and creating.

int memo_write_new_header(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr);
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
  return memo_write_header(fd, header);
}

int memo_create(const char* path) {
  assert(path != nullptr);
  int fd = file_io.open(path, file_create);
  if (fd < 0) {
    memo_report(message_cannot_open);
    return -1;
  }
  uint8_t header[memo_header_size];
  if (memo_write_new_header(fd, header) != 0) {
    file_io.close(fd);
    file_io.remove(path);
    return -1;
  }
  file_io.close(fd);
  return 0;
}

// Open the previous memo file again after its handle was closed to make
// way for a new file that then could not be locked.  Leaves no file open
// when it cannot be had back whole.
// Blocks in each content chain counted so far in the open file, by its
// first block.  A chain that a directory entry names never changes while
// the file is open here (blocks are only ever appended, never reused, and
// the file is locked), so the directory can be rebuilt after every import
// without walking every record's chain again.  Only chains that ended
// cleanly at -1 are kept; the table is emptied whenever memo_fd takes a
// newly opened file.  Without memory for the table chains are walked anew.
static void memo_chain_counts_clear() {
  if (memo.chain_counts != nullptr) {
    std::memset(memo.chain_counts, 0, sizeof(memo_chain_count) * static_cast<size_t>(memo.chain_count_capacity));
  }
  memo.chain_counts_used = 0;
}

static uint32_t memo_chain_slot(int32_t first, int32_t capacity) {
  return ((static_cast<uint32_t>(first) >> 7) * 2654435761u) & static_cast<uint32_t>(capacity - 1);
}

static const memo_chain_count* memo_chain_counts_find(int32_t first) {
  if (memo.chain_counts == nullptr) return nullptr;
  for (uint32_t i = memo_chain_slot(first, memo.chain_count_capacity);; i = (i + 1) & (memo.chain_count_capacity - 1)) {
    const memo_chain_count& slot = memo.chain_counts[i];
    if (slot.first == first) return &slot;
    if (slot.first == 0) return nullptr;
  }
}

static void memo_chain_counts_put(memo_chain_count* table, int32_t capacity, int32_t first, int32_t blocks) {
  uint32_t i = memo_chain_slot(first, capacity);
  while (table[i].first != 0) i = (i + 1) & (capacity - 1);
  table[i] = memo_chain_count{first, blocks};
}

static void memo_chain_counts_add(int32_t first, int32_t blocks) {
  assert(first != 0);
  if (memo.chain_counts_used * 4 >= memo.chain_count_capacity * 3) {
    // Three quarters full: twice the room, every count carried over.
    int32_t capacity = memo.chain_count_capacity == 0 ? 256 : memo.chain_count_capacity * 2;
    auto* table = static_cast<memo_chain_count*>(allocator.allocate(sizeof(memo_chain_count) * static_cast<size_t>(capacity)));
    if (table == nullptr) return;
    for (int32_t i = 0; i < memo.chain_count_capacity; ++i) {
      const memo_chain_count& old = memo.chain_counts[i];
      if (old.first != 0) memo_chain_counts_put(table, capacity, old.first, old.blocks);
    }
    allocator.release(memo.chain_counts);
    memo.chain_counts = table;
    memo.chain_count_capacity = capacity;
  }
  memo_chain_counts_put(memo.chain_counts, memo.chain_count_capacity, first, blocks);
  ++memo.chain_counts_used;
}

static int32_t memo_chain_bytes_within(int32_t first, int32_t file_length, int32_t limit);

// Most pieces of a tail that an interrupted append can have left; a longer
// tail is not this program's.
static const int64_t memo_tail_pieces_most = 64;

// True when `link` names a block past file_length that the file holds.
static bool memo_link_past_end(int32_t link, int32_t file_length, int64_t size) {
  return link != memo_no_block && link >= file_length && (link - memo_header_size) % memo_block_size == 0 &&
         link < size;
}

// Does any chain of the open file (the directory, every record, the free
// chain) name a block past file_length?  Walks within file_length only.
static bool memo_chain_reaches_past(int32_t first, int32_t file_length, int64_t size) {
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  bool past = memo_link_past_end(first, file_length, size);
  for (int32_t position = first; !past && memo_walk_visit(&walk, position);) {
    uint8_t link[memo_link_size];
    if (file_io_read_at(memo.memo_fd, position, link, memo_link_size) != memo_link_size) break;
    position = memo_get_i32(link);
    past = memo_link_past_end(position, file_length, size);
  }
  memo_walk_end(&walk);
  return past;
}

// The open file ends past file_length in pieces of a block that each start
// with link -1 (the last may be cut short), and no chain, entry or head
// names any of them: an append that was stopped before its header write
// left them, and they hold nothing.  Anything else there is kept.
static bool memo_tail_is_unreached() {
  const int32_t file_length = memo_get_i32(memo.memo_header + memo_header_file_length);
  const int64_t size = file_io.length(memo.memo_fd);
  if (size <= file_length || file_length < memo_header_size || (file_length - memo_header_size) % memo_block_size != 0) {
    return false;
  }
  if ((size - file_length + memo_block_size - 1) / memo_block_size > memo_tail_pieces_most) return false;
  for (int64_t piece = file_length; piece < size; piece += memo_block_size) {
    if (size - piece < memo_link_size) break;   // too short to hold even a link
    uint8_t link[memo_link_size];
    if (file_io_read_at(memo.memo_fd, piece, link, memo_link_size) != memo_link_size ||
        memo_get_i32(link) != memo_no_block) {
      return false;
    }
  }
  if (memo_chain_reaches_past(memo_get_i32(memo.memo_header + memo_header_free_head), file_length, size)) return false;
  const int32_t directory_head = memo_get_i32(memo.memo_header + memo_header_directory_head);
  if (memo_chain_reaches_past(directory_head, file_length, size)) return false;
  uint8_t* block = memo.memo_block_buffer;
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  bool reached = false;
  for (int32_t position = directory_head; !reached && memo_walk_visit(&walk, position);) {
    if (file_io_read_at(memo.memo_fd, position, block, memo_block_size) != memo_block_size) {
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
  memo_walk_end(&walk);
  return !reached;
}

static void memo_reopen_previous() {
  assert(memo.memo_fd == -1 && memo.memo_path != nullptr);
  int fd = file_io.open(memo.memo_path, file_read_write);
  if (fd < 0) return;
  uint8_t header[memo_header_size];
  if (file_io.lock(fd) != 0 || file_io_read_at(fd, 0, header, memo_header_size) != memo_header_size ||
      std::memcmp(header, memo_tag, sizeof memo_tag) != 0) {
    file_io.close(fd);
    return;
  }
  memo.memo_fd = fd;
  memo_chain_counts_clear();
  if (std::memcmp(header, memo.memo_header, memo_header_size) != 0) {
    // Changed while it was not held: the directory must follow.
    std::memcpy(memo.memo_header, header, memo_header_size);
    memo_load_directory();
  }
}

int memo_open(const char* path) {
  assert(path != nullptr);
  if (memo.memo_path == nullptr) {
    memo.memo_path = static_cast<char*>(allocator.allocate(memo_path_size));
  }
  if (memo.memo_block_buffer == nullptr) {
    memo.memo_block_buffer = static_cast<uint8_t*>(allocator.allocate(memo_block_size));
  }
  if (memo.memo_path == nullptr || memo.memo_block_buffer == nullptr) {
    memo_report(message_run_short);
    return -1;
  }
  int fd = file_io.open(path, file_read_write);
  if (fd < 0) {
    // A directory, FIFO or device is refused unopened: not a memo file.
    memo_report(fd == file_open_refused ? message_not_memo_file : message_cannot_open);
    return -1;
  }
  // One writer at a time: hold the file exclusively while it is open.
  if (file_io.lock(fd) != 0) {
    if (memo.memo_fd == -1) {
      file_io.close(fd);
      memo_report(message_cannot_open);
      return -1;
    }
    // The lock in the way may be this program's own, when the file opened
    // now is the open memo file itself (same device and inode): let the
    // previous handle go and try once more.  Any other file is held by
    // another copy; the previous file then stays open untouched (reopening
    // it by name could find another file, or none, once the current
    // directory has moved).
    if (!file_io_same_file(memo.memo_fd, path)) {
      file_io.close(fd);
      memo_report(message_cannot_open);
      return -1;
    }
    file_io.close(memo.memo_fd);
    memo.memo_fd = -1;
    if (file_io.lock(fd) != 0) {
      file_io.close(fd);
      memo_reopen_previous();
      memo_report(message_cannot_open);
      return -1;
    }
  }
  if (memo.memo_fd != -1) {
    file_io.close(memo.memo_fd);
    memo.memo_fd = -1;
  }
  uint8_t header[memo_header_size];
  if (file_io_read_at(fd, 0, header, memo_header_size) != memo_header_size) {
    memo_report(message_disk_error);
    file_io.close(fd);
    return -1;
  }
  if (std::memcmp(header, memo_tag, sizeof memo_tag) != 0) {
    memo_report(message_not_memo_file);
    file_io.close(fd);
    return -1;
  }
  std::memcpy(memo.memo_header, header, memo_header_size);
  memo.memo_fd = fd;
  memo_chain_counts_clear();
  // The list of the file before is no list of this one.
  if (memo.memo_directory_list != -1) list_release(memo.memo_directory_list);
  memo.memo_directory_list = -1;
  memo_load_directory();
  memo.tail_unreached = memo_tail_is_unreached();
  return 0;
}

void memo_close() {
  if (memo.memo_fd != -1) file_io.close(memo.memo_fd);
  if (memo.memo_directory_list != -1) list_release(memo.memo_directory_list);
  allocator.release(memo.memo_path);
  allocator.release(memo.memo_block_buffer);
  allocator.release(memo.chain_counts);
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

int memo_write_header(int fd, const uint8_t* header) {
  assert(fd >= 0 && header != nullptr);
  if (file_io_write_at(fd, 0, header, memo_header_size) != memo_header_size || file_io.sync(fd) != 0) {
    memo_report(message_disk_error);
    return -1;
  }
  return 0;
}

int memo_flush() {
  assert(memo.memo_fd != -1);
  if (file_io.sync(memo.memo_fd) != 0) {
    memo_report(message_disk_error);
    return -1;
  }
  return 0;
}

bool memo_file_is_protected(const char* path) {
  assert(path != nullptr);
  if (memo.memo_fd != -1 && file_io_same_file(memo.memo_fd, path)) return true;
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

int memo_load_directory() {
  memo.directory_failed = false;
  int32_t position = memo_get_i32(memo.memo_header + memo_header_directory_head);
  if (position == memo_no_block) {
    if (memo.memo_directory_list != -1) list_release(memo.memo_directory_list);
    memo.memo_directory_list = -1;
    memo.memo_space_used = 0;
    memo.space_counted = 0;
    memo.directory_sort_order = memo.sort_descending;
    memo.directory_current = true;
    return -1;
  }
  assert(memo.memo_fd != -1 && memo.memo_block_buffer != nullptr);
  // The new list is built beside the old one, which goes only once the new
  // one is there: when the list store has no room, the old list stays.
  int16_t list = list_create();
  if (list == -1 || list_status != list_ok) {
    memo_report(message_no_list_memory);
    memo.directory_failed = true;
    memo.directory_current = false;
    return -1;
  }
  int32_t file_length = memo_get_i32(memo.memo_header + memo_header_file_length);
  int32_t limit = memo_chain_limit(memo.memo_fd, memo.memo_header);
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  int64_t space = 0;
  uint8_t* block = memo.memo_block_buffer;
  int result = 0;
  while (position != memo_no_block) {
    // A bad link or a loop ends the directory like a short read.
    if (!memo_walk_visit(&walk, position) ||
        file_io_read_at(memo.memo_fd, position, block, memo_block_size) != memo_block_size) {
      memo_report(message_disk_error);
      result = -1;
      break;
    }
    int32_t next = memo_get_i32(block + memo_block_next);
    bool failed = false;
    for (int j = 0; j < memo_entries_per_block && !failed; ++j) {
      const uint8_t* entry = block + memo_first_entry_offset + memo_entry_size * j;
      if (entry[memo_entry_name] == 0) continue;
      // Image: first_block, name, a space, remark, a zero byte.
      uint8_t image[memo_image_size];
      std::memcpy(image + memo_image_first_block, entry + memo_entry_first_block, 4);
      std::memcpy(image + memo_image_name, entry + memo_entry_name, memo_name_size);
      image[memo_image_space] = ' ';
      std::memcpy(image + memo_image_remark, entry + memo_entry_remark, memo_remark_size);
      image[memo_image_end] = 0;
      // Counting the chain reads links only, so the block buffer stays.
      space += memo_chain_bytes_within(memo_get_i32(entry + memo_entry_first_block), file_length, limit);
      if (memo_directory_insert(list, image) != 0 || list_status != list_ok) failed = true;
    }
    if (failed) {
      memo_walk_end(&walk);
      list_release(list);
      memo_report(message_no_list_memory);
      memo.directory_failed = true;
      memo.directory_current = false;
      return -1;
    }
    space += memo_block_size;
    position = next;
  }
  memo_walk_end(&walk);
  if (memo.memo_directory_list != -1) list_release(memo.memo_directory_list);
  memo.memo_directory_list = list;
  memo.directory_sort_order = memo.sort_descending;
  memo.space_counted = space;
  memo.memo_space_used = space > INT32_MAX ? INT32_MAX : static_cast<int32_t>(space);
  memo.directory_current = result == 0;
  return result;
}

// Blocks of the chain from `first`, each counted once (the walk ends at its
// first repeat); *clean tells whether the walk ended at -1.
static int32_t memo_count_chain(int32_t first, int32_t file_length, int32_t limit, bool* clean) {
  // The walk takes the file's bounds itself.
  (void)file_length;
  (void)limit;
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  int32_t count = 0;
  int32_t position = first;
  *clean = false;
  while (memo_walk_visit(&walk, position)) {
    uint8_t link[memo_link_size];
    if (file_io_read_at(memo.memo_fd, position, link, memo_link_size) != memo_link_size) break;
    ++count;
    position = memo_get_i32(link);
    if (position == memo_no_block) {
      *clean = true;
      break;
    }
  }
  memo_walk_end(&walk);
  return count;
}

// memo_chain_bytes with the file's bounds already at hand, through the
// table of chains counted before.
static int32_t memo_chain_bytes_within(int32_t first, int32_t file_length, int32_t limit) {
  if (first == memo_no_block) return 0;
  const memo_chain_count* known = memo_chain_counts_find(first);
  if (known != nullptr) return known->blocks * memo_block_size;
  bool clean = false;
  int32_t count = memo_count_chain(first, file_length, limit, &clean);
  if (clean) memo_chain_counts_add(first, count);
  return count * memo_block_size;
}

int32_t memo_chain_bytes(int32_t first) {
  if (first == memo_no_block) return 0;
  assert(memo.memo_fd != -1);
  int32_t file_length = memo_get_i32(memo.memo_header + memo_header_file_length);
  return memo_chain_bytes_within(first, file_length, memo_chain_limit(memo.memo_fd, memo.memo_header));
}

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

static void directory_image_of(int32_t first_block, const uint8_t* name, const uint8_t* remark, uint8_t* image) {
  memo_put_i32(image + memo_image_first_block, first_block);
  std::memcpy(image + memo_image_name, name, memo_name_size);
  image[memo_image_space] = ' ';
  std::memcpy(image + memo_image_remark, remark, memo_remark_size);
  image[memo_image_end] = 0;
}

static void directory_count_space(int64_t change) {
  memo.space_counted += change;
  if (memo.space_counted < 0) memo.space_counted = 0;
  memo.memo_space_used = memo.space_counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(memo.space_counted);
}

void memo_directory_count_block() {
  if (memo.directory_current) directory_count_space(memo_block_size);
}

// A change cannot be made to the list: told as the load tells it, and the
// next change reloads.
static int directory_change_failed() {
  memo_report(message_no_list_memory);
  memo.directory_failed = true;
  memo.directory_current = false;
  return -1;
}

// The in-memory directory can follow a change of the file without a reload.
static bool directory_can_follow() {
  return memo.directory_current && !memo.directory_failed && memo.directory_sort_order == memo.sort_descending;
}

int memo_directory_add(int32_t entry_position, int32_t first_block, const uint8_t* name, const uint8_t* remark,
                       int32_t blocks) {
  assert(memo.memo_fd != -1 && name != nullptr && remark != nullptr && blocks >= 0 && entry_position > 0);
  if (!directory_can_follow()) return memo_load_directory();
  if (memo.memo_directory_list == -1) {
    // The first record of the file: its directory block is there now.
    int16_t list = list_create();
    if (list == -1 || list_status != list_ok) return directory_change_failed();
    memo.memo_directory_list = list;
  }
  uint8_t image[memo_image_size];
  directory_image_of(first_block, name, remark, image);
  if (memo_directory_insert(memo.memo_directory_list, image) != 0 || list_status != list_ok) {
    return directory_change_failed();
  }
  directory_count_space(static_cast<int64_t>(blocks) * memo_block_size);
  return 0;
}

int memo_directory_remove(int32_t entry_position, int32_t first_block, const uint8_t* name, const uint8_t* remark,
                          int32_t blocks) {
  assert(memo.memo_fd != -1 && name != nullptr && remark != nullptr && blocks >= 0 && entry_position > 0);
  if (!directory_can_follow()) return memo_load_directory();
  uint8_t image[memo_image_size];
  directory_image_of(first_block, name, remark, image);
  const int16_t list = memo.memo_directory_list;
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
  return 0;
}

int32_t memo_record_count() {
  if (memo.memo_directory_list == -1) return -1;
  int32_t n = list_count(memo.memo_directory_list);
  return n < 0 ? -1 : n;
}

int memo_directory_image(int32_t position, uint8_t* image) {
  assert(image != nullptr);
  if (memo.memo_directory_list == -1) return -1;
  uint16_t length = 0;
  const uint8_t* stored = list_fetch(memo.memo_directory_list, position, &length);
  if (stored == nullptr || list_status != list_ok) return -1;
  std::memset(image, 0, memo_image_size);
  std::memcpy(image, stored, length < memo_image_size ? length : memo_image_size);
  return 0;
}
