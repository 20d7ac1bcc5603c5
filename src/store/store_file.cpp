#include "store/store_file.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/directory_io.h"
#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/random_source.h"
#include "platform/system_clock.h"
#include "platform/system_environment.h"

// Names tried before a directory counts as unable to take the file.
static constexpr int name_attempts = 64;

// The module's state: the generator of file names.
struct store_file_state {
  uint64_t name_state = 0;   // 0 until seeded
};

constinit static store_file_state names;

void store_file_reset() { names = store_file_state{}; }

// Next value of a xorshift generator seeded once from the system's random
// source (or, failing that, the clock and the process id).
static uint64_t next_random() {
  uint64_t& state = names.name_state;
  if (state == 0) {
    uint64_t seed = 0;
    if (random_source.fill(&seed, sizeof seed) != static_cast<long>(sizeof seed)) {
      seed = static_cast<uint64_t>(system_clock.now()) * 0x9E3779B97F4A7C15ull ^
             static_cast<uint64_t>(system_environment.process_id());
    }
    state = seed != 0 ? seed : 0x2545F4914F6CDD1Dull;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int store_file_current_directory(char* path) {
  assert(path != nullptr);
  if (directory_io.current(path, store_file_path_size) != 0) return -1;
  return 0;
}

int store_file_create(const char* directory, const char* extension, char* path) {
  assert(directory != nullptr && extension != nullptr && path != nullptr);
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char base[store_file_path_size];
  if (directory[0] == '/') {
    if (std::strlen(directory) >= sizeof base) return -1;
    std::strcpy(base, directory);
  } else if (std::strcmp(directory, ".") == 0) {
    if (store_file_current_directory(base) != 0) return -1;
  } else {
    char here[store_file_path_size];
    if (store_file_current_directory(here) != 0) return -1;
    int n = std::snprintf(base, sizeof base, "%s/%s", here, directory);
    if (n < 0 || static_cast<size_t>(n) >= sizeof base) return -1;
  }
  size_t length = std::strlen(base);
  while (length > 1 && base[length - 1] == '/') base[--length] = '\0';
  const char* separator = (length > 0 && base[length - 1] == '/') ? "" : "/";

  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    char name[9];
    uint64_t bits = next_random();
    for (int i = 0; i < 8; ++i) {
      name[i] = letters[bits % (sizeof letters - 1)];
      bits /= sizeof letters - 1;
    }
    name[8] = '\0';
    int n = std::snprintf(path, store_file_path_size, "%s%s%s%s", base, separator, name, extension);
    if (n < 0 || static_cast<size_t>(n) >= store_file_path_size) return -1;
    int fd = file_io.open(path, file_create_private);
    if (fd >= 0) {
      // Removed by a signal handler should a signal end the run.
      leftover_files_add(path);
      return fd;
    }
    // Only a name that is taken is worth another try; anything else (no
    // such directory, no permission) fails the same way for every name.
    if (file_io.kind(path) == file_kind_missing) return -1;
  }
  return -1;
}
