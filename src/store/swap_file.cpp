#include "store/swap_file.h"

#include <cassert>
#include <cstring>

#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/system_environment.h"
#include "store/list_status.h"
#include "store/store_bitmap.h"
#include "store/store_file.h"
#include "store/store_memory.h"
#include "store/store_state.h"

static constexpr int32_t bitmap_bits_first = 1024;
static constexpr int32_t bitmap_bits_step = 128;
static constexpr long copy_bytes_short = 100;  // the move's copy buffer when memory is short
static const char swap_extension[] = ".WB$";

struct swap_file_backend {
  uint8_t open;
  uint8_t named;   // the name could not be removed at once: it goes with the file
  uint8_t given_up;
  uint8_t moved_once;
  int fd;
  char path[store_file_path_size];
  // One allocation: the bitmap (bit p set = page p of the file in use),
  // then its summary of full words.
  uint8_t* bitmap;
  int32_t bits;     // a multiple of 128
  // Bit w % 64 of full_words[w / 64] set = bitmap bytes 8w .. 8w + 7 are all
  // 0xFF: the search for a clear bit skips 64 full words at a time.  It
  // covers summary_words words of the bitmap (a multiple of 64, at least
  // bits / 64).
  uint64_t* full_words;
  int32_t summary_words;
  int32_t end;   // one past the highest page ever written: every page from here on is free
};

constinit static swap_file_backend swap = {0, 0, 0, 0, -1, {0}, nullptr, 0, nullptr, 0, 0};

// Words of the bitmap a summary for a bitmap of `bits` bits covers.
static int32_t summary_words_for(int32_t bits) { return (bits / 64 + 63) / 64 * 64; }

// The bitmap's allocation for `bits` bits: the bitmap, then the summary.
static size_t bitmap_bytes(int32_t bits) {
  return static_cast<size_t>(bits / 8) + sizeof(uint64_t) * static_cast<size_t>(summary_words_for(bits) / 64);
}

// The most bits the bitmap grows to: one per page the page table can
// hold, rounded up, and a first bitmap more for the pages a group write
// may leave free below the end.
static int32_t bitmap_bits_most() {
  return (store.page_limit / bitmap_bits_step + 1) * bitmap_bits_step + bitmap_bits_first;
}

// Take `block` (bitmap_bytes(bits) bytes, every bit clear) as the bitmap
// of `bits` bits, with the bits and full words of the old one, if any.
static void bitmap_install(uint8_t* block, int32_t bits) {
  std::memset(block, 0, bitmap_bytes(bits));
  uint64_t* full_words = reinterpret_cast<uint64_t*>(block + bits / 8);
  if (swap.bitmap != nullptr) {
    std::memcpy(block, swap.bitmap, static_cast<size_t>(swap.bits / 8));
    std::memcpy(full_words, swap.full_words, sizeof(uint64_t) * static_cast<size_t>(swap.summary_words / 64));
    store_memory_free(swap.bitmap);
  }
  swap.bitmap = block;
  swap.bits = bits;
  swap.full_words = full_words;
  swap.summary_words = summary_words_for(bits);
}

