#include "platform/leftover_files.h"

#include <unistd.h>

#include <cassert>
#include <csignal>
#include <cstring>

// A place is in use only once its path is complete: `used` is set after
// the copy and cleared before the path is touched again, so a handler that
// interrupts either never reads half a path.
struct leftover_file {
  volatile sig_atomic_t used;
  char path[leftover_files_path_size];
};

struct leftover_files_state {
  leftover_file files[leftover_files_capacity];
};

constinit static leftover_files_state leftover = {};

bool leftover_files_add(const char* path) {
  assert(path != nullptr && path[0] != '\0');
  size_t length = std::strlen(path);
  if (length >= leftover_files_path_size) return false;
  for (leftover_file& file : leftover.files) {
    if (file.used) continue;
    std::memcpy(file.path, path, length + 1);
    file.used = 1;
    return true;
  }
  return false;
}

void leftover_files_drop(const char* path) {
  assert(path != nullptr);
  for (leftover_file& file : leftover.files) {
    if (file.used && std::strcmp(file.path, path) == 0) file.used = 0;
  }
}

void leftover_files_remove_all() {
  for (leftover_file& file : leftover.files) {
    if (!file.used) continue;
    file.used = 0;
    unlink(file.path);
  }
}

int leftover_files_count() {
  int count = 0;
  for (const leftover_file& file : leftover.files) count += file.used ? 1 : 0;
  return count;
}

void leftover_files_reset() {
  for (leftover_file& file : leftover.files) file.used = 0;
}
