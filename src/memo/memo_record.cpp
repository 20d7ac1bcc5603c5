#include "memo/memo_record.h"

#include "env/message_catalogue.h"

#include <cassert>
#include <cstring>

#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "store/list_store.h"

static int32_t header_file_length(const uint8_t* header) {
  return memo_get_i32(header + memo_header_file_length);
}

// The first block boundary at or above `size` (the header alone is 128).
static int64_t round_up_to_block(int64_t size) {
  if (size <= memo_header_size) return memo_header_size;
  int64_t blocks = (size - memo_header_size + memo_block_size - 1) / memo_block_size;
  return memo_header_size + blocks * memo_block_size;
}

// The header image at offset 0, without a flush and without a message: the
// step that makes file_length on disk cover a block before a link or an
// entry names it.
static bool write_header_raw(int fd, const uint8_t* header) {
  return file_io_write_at(fd, 0, header, memo_header_size) == memo_header_size;
}

static bool write_link(int fd, int32_t block, int32_t link) {
  uint8_t bytes[memo_link_size];
  memo_put_i32(bytes, link);
  return file_io_write_at(fd, block, bytes, memo_link_size) == memo_link_size;
}

int32_t memo_chain_limit(int fd, const uint8_t* header) {
  assert(fd >= 0 && header != nullptr);
  int32_t blocks = memo_blocks_below(header_file_length(header));
  int64_t size = file_io.length(fd);
  if (size >= 0) {
    int32_t present = memo_blocks_below(round_up_to_block(size));
    if (present < blocks) blocks = present;
  }
  return blocks;
}

void memo_walk_begin(memo_walk* walk, int fd, const uint8_t* header) {
  assert(walk != nullptr);
  memo_walk_begin_within(walk, header_file_length(header), memo_chain_limit(fd, header));
}

void memo_walk_begin_within(memo_walk* walk, int32_t file_length, int32_t limit) {
  assert(walk != nullptr);
  walk->file_length = file_length;
  walk->limit = limit;
  walk->count = 0;
  walk->seen = nullptr;
  walk->no_memory = false;
}

static void memo_walk_mark(uint8_t* seen, int32_t index) { seen[index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }

bool memo_walk_visit(memo_walk* walk, int32_t position) {
  assert(walk != nullptr);
  if (!memo_is_block_position(position, walk->file_length)) return false;
  const int32_t index = (position - memo_header_size) / memo_block_size;
  if (index >= walk->limit) return false;   // past the end of what the file holds
  if (walk->count < memo_walk_kept) {
    for (int32_t i = 0; i < walk->count; ++i) {
      if (walk->kept[i] == position) return false;
    }
    walk->kept[walk->count++] = position;
    return true;
  }
  if (walk->seen == nullptr && !walk->no_memory) {
    walk->seen = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(walk->limit) / 8 + 1));
    if (walk->seen == nullptr) {
      walk->no_memory = true;
    } else {
      for (int32_t i = 0; i < memo_walk_kept; ++i) {
        memo_walk_mark(walk->seen, (walk->kept[i] - memo_header_size) / memo_block_size);
      }
    }
  }
  if (walk->seen == nullptr) {
    if (walk->count >= walk->limit) return false;
  } else {
    if ((walk->seen[index / 8] & (1u << (index % 8))) != 0) return false;
    memo_walk_mark(walk->seen, index);
  }
  ++walk->count;
  return true;
}

void memo_walk_end(memo_walk* walk) {
  assert(walk != nullptr);
  allocator.release(walk->seen);
  walk->seen = nullptr;
}

// Does the chain from `first` end at `last` (whose link is -1), every link
// a block of the open file and no loop on the way?
static bool chain_reaches(int32_t first, int32_t last) {
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  bool reached = false;
  for (int32_t position = first; memo_walk_visit(&walk, position);) {
    uint8_t link[memo_link_size];
    if (file_io_read_at(memo.memo_fd, position, link, memo_link_size) != memo_link_size) break;
    int32_t next = memo_get_i32(link);
    if (next == memo_no_block) {
      reached = position == last;
      break;
    }
    if (position == last) break;   // last_block does not end the chain
    position = next;
  }
  memo_walk_end(&walk);
  return reached;
}

