#include "memo/memo_commit.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_format.h"
#include "platform/file_io.h"

namespace {

struct pending_entry {
  int32_t position = 0;   // the entry
  uint8_t value = 0;      // its first name byte
  uint8_t folded[memo_name_size] = {};
};

struct pending_link {
  int32_t block = 0;
  int32_t next = 0;
};

// Slots of the two look-up tables (a power of two, twice the records a
// group holds, so that a probe ends soon).
constexpr int32_t table_slots = 2 * memo_commit_group_records;

uint32_t hash_bytes(const uint8_t* bytes, int count) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

uint32_t hash_position(int32_t position) {
  uint8_t bytes[4];
  memo_put_i32(bytes, position);
  return hash_bytes(bytes, 4);
}

// The group of the open memo file.  Invariants: count is 0 exactly when
// nothing is pending (links 0, header null); fd is the file of every
// pending write; links <= count (a record needs at most one new block).
struct commit_group {
  int fd = -1;
  int32_t count = 0;
  pending_entry entries[memo_commit_group_records] = {};
  int32_t links = 0;
  pending_link link[memo_commit_group_records] = {};
  uint8_t* header = nullptr;   // the header image to give directory_head, or null
  int32_t directory_head = -1;
  // Open-addressed tables of the entries (index + 1, 0 free) by folded
  // name and by position, so that a search asks in constant time whether
  // a record waits in the group.
  int16_t by_name[table_slots] = {};
  int16_t by_position[table_slots] = {};
};

constinit commit_group group;

}  // namespace

void memo_commit_add_entry(int fd, int32_t entry_position, uint8_t value, const uint8_t* folded_name) {
  assert(group.count < memo_commit_group_records && (group.count == 0 || group.fd == fd));
  group.fd = fd;
  const int32_t index = group.count++;
  pending_entry& e = group.entries[index];
  e.position = entry_position;
  e.value = value;
  std::memcpy(e.folded, folded_name, memo_name_size);
  uint32_t slot = hash_bytes(folded_name, memo_name_size) & (table_slots - 1);
  while (group.by_name[slot] != 0) slot = (slot + 1) & (table_slots - 1);
  group.by_name[slot] = static_cast<int16_t>(index + 1);
  slot = hash_position(entry_position) & (table_slots - 1);
  while (group.by_position[slot] != 0) slot = (slot + 1) & (table_slots - 1);
  group.by_position[slot] = static_cast<int16_t>(index + 1);
}

void memo_commit_add_link(int32_t block, int32_t next) {
  assert(group.links < memo_commit_group_records);
  group.link[group.links++] = pending_link{block, next};
}

void memo_commit_set_directory_head(uint8_t* header, int32_t head) {
  group.header = header;
  group.directory_head = head;
}

int32_t memo_commit_count() { return group.count; }

bool memo_commit_full() { return group.count >= memo_commit_group_records; }

bool memo_commit_holds_name(const uint8_t* folded_name) {
  if (group.count == 0) return false;
  for (uint32_t slot = hash_bytes(folded_name, memo_name_size) & (table_slots - 1); group.by_name[slot] != 0;
       slot = (slot + 1) & (table_slots - 1)) {
    if (std::memcmp(group.entries[group.by_name[slot] - 1].folded, folded_name, memo_name_size) == 0) return true;
  }
  return false;
}

bool memo_commit_holds_entry(int32_t entry_position) {
  if (group.count == 0) return false;
  for (uint32_t slot = hash_position(entry_position) & (table_slots - 1); group.by_position[slot] != 0;
       slot = (slot + 1) & (table_slots - 1)) {
    if (group.entries[group.by_position[slot] - 1].position == entry_position) return true;
  }
  return false;
}

// Empty the group (the entries' and links' slots are written before use).
static void group_clear() {
  group.fd = -1;
  group.count = 0;
  group.links = 0;
  group.header = nullptr;
  group.directory_head = -1;
  std::memset(group.by_name, 0, sizeof group.by_name);
  std::memset(group.by_position, 0, sizeof group.by_position);
}

void memo_commit_drop() { group_clear(); }

memo_result memo_commit_flush() {
  if (group.count == 0 && group.links == 0 && group.header == nullptr) return memo_done();
  const int fd = group.fd;
  memo_result result = memo_done();
  // First steps: everything the records need, with the header covering
  // their blocks, durable before anything names it.
  if (file_io.sync(fd) != 0) {
    result = memo_system_failure(message_disk_error);
  } else {
    // Second steps: single bytes and 4-byte links (each inside one sector,
    // so that no torn write can leave half of one), and the header in its
    // own sector.  Any of them may reach the disk without the others: each
    // alone leaves a file whose every record is whole.
    if (group.header != nullptr) {
      memo_put_i32(group.header + memo_header_directory_head, group.directory_head);
      const long written = file_io_pwrite(fd, 0, group.header, memo_header_size);
      if (written != memo_header_size) result = memo_system_failure(message_disk_error, written);
    }
    for (int32_t i = 0; i < group.links && memo_ok(result); ++i) {
      uint8_t bytes[memo_link_size];
      memo_put_i32(bytes, group.link[i].next);
      const long written = file_io_pwrite(fd, group.link[i].block, bytes, memo_link_size);
      if (written != memo_link_size) result = memo_system_failure(message_disk_error, written);
    }
    // The first name bytes of the entries of one directory block go in one
    // write: the block as it is on the disk now (every first step is), the
    // bytes set, the stretch from the first to the last of them written
    // back.  Each byte still lands or not on its own, and every other byte
    // of the stretch is written with the value it has.
    for (int32_t i = 0; i < group.count && memo_ok(result);) {
      const int32_t block = memo_header_size + (group.entries[i].position - memo_header_size) / memo_block_size *
                                                   memo_block_size;
      int32_t end = i;
      int32_t low = memo_block_size;
      int32_t high = -1;
      while (end < group.count && group.entries[end].position >= block &&
             group.entries[end].position < block + memo_block_size) {
        const int32_t at = group.entries[end].position - block + memo_entry_name;
        if (at < low) low = at;
        if (at > high) high = at;
        ++end;
      }
      uint8_t image[memo_block_size];
      const long got = file_io_pread(fd, block, image, memo_block_size);
      if (got != memo_block_size) {
        result = memo_system_failure(message_disk_error, got);
        break;
      }
      for (int32_t k = i; k < end; ++k) image[group.entries[k].position - block + memo_entry_name] = group.entries[k].value;
      const long span = high - low + 1;
      const long written = file_io_pwrite(fd, block + low, image + low, span);
      if (written != span) result = memo_system_failure(message_disk_error, written);
      i = end;
    }
    if (memo_ok(result) && file_io.sync_data(fd) != 0) result = memo_system_failure(message_disk_error);
  }
  group_clear();
  return result;
}