// The value of an environment variable, or null when it is unset or empty.
static const char* environment(const char* name) {
  const char* value = system_environment.variable(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// Create the swap file in the candidate directory with the most free space
// among those with at least `need` bytes free (ties: "TEMP", then the
// system's temporary directory, then the current directory), trying the next
// when one cannot take the file.  `tried` names a directory already tried.
// The descriptor with `path` set, or -1.
static int create_in_roomiest(int64_t need, const char* tried, char* path) {
  const char* temp = environment("TEMP");
  const char* system_temp = environment("TMPDIR");
  const char* candidates[3];
  int64_t room[3];
  int count = 0;
  const char* names[3] = {temp, system_temp != nullptr ? system_temp : "/tmp", "."};
  for (const char* name : names) {
    if (name == nullptr) continue;
    if (tried != nullptr && std::strcmp(name, tried) == 0) continue;
    int64_t free_bytes = file_io.free_space(name);
    if (free_bytes < 0 || free_bytes < need) continue;
    // Insert by room, most first, after those with the same room.
    int at = count;
    while (at > 0 && room[at - 1] < free_bytes) {
      candidates[at] = candidates[at - 1];
      room[at] = room[at - 1];
      --at;
    }
    candidates[at] = name;
    room[at] = free_bytes;
    ++count;
  }
  for (int i = 0; i < count; ++i) {
    int fd = store_file_create(candidates[i], swap_extension, path);
    if (fd >= 0) return fd;
  }
  return -1;
}

// The file is private to this run and used only through its descriptor:
// its name goes as soon as it is made, so that a run that is killed
// leaves nothing behind.  1 when the name is still there.
static uint8_t remove_name(const char* path) {
  if (file_io.remove(path) != 0) return 1;
  leftover_files_drop(path);  // nothing left for a signal handler to remove
  return 0;
}

// Close a file made here; its name goes too when it could not be removed
// when the file was made (never a name that may belong to another file
// by now).
static void close_and_delete(int fd, const char* path, uint8_t named) {
  file_io.close(fd);
  if (named) {
    leftover_files_drop(path);
    file_io.remove(path);
  }
}

static int swap_open() {
  const char* temp = environment("TEMP");
  int fd = -1;
  if (temp != nullptr) fd = store_file_create(temp, swap_extension, swap.path);
  if (fd < 0) fd = create_in_roomiest(0, temp, swap.path);
  if (fd < 0) {
    swap.path[0] = '\0';
    return -1;
  }
  uint8_t named = remove_name(swap.path);
  assert(swap.bitmap == nullptr);
  uint8_t* bitmap = static_cast<uint8_t*>(store_memory_alloc(store_use_swap_bitmap, bitmap_bytes(bitmap_bits_first)));
  if (bitmap == nullptr) {
    close_and_delete(fd, swap.path, named);
    swap.path[0] = '\0';
    list_status = list_out_of_memory;
    return -1;
  }
  bitmap_install(bitmap, bitmap_bits_first);
  swap.end = 0;
  swap.fd = fd;
  swap.named = named;
  swap.open = 1;
  swap.moved_once = 0;
  return 0;
}

// Grow the bitmap by 128 bits, or by an eighth of it (in whole steps of
// 128) when that is more, its summary with it.  0, or -1 (the old bitmap
// stays) when the memory cannot be had or the bitmap is at its most.
static int grow_bitmap() {
  const int32_t most = bitmap_bits_most();
  if (swap.bits >= most) return -1;
  int32_t step = swap.bits / 8 / bitmap_bits_step * bitmap_bits_step;
  if (step < bitmap_bits_step) step = bitmap_bits_step;
  const int32_t bits = step > most - swap.bits ? most : swap.bits + step;
  uint8_t* bitmap = static_cast<uint8_t*>(store_memory_alloc(store_use_swap_bitmap, bitmap_bytes(bits)));
  if (bitmap == nullptr) return -1;
  bitmap_install(bitmap, bits);
  return 0;
}

// Move the file to the candidate directory with the most room for it plus
// one page.  0, or -1 (the old file stays as it was).
static int swap_move() {
  int64_t length = file_io.length(swap.fd);
  if (length < 0) return -1;
  char path[store_file_path_size];
  int fd = create_in_roomiest(length + store.page_size, nullptr, path);
  if (fd < 0) return -1;
  uint8_t named = remove_name(path);
  long chunk = store.page_size;
  uint8_t* copy = static_cast<uint8_t*>(store_memory_alloc(store_use_copy_buffer, static_cast<size_t>(chunk)));
  if (copy == nullptr) {
    chunk = copy_bytes_short;
    copy = static_cast<uint8_t*>(store_memory_alloc(store_use_copy_buffer, static_cast<size_t>(chunk)));
  }
  if (copy == nullptr) {
    close_and_delete(fd, path, named);
    return -1;
  }
  int result = 0;
  if (file_io.seek(swap.fd, 0) != 0) result = -1;
  while (result == 0) {
    long got = file_io.read(swap.fd, copy, chunk);
    // A read error would leave pages behind: the move fails instead.
    if (got < 0) {
      result = -1;
      break;
    }
    if (got > 0 && file_io.write(fd, copy, got) != got) result = -1;
    if (got < chunk) break;
  }
  store_memory_free(copy);
  if (result != 0) {
    close_and_delete(fd, path, named);
    return -1;
  }
  close_and_delete(swap.fd, swap.path, swap.named);
  swap.fd = fd;
  swap.named = named;
  std::memcpy(swap.path, path, sizeof path);
  return 0;
}

// A write failed after the move: the file is given up for the rest of the
// run (until shutdown); the pages in it cannot be read any more.
static void give_up() {
  close_and_delete(swap.fd, swap.path, swap.named);
  swap.fd = -1;
  swap.open = 0;
  swap.given_up = 1;
  swap.path[0] = '\0';
}

// The first clear bit of the bitmap as a search over its bytes from the
// first would find it, or -1 when every bit is set: the first word not
// marked full holds it.
static int32_t first_clear() {
  int32_t words = swap.bits / 64;
  for (int32_t summary = 0; summary * 64 < words; ++summary) {
    uint64_t open = ~swap.full_words[summary];
    if (open == 0) continue;
    int32_t word = summary * 64 + __builtin_ctzll(open);
    if (word >= words) return -1;
    return store_bitmap_first_clear_from(swap.bitmap, word * 8, word * 8 + 8, swap.bits);
  }
  return -1;
}

// Bit p was set: mark its word when it is full now.
static void mark_word(int32_t p) {
  int32_t word = p / 64;
  for (int32_t byte = word * 8; byte < word * 8 + 8; ++byte) {
    if (swap.bitmap[byte] != 0xFF) return;
  }
  swap.full_words[word / 64] |= uint64_t{1} << (word % 64);
}

int swap_file_write(const uint8_t* buffer, int32_t* page) {
  assert(buffer != nullptr && page != nullptr);
  if (swap.given_up) {
    list_status = list_swap_failure;
    return -1;
  }
  if (!swap.open && swap_open() != 0) return -1;
  int32_t p = first_clear();
  if (p < 0) {
    p = swap.bits;
    if (grow_bitmap() != 0) {
      list_status = list_out_of_memory;
      return -1;
    }
  }
  for (;;) {
    int64_t offset = static_cast<int64_t>(p) * store.page_size;
    if (file_io_pwrite(swap.fd, offset, buffer, store.page_size) == store.page_size) {
      store_bitmap_set(swap.bitmap, p);
      mark_word(p);
      if (p >= swap.end) swap.end = p + 1;
      *page = p;
      return 0;
    }
    if (swap.moved_once || swap_move() != 0) break;
    swap.moved_once = 1;
  }
  list_status = list_swap_failure;
  give_up();
  return -1;
}

int swap_file_write_group(const uint8_t* const* buffers, int count, int32_t* pages) {
  assert(buffers != nullptr && pages != nullptr && count >= 1 && count <= swap_file_group_most);
  if (!swap.open || swap.given_up) return 0;
  const long page = store.page_size;
  if (page * count > swap_file_group_most * 2048) return 0;
  // The free pages from the lowest on, when there are `count` of them;
  // else those from the end of what was ever written, where every page is
  // free (the bitmap grown to hold them).
  int32_t p = first_clear();
  int n = 0;
  while (p >= 0 && n < count && p + n < swap.bits && !store_bitmap_test(swap.bitmap, p + n)) ++n;
  if (n < count) {
    p = swap.end;
    n = 0;
    while (n < count) {
      if (p + n >= swap.bits && grow_bitmap() != 0) break;
      ++n;
    }
  }
  if (n < 2) return 0;
  uint8_t gathered[swap_file_group_most * 2048];
  for (int i = 0; i < n; ++i) std::memcpy(gathered + i * page, buffers[i], static_cast<size_t>(page));
  const long bytes = page * n;
  if (file_io_pwrite(swap.fd, static_cast<int64_t>(p) * page, gathered, bytes) != bytes) return 0;
  for (int i = 0; i < n; ++i) {
    store_bitmap_set(swap.bitmap, p + i);
    mark_word(p + i);
    pages[i] = p + i;
  }
  if (p + n > swap.end) swap.end = p + n;
  return n;
}

// Page p became free: its word is not full.
static void unmark_word(int32_t p) {
  swap.full_words[p / 64 / 64] &= ~(uint64_t{1} << (p / 64 % 64));
}

int swap_file_read(int32_t page, uint8_t* buffer) {
  assert(buffer != nullptr && page >= 0 && page < swap.bits);
  assert(store_bitmap_test(swap.bitmap, page));
  if (!swap.open) {
    list_status = list_swap_failure;
    return -1;
  }
  int64_t offset = static_cast<int64_t>(page) * store.page_size;
  if (file_io_pread(swap.fd, offset, buffer, store.page_size) != store.page_size) {
    list_status = list_swap_failure;
    return -1;
  }
  store_bitmap_clear(swap.bitmap, page);
  unmark_word(page);
  return 0;
}

void swap_file_free(int32_t page) {
  assert(swap.bitmap != nullptr && page >= 0 && page < swap.bits);
  assert(store_bitmap_test(swap.bitmap, page));
  store_bitmap_clear(swap.bitmap, page);
  unmark_word(page);
}

void swap_file_release() {
  if (swap.open) close_and_delete(swap.fd, swap.path, swap.named);
  store_memory_free(swap.bitmap);
  swap = swap_file_backend{0, 0, 0, 0, -1, {0}, nullptr, 0, nullptr, 0, 0};
}

bool swap_file_open() { return swap.open != 0; }
bool swap_file_given_up() { return swap.given_up != 0; }
bool swap_file_moved() { return swap.moved_once != 0; }
const char* swap_file_path() { return swap.path; }
int swap_file_descriptor() { return swap.open ? swap.fd : -1; }
const uint8_t* swap_file_bitmap() { return swap.bitmap; }
int32_t swap_file_bits() { return swap.bits; }
int32_t swap_file_summary_words() { return swap.summary_words; }
bool swap_file_word_marked_full(int32_t word) {
  assert(word >= 0 && word < swap.summary_words);
  return (swap.full_words[word / 64] >> (word % 64) & 1) != 0;
}