static uint8_t fold_ascii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// The 16 name bytes of an entry, read as a string ending at a zero byte or
// after 16 bytes, against `name` (zero-terminated), a-z folded.
static bool name_matches(const uint8_t* entry_name, const uint8_t* name) {
  for (int i = 0; i <= memo_name_size; ++i) {
    uint8_t a = i < memo_name_size ? entry_name[i] : 0;
    uint8_t b = name[i];
    if (fold_ascii(a) != fold_ascii(b)) return false;
    if (a == 0) return true;
  }
  return false;
}

// The entry at `position` of the open file, read alone; false when it
// cannot be read (no message: the caller reads the directory instead).
static bool read_entry_quietly(int32_t position, uint8_t* bytes) {
  return file_io_read_at(memo.memo_fd, position, bytes, memo_entry_size) == memo_entry_size;
}

// memo_find_record by reading the directory chain.
static int32_t find_record_in_blocks(const uint8_t* name) {
  uint8_t* block = memo.memo_block_buffer;
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  int32_t found = 0;
  int32_t position = memo_get_i32(memo.memo_header + memo_header_directory_head);
  while (position != memo_no_block && found == 0) {
    if (!memo_walk_visit(&walk, position) ||
        file_io_read_at(memo.memo_fd, position, block, memo_block_size) != memo_block_size) {
      memo_report(message_disk_error);
      found = -1;
      break;
    }
    for (int j = 0; j < memo_entries_per_block; ++j) {
      int offset = memo_first_entry_offset + memo_entry_size * j;
      if (name_matches(block + offset + memo_entry_name, name)) {
        found = position + offset;
        break;
      }
    }
    position = memo_get_i32(block + memo_block_next);
  }
  memo_walk_end(&walk);
  return found;
}

int32_t memo_find_record(const uint8_t* name) {
  assert(name != nullptr && memo.memo_fd != -1 && memo.memo_block_buffer != nullptr);
  // Through the name index when it is kept; the entry it names is read to
  // make sure, and any doubt sends the search to the directory blocks.
  const int32_t indexed = memo_index_find(name);
  if (indexed == 0) return 0;
  if (indexed > 0) {
    uint8_t entry[memo_entry_size];
    if (read_entry_quietly(indexed, entry) && name_matches(entry + memo_entry_name, name)) return indexed;
    memo_index_forget();
  }
  return find_record_in_blocks(name);
}

// Where the search for a free entry of a file other than the open memo
// file (Condense's new file) may start: the directory block that held the
// entry given last, when the same file and header image ask again with
// the same directory_head.  Entries of such a file are only ever filled,
// never cleared, so every entry before that block is still in use.
struct find_free_resume_state {
  int fd = -1;
  const uint8_t* header = nullptr;
  int32_t directory_head = -1;
  int32_t block = -1;
};

constinit static find_free_resume_state find_free_resume;

