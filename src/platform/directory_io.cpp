/*
 * Implements the directory services with POSIX calls behind a replaceable table of function
 * pointers. Callers go through `directory_io`, which starts as a copy of the native table;
 * directory_io_reset copies that table back after a test has replaced entries. native_change moves
 * the working directory of the whole process, which native_current and relative paths then follow.
 */
#include "platform/directory_io.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

static int native_current(char* buffer, size_t size) {
  assert(buffer != nullptr);
  if (getcwd(buffer, size) != nullptr) return 0;
  // ERANGE is kept apart so that the caller can retry with a larger buffer.
  return errno == ERANGE ? directory_io_too_small : -1;
}

static int native_change(const char* path) {
  assert(path != nullptr);
  return chdir(path) == 0 ? 0 : -1;
}

static int native_list(const char* directory, directory_io_visit visit, void* context) {
  assert(directory != nullptr && visit != nullptr);
  DIR* d = opendir(directory);
  if (d == nullptr) return -1;
  // Names are examined relative to the opened directory, since they would otherwise be looked up
  // in the current one.
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    // A dangling link names nothing and is left out.
    if (fstatat(dfd, name, &st, 0) != 0) continue;
    directory_io_entry entry;
    entry.name = name;
    entry.kind = S_ISREG(st.st_mode) ? file_kind_regular : S_ISDIR(st.st_mode) ? file_kind_directory : file_kind_other;
    entry.size = static_cast<int64_t>(st.st_size);
    entry.modified = static_cast<int64_t>(st.st_mtime);
    visit(context, entry);
  }
  closedir(d);
  return 0;
}

static int native_resolve(const char* path, char* out, size_t size) {
  assert(path != nullptr && out != nullptr);
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return -1;
  size_t length = std::strlen(resolved);
  int result = -1;
  // Strictly less leaves room for the NUL: a path of 5 characters needs size 6.
  if (length < size) {
    std::memcpy(out, resolved, length + 1);
    result = 0;
  }
  std::free(resolved);
  return result;
}

static constexpr directory_io_methods native_methods = {native_current, native_change, native_list, native_resolve};

constinit directory_io_methods directory_io = native_methods;

const directory_io_methods& directory_io_native() { return native_methods; }

void directory_io_reset() { directory_io = native_methods; }
