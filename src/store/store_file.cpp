#include "store/store_file.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

#include "platform/file_io.h"

// Names tried before a directory counts as unable to take the file.
static constexpr int name_attempts = 64;

static uint64_t name_state;

// Next value of a xorshift generator seeded once from the system's random
// source (or, failing that, the clock and the process id).
static uint64_t next_random() {
  if (name_state == 0) {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid());
    }
    name_state = seed != 0 ? seed : 0x2545F4914F6CDD1Dull;
  }
  name_state ^= name_state << 13;
  name_state ^= name_state >> 7;
  name_state ^= name_state << 17;
  return name_state;
}

int store_file_current_directory(char* path) {
  assert(path != nullptr);
  if (getcwd(path, store_file_path_size) == nullptr) return -1;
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
    if (fd >= 0) return fd;
    // Only a name that is taken is worth another try; anything else (no
    // such directory, no permission) fails the same way for every name.
    if (file_io.kind(path) == file_kind_missing) return -1;
  }
  return -1;
}