int32_t memo_find_free_entry(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr && memo.memo_block_buffer != nullptr);
  uint8_t* block = memo.memo_block_buffer;
  const bool open_file = fd == memo.memo_fd && header == memo.memo_header;
  int32_t position = memo_get_i32(header + memo_header_directory_head);
  int32_t last = memo_no_block;
  if (open_file) {
    // Through the free entries when they are kept, the entry read to make sure.
    const int32_t indexed = memo_index_first_free();
    if (indexed > 0) {
      uint8_t entry[memo_entry_size];
      if (read_entry_quietly(indexed, entry) && entry[memo_entry_name] == 0) return indexed;
      memo_index_forget();
    } else if (indexed == 0) {
      const int32_t known_last = memo_index_last_block();
      if (known_last != -1 || position == memo_no_block) {
        position = memo_no_block;   // every entry in use
        last = known_last;
      }
    }
  } else if (find_free_resume.fd == fd && find_free_resume.header == header &&
             find_free_resume.directory_head == position && position != memo_no_block) {
    position = find_free_resume.block;
  }
  const int32_t head = memo_get_i32(header + memo_header_directory_head);
  memo_walk walk;
  memo_walk_begin(&walk, fd, header);
  while (position != memo_no_block) {
    if (!memo_walk_visit(&walk, position) ||
        file_io_read_at(fd, position, block, memo_block_size) != memo_block_size) {
      memo_walk_end(&walk);
      memo_report(message_disk_error);
      return -1;
    }
    for (int j = 0; j < memo_entries_per_block; ++j) {
      int offset = memo_first_entry_offset + memo_entry_size * j;
      if (block[offset + memo_entry_name] == 0) {
        memo_walk_end(&walk);
        if (!open_file) find_free_resume = find_free_resume_state{fd, header, head, position};
        return position + offset;
      }
    }
    last = position;
    position = memo_get_i32(block + memo_block_next);
  }
  memo_walk_end(&walk);
  // Every entry in use: a new directory block, written whole (zero, link
  // -1) before anything names it; the header covers it before the previous
  // block's link names it.
  std::memset(block, 0, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  int32_t fresh = memo_append_block(fd, header);
  if (fresh == -1) {
    memo_report(message_disk_error);
    return -1;
  }
  if (last == memo_no_block) {
    memo_put_i32(header + memo_header_directory_head, fresh);
    if (!write_header_raw(fd, header)) {
      memo_report(message_disk_error);
      if (open_file) {
        memo.directory_current = false;
        memo_index_forget();
      }
      return -1;
    }
  } else if (!write_header_raw(fd, header) || !write_link(fd, last, fresh)) {
    memo_report(message_disk_error);
    if (open_file) {
      memo.directory_current = false;
      memo_index_forget();
    }
    return -1;
  }
  // The chain holds one more directory block: a load counts it, and its
  // 30 entries are free.
  if (open_file) {
    memo_directory_count_block();
    memo_index_new_block(fresh);
  } else {
    const int32_t new_head = memo_get_i32(header + memo_header_directory_head);
    find_free_resume = find_free_resume_state{fd, header, new_head, fresh};
  }
  return fresh + memo_first_entry_offset;
}

// Cut `fd` back to `size` when it has grown past it (never lengthen it).
static void cut_back(int fd, int64_t size) {
  int64_t now = file_io.length(fd);
  if (now > size) file_io.truncate(fd, size);
}

int memo_tidy_tail() {
  if (!memo.tail_unreached || memo.memo_fd == -1) return 0;
  if (file_io.truncate(memo.memo_fd, header_file_length(memo.memo_header)) != 0) return -1;
  memo.tail_unreached = false;
  return 0;
}

int32_t memo_append_block(int fd, uint8_t* header) {
  assert(fd >= 0 && header != nullptr && memo.memo_block_buffer != nullptr);
  if (fd == memo.memo_fd) memo_tidy_tail();
  // Past both the recorded length and whatever an interrupted run left
  // behind it, so no byte already in the file is overwritten.
  int64_t size = file_io.length(fd);
  if (size < 0) return -1;
  int64_t recorded = round_up_to_block(header_file_length(header));
  int64_t present = round_up_to_block(size);
  int64_t position = recorded > present ? recorded : present;
  if (position + memo_block_size > memo_max_file_length) return -1;
  if (file_io_write_at(fd, position, memo.memo_block_buffer, memo_block_size) != memo_block_size) {
    // No part of a block stays behind: the file ends where it did.
    cut_back(fd, size);
    return -1;
  }
  memo_put_i32(header + memo_header_file_length, static_cast<int32_t>(position + memo_block_size));
  return static_cast<int32_t>(position);
}

