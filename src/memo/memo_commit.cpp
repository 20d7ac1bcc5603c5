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
};

constinit commit_group group;

}  // namespace

void memo_commit_add_entry(int fd, int32_t entry_position, uint8_t value, const uint8_t* folded_name) {
  assert(group.count < memo_commit_group_records && (group.count == 0 || group.fd == fd));
  group.fd = fd;
  pending_entry& e = group.entries[group.count++];
  e.position = entry_position;
  e.value = value;
  std::memcpy(e.folded, folded_name, memo_name_size);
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
  for (int32_t i = 0; i < group.count; ++i) {
    if (std::memcmp(group.entries[i].folded, folded_name, memo_name_size) == 0) return true;
  }
  return false;
}

bool memo_commit_holds_entry(int32_t entry_position) {
  for (int32_t i = 0; i < group.count; ++i) {
    if (group.entries[i].position == entry_position) return true;
  }
  return false;
}

void memo_commit_drop() { group = commit_group{}; }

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
    for (int32_t i = 0; i < group.count && memo_ok(result); ++i) {
      const pending_entry& e = group.entries[i];
      const long written = file_io_pwrite(fd, e.position + memo_entry_name, &e.value, 1);
      if (written != 1) result = memo_system_failure(message_disk_error, written);
    }
    if (memo_ok(result) && file_io.sync_data(fd) != 0) result = memo_system_failure(message_disk_error);
  }
  group = commit_group{};
  return result;
}
