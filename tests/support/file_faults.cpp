#include "support/file_faults.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "support/test_dir.h"

// Where the last short transfer stopped (-1: none to finish).
static int short_fd = -1;
static int64_t short_end = -1;

file_faults_scope::file_faults_scope() : saved(file_io) { short_fd = -1; }

file_faults_scope::~file_faults_scope() {
  file_io = saved;
  short_fd = -1;
}

static long file_faults_mark_short(int fd, long got, int64_t offset) {
  if (got > 0) {
    short_fd = fd;
    short_end = offset + got;
  }
  return got;
}

long file_faults_pread_short(int fd, void* buffer, long count, long part, int64_t offset) {
  if (part > count) part = count;
  if (part <= 0) return 0;
  return file_faults_mark_short(fd, file_io_native().pread(fd, buffer, part, offset), offset);
}

long file_faults_pwrite_short(int fd, const void* buffer, long count, long part, int64_t offset) {
  if (part > count) part = count;
  if (part <= 0) return 0;
  return file_faults_mark_short(fd, file_io_native().pwrite(fd, buffer, part, offset), offset);
}

bool file_faults_retry(int fd, int64_t offset) {
  if (fd != short_fd || offset != short_end) return false;
  short_fd = -1;
  short_end = -1;
  return true;
}

// The cut view: a scratch file holding the first `view_cut` bytes of the
// file behind as many bytes of padding as put the cut on a page boundary,
// mapped with the view's length after the padding.  Past the scratch
// file's end every page raises SIGBUS, as the pages of a cut file do.
static int64_t view_cut = 0;
static int64_t view_padding = 0;

static const void* cut_map(int fd, int64_t length) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t kept = view_cut < length ? view_cut : length;
  view_padding = (page - kept % page) % page;
  std::string pattern = test_dir_temporary_base() + "/qj7view.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int scratch = ::mkstemp(name.data());
  if (scratch < 0) return nullptr;
  ::unlink(name.data());
  std::vector<char> bytes(static_cast<size_t>(view_padding + kept), '\0');
  // The system's own reads: a test's pread counting calls sees none of these.
  bool copied = true;
  for (int64_t done = 0; copied && done < kept;) {
    const ssize_t got = ::pread(fd, bytes.data() + view_padding + done, static_cast<size_t>(kept - done), done);
    copied = got > 0;
    if (copied) done += got;
  }
  copied = copied && ::pwrite(scratch, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  void* mapped = copied ? ::mmap(nullptr, static_cast<size_t>(view_padding + length), PROT_READ, MAP_SHARED, scratch, 0)
                        : MAP_FAILED;
  ::close(scratch);
  if (mapped == MAP_FAILED) return nullptr;
  return static_cast<const char*>(mapped) + view_padding;
}

static int cut_unmap(const void* address, int64_t length) {
  void* start = const_cast<char*>(static_cast<const char*>(address) - view_padding);
  return ::munmap(start, static_cast<size_t>(length + view_padding)) == 0 ? 0 : -1;
}

void file_faults_cut_views_at(int64_t offset) {
  view_cut = offset;
  file_io.map = cut_map;
  file_io.unmap = cut_unmap;
}

void file_faults_refuse_views() {
  file_io.map = [](int, int64_t) -> const void* {
    errno = ENOMEM;
    return nullptr;
  };
}