// Fill memo_block_buffer with link -1, then lines first_line.. of `lines`
// as long as they fit, then 0x1A.  Gives the number placed; *failed is set
// when a line could not be fetched (the lines before it stay placed).
static int pack_lines(int16_t lines, int32_t first_line, bool* failed) {
  uint8_t* block = memo.memo_block_buffer;
  std::memset(block, memo_block_filler, memo_block_size);
  memo_put_i32(block + memo_block_next, memo_no_block);
  *failed = false;
  int32_t n = list_count(lines);
  int offset = memo_block_lines;
  int placed = 0;
  // The lines are read as one scan of the list: finding each line on its
  // own would walk the list's pages again for every line.
  for (int32_t i = first_line; i < n; ++i) {
    uint16_t length = 0;
    const uint8_t* line = i == first_line ? list_scan_first(lines, i, &length) : list_scan_next(&length);
    if (line == nullptr || list_status != list_ok) {
      *failed = true;
      break;
    }
    // Every byte of the entry goes in, zero bytes inside the line included
    // (they read back as line ends), so nothing of the line is dropped and
    // the room taken is the entry's length.  An entry that lacks its
    // terminating zero gets one.
    int text = length > 0 && line[length - 1] == 0 ? length - 1 : length;
    int needed = text + 1;
    if (memo_block_size - offset < needed) break;
    std::memcpy(block + offset, line, static_cast<size_t>(text));
    block[offset + text] = 0;
    offset += needed;
    ++placed;
  }
  return placed;
}

int memo_pack_block(int16_t lines, int32_t first_line, int32_t block_position) {
  assert(memo.memo_fd != -1 && memo.memo_block_buffer != nullptr && first_line >= 0);
  bool failed = false;
  int placed = pack_lines(lines, first_line, &failed);
  if (failed) return -1;
  if (file_io_write_at(memo.memo_fd, block_position, memo.memo_block_buffer, memo_block_size) != memo_block_size) {
    return -1;
  }
  return placed;
}

// memo_write_content; *complete tells whether every line that can be
// stored was written (false when a block, link or line fetch failed and the
// content ended early).
static int32_t write_content_chain(int16_t lines, int32_t* last, bool* complete) {
  assert(memo.memo_fd != -1 && memo.memo_block_buffer != nullptr && last != nullptr && complete != nullptr);
  *complete = false;
  int32_t n = list_count(lines);
  if (n < 0) n = 0;
  int32_t first = memo_no_block;
  int32_t previous = memo_no_block;
  int32_t i = 0;
  // Each block is packed and then appended whole with link -1; the header
  // then covers it and only then the previous block's link names it.
  for (;;) {
    bool failed = false;
    int placed = pack_lines(lines, i, &failed);
    int32_t block = memo_append_block(memo.memo_fd, memo.memo_header);
    if (block == -1) {
      memo_report(message_disk_error);
      if (first == memo_no_block) return -1;
      break;
    }
    if (previous != memo_no_block) {
      if (!write_header_raw(memo.memo_fd, memo.memo_header) || !write_link(memo.memo_fd, previous, block)) {
        memo_report(message_disk_error);
        break;
      }
    } else {
      first = block;
    }
    previous = block;
    i += placed;
    if (failed) break;
    // placed 0: a line too long for any block ends the content (as the
    // format has it, without a message; such a line cannot be stored).
    if (placed == 0 || i >= n) {
      *complete = true;
      break;
    }
  }
  *last = previous;
  // The whole chain is covered on disk before any entry may name it.
  if (!write_header_raw(memo.memo_fd, memo.memo_header)) {
    memo_report(message_disk_error);
    *complete = false;
    return -1;
  }
  return first;
}

int32_t memo_write_content(int16_t lines, int32_t* last) {
  bool complete = false;
  return write_content_chain(lines, last, &complete);
}

int memo_read_entry(int32_t entry_position, memo_entry* entry) {
  assert(memo.memo_fd != -1 && entry != nullptr && entry_position > 0);
  uint8_t bytes[memo_entry_size];
  if (file_io_read_at(memo.memo_fd, entry_position, bytes, memo_entry_size) != memo_entry_size) {
    memo_report(message_disk_error);
    return -1;
  }
  memo_entry_unpack(bytes, entry);
  return 0;
}

