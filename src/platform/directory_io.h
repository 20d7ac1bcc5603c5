// Directory services: the current directory, changing it, the entries of a
// directory and the resolved form of a path, through the one record
// `directory_io`, so that tests can make any of them fail or show a
// directory of their own making.
#pragma once

#include <cstddef>
#include <cstdint>

// What `current` gives when the buffer is too small for the path.
inline constexpr int directory_io_too_small = -2;

// One entry of a listing, valid during the visit only.  Links are
// followed: a link counts as what it names.
struct directory_io_entry {
  const char* name;   // as on disk; "." and ".." are not listed
  int kind;           // a file_kind (platform/file_io.h)
  int64_t size;       // bytes
  int64_t modified;   // modification time, seconds since the epoch
};

using directory_io_visit = void (*)(void* context, const directory_io_entry& entry);

struct directory_io_methods {
  // The current directory, NUL-terminated, into `buffer` (size bytes): 0;
  // directory_io_too_small; or -1 when it cannot be had.
  int (*current)(char* buffer, size_t size);
  int (*change)(const char* path);   // 0, or -1 with the current directory unchanged
  // Visit every entry of `directory` that can be examined: 0, or -1 when
  // the directory cannot be read.
  int (*list)(const char* directory, directory_io_visit visit, void* context);
  // The absolute path without links, "." or "..", into `out` (size bytes):
  // 0, or -1 (also when it does not fit).
  int (*resolve)(const char* path, char* out, size_t size);
};

extern directory_io_methods directory_io;

// The real services of this system.
const directory_io_methods& directory_io_native();

// Put the real services back into `directory_io`.
void directory_io_reset();