void memo_free_chain(int32_t first, int32_t last) {
  assert(memo.memo_fd != -1);
  int32_t file_length = header_file_length(memo.memo_header);
  int32_t old_head = memo_get_i32(memo.memo_header + memo_header_free_head);
  uint8_t link[memo_link_size];
  // On failure the header stays as it was; what the caller wrote before
  // (a deletion's cleared entry) is still flushed, the failure already told.
  if (!memo_is_block_position(first, file_length) || !memo_is_block_position(last, file_length) ||
      file_io_read_at(memo.memo_fd, last, link, memo_link_size) != memo_link_size) {
    memo_report(message_disk_error);
    file_io.sync(memo.memo_fd);
    return;
  }
  // The chain's end names the old free chain first; free_head names the
  // chain only after that, so the free chain is whole at every moment.
  if (!write_link(memo.memo_fd, last, old_head)) {
    memo_report(message_disk_error);
    file_io.sync(memo.memo_fd);
    return;
  }
  memo_put_i32(memo.memo_header + memo_header_free_head, first);
  memo_write_header(memo.memo_fd, memo.memo_header);
}

int memo_delete_entry(int32_t entry_position, memo_entry* deleted) {
  assert(memo.memo_fd != -1 && entry_position > 0);
  memo_entry entry;
  if (memo_read_entry(entry_position, &entry) != 0) return -1;
  memo_tidy_tail();
  bool whole = chain_reaches(entry.first_block, entry.last_block);
  // Counted while the chain is still the record's own, as the load counts it.
  const bool follow = entry.name[0] != 0 && memo_directory_can_follow();
  const int32_t blocks = follow ? memo_chain_bytes(entry.first_block) / memo_block_size : 0;
  // The entry goes first: until the chain is on the free chain it belongs
  // to nothing, never to two chains at once.
  uint8_t zero[memo_entry_size];
  std::memset(zero, 0, sizeof zero);
  if (file_io_write_at(memo.memo_fd, entry_position, zero, memo_entry_size) != memo_entry_size) {
    memo_report(message_disk_error);
    return -1;
  }
  if (whole) {
    memo_free_chain(entry.first_block, entry.last_block);   // writes the header and flushes
  } else {
    // A damaged chain is not put on the free chain: its blocks stay on no
    // chain until Condense leaves them out.
    memo_report(message_disk_error);
    memo_flush();
  }
  // The in-memory directory follows the cleared entry when it can; when it
  // cannot, it is left for the caller's reload (as it always was).
  if (follow) {
    memo_directory_remove(entry_position, entry.first_block, entry.name, entry.remark, blocks);
  } else if (entry.name[0] != 0) {
    memo.directory_current = false;
    memo_index_forget();
  }
  if (deleted != nullptr) *deleted = entry;
  return 0;
}

static int32_t copy_chain_blocks(int target, int32_t first, memo_walk* walk, int32_t* last);

int32_t memo_copy_chain(int target, int32_t first, int32_t* last) {
  assert(memo.memo_fd != -1 && memo.memo_block_buffer != nullptr && target >= 0 && last != nullptr);
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  int32_t copy_first = copy_chain_blocks(target, first, &walk, last);
  memo_walk_end(&walk);
  return copy_first;
}

// memo_copy_chain along `walk`.
static int32_t copy_chain_blocks(int target, int32_t first, memo_walk* walk, int32_t* last) {
  uint8_t* block = memo.memo_block_buffer;
  int32_t source = first;
  int32_t copy_first = memo_no_block;
  int32_t previous = memo_no_block;
  do {
    if (!memo_walk_visit(walk, source) ||
        file_io_read_at(memo.memo_fd, source, block, memo_block_size) != memo_block_size) {
      memo_report(message_disk_error);
      return -1;
    }
    source = memo_get_i32(block + memo_block_next);
    // The copy is written whole with link -1 and linked once covered.
    memo_put_i32(block + memo_block_next, memo_no_block);
    int32_t copy = memo_append_block(target, memo.condense_header);
    if (copy == -1) {
      memo_report(message_disk_error);
      return -1;
    }
    if (previous != memo_no_block) {
      if (!write_header_raw(target, memo.condense_header) || !write_link(target, previous, copy)) {
        memo_report(message_disk_error);
        return -1;
      }
    } else {
      copy_first = copy;
    }
    previous = copy;
  } while (source != memo_no_block);
  if (!write_header_raw(target, memo.condense_header)) {
    memo_report(message_disk_error);
    return -1;
  }
  *last = previous;
  return copy_first;
}

int memo_save_record(const uint8_t* name, const uint8_t* remark, int16_t lines, int32_t existing_entry) {
  assert(memo.memo_fd != -1 && name != nullptr && remark != nullptr && existing_entry >= 0);
  memo_entry old;
  bool old_whole = false;
  int32_t position;
  if (existing_entry > 0) {
    if (memo_read_entry(existing_entry, &old) != 0) {
      memo_load_directory();
      return -1;
    }
    old_whole = chain_reaches(old.first_block, old.last_block);
    position = existing_entry;
  } else {
    position = memo_find_free_entry(memo.memo_fd, memo.memo_header);
    if (position == -1) {
      memo_load_directory();
      return -1;
    }
  }
  // The file as it is before the content: what is not kept of the
  // content is cut off again.
  memo_tidy_tail();
  const int32_t length_before = header_file_length(memo.memo_header);
  const int64_t size_before = file_io.length(memo.memo_fd);
  int32_t last = memo_no_block;
  bool complete = false;
  int32_t first = write_content_chain(lines, &last, &complete);   // leaves the header on disk covering the chain
  // A new record keeps what was written; a replaced record is given up for
  // the new one only when the new content is there whole.  What was
  // written of it then names nothing: the header gives it up first, then
  // the file is cut back to its length before.
  if (first == -1 || (existing_entry > 0 && !complete)) {
    if (size_before >= 0 && header_file_length(memo.memo_header) != length_before) {
      memo_put_i32(memo.memo_header + memo_header_file_length, length_before);
      if (write_header_raw(memo.memo_fd, memo.memo_header) && file_io.sync(memo.memo_fd) == 0) {
        cut_back(memo.memo_fd, size_before);
      }
    } else if (size_before >= 0) {
      cut_back(memo.memo_fd, size_before);
    }
    memo_flush();
    memo_load_directory();
    return -1;
  }
  uint8_t bytes[memo_entry_size];
  memo_entry_pack(first, last, name, remark, bytes);
  if (file_io_write_at(memo.memo_fd, position, bytes, memo_entry_size) != memo_entry_size) {
    memo_report(message_disk_error);
    memo_load_directory();
    return -1;
  }
  // The entry names the new content now; the old content can go.  A
  // damaged old chain is left on no chain.
  if (existing_entry > 0 && old_whole) {
    memo_free_chain(old.first_block, old.last_block);
  }
  memo_flush();
  memo_load_directory();
  return 0;
}

static int read_chain_lines(int32_t first_block, memo_walk* walk, memo_line_callback callback, void* context);

int memo_read_lines(int32_t first_block, memo_line_callback callback, void* context) {
  assert(memo.memo_fd != -1 && memo.memo_block_buffer != nullptr && callback != nullptr);
  memo_walk walk;
  memo_walk_begin(&walk, memo.memo_fd, memo.memo_header);
  int result = read_chain_lines(first_block, &walk, callback, context);
  memo_walk_end(&walk);
  return result;
}

// memo_read_lines along `walk`.
static int read_chain_lines(int32_t first_block, memo_walk* walk, memo_line_callback callback, void* context) {
  const uint8_t* block = memo.memo_block_buffer;
  int32_t position = first_block;
  uint8_t line[memo_block_size + 1];
  while (position != memo_no_block) {
    if (!memo_walk_visit(walk, position) ||
        file_io_read_at(memo.memo_fd, position, memo.memo_block_buffer, memo_block_size) != memo_block_size) {
      memo_report(message_disk_error);
      return -1;
    }
    position = memo_get_i32(block + memo_block_next);
    int offset = memo_block_lines;
    int first_in_block = 1;
    while (offset < memo_block_size && block[offset] != memo_block_filler) {
      // A line missing its zero (a damaged block) ends at the block end.
      int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(block + offset),
                                            static_cast<size_t>(memo_block_size - offset)));
      std::memcpy(line, block + offset, static_cast<size_t>(length));
      line[length] = 0;
      int answer = callback(line, length, first_in_block, context);
      if (answer == memo_read_next_block) break;
      if (answer != memo_read_go_on) return 1;
      first_in_block = 0;
      offset += length + 1;
    }
  }
  return 0;
}
