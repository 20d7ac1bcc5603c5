#include "platform/file_io.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int native_kind(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return file_kind_missing;
  if (S_ISREG(st.st_mode)) return file_kind_regular;
  if (S_ISDIR(st.st_mode)) return file_kind_directory;
  return file_kind_other;
}

static int native_open(const char* path, int mode) {
  assert(path != nullptr);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int permissions = 0666;
  switch (mode) {
    case file_read_only: flags |= O_RDONLY; break;
    case file_read_write: flags |= O_RDWR; break;
    case file_create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case file_create_private:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      permissions = 0600;
      break;
    case file_create_new: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    default: return file_open_failed;
  }
  // Refuse what is not a regular file before opening it, so that a FIFO or
  // a device is never opened (and a device is never truncated).
  int kind = native_kind(path);
  if (kind == file_kind_directory || kind == file_kind_other) {
    errno = EISDIR;
    return file_open_refused;
  }
  int fd;
  do {
    fd = ::open(path, flags, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return file_open_failed;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return file_open_refused;
  }
  // Of the flags given, F_SETFL keeps only the status flags (none but
  // O_NONBLOCK here), so the open's own flags without it say it all.
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Repeat `step` (one call moving up to the bytes left, from `done` on)
// until `count` bytes have moved or the end came: EINTR is tried again,
// and a failure after some bytes gives those bytes.  errno is cleared
// before each step, so that a step failing without setting it (a test's
// member) is not taken for an interrupted one.
template <typename transfer_step>
static long transfer_whole(long count, transfer_step step) {
  long done = 0;
  while (done < count) {
    errno = 0;
    const long n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

static long native_read(int fd, void* buffer, long count) {
  char* p = static_cast<char*>(buffer);
  return transfer_whole(count, [&](long done) { return ::read(fd, p + done, static_cast<size_t>(count - done)); });
}

static long native_write(int fd, const void* buffer, long count) {
  const char* p = static_cast<const char*>(buffer);
  return transfer_whole(count, [&](long done) { return ::write(fd, p + done, static_cast<size_t>(count - done)); });
}

static long native_pread(int fd, void* buffer, long count, int64_t offset) {
  return ::pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
}

static long native_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  return ::pwrite(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
}

static int64_t native_seek(int fd, int64_t offset) {
  off_t r = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

static int64_t native_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

static int native_sync(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

static int native_sync_data(int fd) { return ::fdatasync(fd) == 0 ? 0 : -1; }

static int native_sync_file_system(int fd) { return ::syncfs(fd) == 0 ? 0 : -1; }

static int native_close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

static int native_remove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

static int native_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

// Refused only when another open file holds the lock.  A file system that
// cannot lock at all (ENOLCK, EOPNOTSUPP) must not make every file
// unusable, so there the lock counts as taken.
static int native_lock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EWOULDBLOCK ? -1 : 0;
}

static int native_lock_contents(int fd, int kind) {
  struct flock range {};
  range.l_type = kind == file_lock_shared ? F_RDLCK : kind == file_lock_exclusive ? F_WRLCK : F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;   // to the end of the file, however far it grows
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLKW, &range);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
}

// Tries of a bounded wait for the lock are this far apart.
static const long lock_waiting_step_nanoseconds = 20L * 1000 * 1000;

static int native_lock_waiting(int fd, int seconds) {
  if (seconds == file_lock_wait_forever) {
    int r;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0 || errno == ENOLCK || errno == EOPNOTSUPP ? 0 : -1;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t deadline = (static_cast<int64_t>(now.tv_sec) + (seconds < 0 ? 0 : seconds)) * 1000000000LL + now.tv_nsec;
  for (;;) {
    if (native_lock(fd) == 0) return 0;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline - (static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (left <= 0) return -1;
    struct timespec pause {0, left < lock_waiting_step_nanoseconds ? static_cast<long>(left) : lock_waiting_step_nanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

// /proc/locks has a line for each lock: "1: FLOCK  ADVISORY  WRITE 4321
// 08:02:131090 0 EOF" (device numbers in hex), and lines starting "1: ->"
// for those waiting for one.
static long native_lock_holder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return -1;
  long holder = -1;
  char line[256];
  while (holder == -1 && std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16];
    char mode[16];
    char access[16];
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major_number,
                    &minor_number, &inode) != 7) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 && pid > 0 &&
        major_number == major(st.st_dev) && minor_number == minor(st.st_dev) && inode == st.st_ino) {
      holder = pid;
    }
  }
  std::fclose(table);
  return holder;
}

static int64_t native_free_space(const char* directory) {
  struct statvfs sv;
  if (::statvfs(directory, &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

static int native_identify(int fd, file_identity* out) {
  assert(out != nullptr);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

static int native_identify_path(const char* path, file_identity* out) {
  assert(path != nullptr && out != nullptr);
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

static int native_identify_name(const char* path, file_identity* out) {
  assert(path != nullptr && out != nullptr);
  struct stat st;
  if (::lstat(path, &st) != 0) return -1;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

static int native_truncate(int fd, int64_t length) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

// The entries of a directory (a rename into it) reach the disk only with a
// flush of the directory itself.  Opened without following a link, read
// only; nothing is written through it.
static int native_sync_directory(const char* directory) {
  assert(directory != nullptr);
  int fd = ::open(directory[0] == '\0' ? "." : directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  // Some file systems cannot flush a directory; there is nothing to lose.
  if (r != 0 && (errno == EINVAL || errno == EROFS)) r = 0;
  ::close(fd);
  return r == 0 ? 0 : -1;
}

// Owner and group first: changing them may clear set-id bits, which the
// mode then puts back.  Only the owner (or a privileged process) may give
// a file away, so a refused fchown is not a failure.
static int native_match_attributes(int fd, int model) {
  struct stat st;
  if (::fstat(model, &st) != 0) return -1;
  struct stat own;
  if (::fstat(fd, &own) != 0) return -1;
  if (own.st_uid != st.st_uid || own.st_gid != st.st_gid) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : -1;
}

static bool native_name_is(const char* path, const file_identity* expected) {
  struct stat st;
  return ::lstat(path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == expected->device &&
         static_cast<uint64_t>(st.st_ino) == expected->inode;
}

// The check and the rename cannot be one step by name, so the names are
// exchanged in one step and the check made on what then lies under `to`:
// anything else put under `from` meanwhile is exchanged back, and `to`
// names the old file again.  Where names cannot be exchanged, the check
// comes right before the rename.
static int native_rename_checked(const char* from, const file_identity* expected, const char* to) {
  assert(from != nullptr && expected != nullptr && to != nullptr);
  if (!native_name_is(from, expected)) return -1;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    if (native_name_is(to, expected)) {
      ::unlink(from);   // the old file, under the temporary name now
      return 0;
    }
    ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
    return -1;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return -1;
  if (!native_name_is(from, expected)) return -1;
  return ::rename(from, to) == 0 ? 0 : -1;
}

// A file system that has no such rename (EINVAL: not for this file
// system; ENOSYS: not in this kernel) leaves a way that needs none.
static bool native_rename_flag_refused(int error) { return error == EINVAL || error == ENOSYS; }

static int native_rename_no_replace(const char* from, const char* to) {
  assert(from != nullptr && to != nullptr);
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return file_rename_taken;
  if (!native_rename_flag_refused(errno)) return -1;
  // A second name refuses a name in use as the rename would; the first
  // name then goes.  Should that fail, the file has two names, both its
  // own: nothing is lost.
  if (::link(from, to) != 0) return errno == EEXIST ? file_rename_taken : -1;
  ::unlink(from);
  return 0;
}

// The name itself is the regular file `expected` of at most `largest` bytes.
static bool native_name_is_small(const char* path, const file_identity* expected, int64_t largest) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == expected->device &&
         static_cast<uint64_t>(st.st_ino) == expected->inode && static_cast<int64_t>(st.st_size) <= largest;
}

// As rename_checked, with the check on what is replaced: the names are
// exchanged in one step, the file then under `from` checked, and either
// removed or exchanged back.  Where names cannot be exchanged, the check
// comes right before the rename.
static int native_rename_over(const char* from, const char* to, const file_identity* expected, int64_t largest) {
  assert(from != nullptr && to != nullptr && expected != nullptr);
  if (!native_name_is_small(to, expected, largest)) return file_rename_taken;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    if (native_name_is_small(from, expected, largest)) {
      ::unlink(from);   // the file replaced, under the first name now
      return 0;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? file_rename_taken : -1;
  }
  if (errno == ENOENT) return file_rename_taken;   // `to` went meanwhile
  if (!native_rename_flag_refused(errno)) return -1;
  if (!native_name_is_small(to, expected, largest)) return file_rename_taken;
  return ::rename(from, to) == 0 ? 0 : -1;
}

static int native_duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

static int native_start_writeback(int fd, int64_t offset, int64_t length) {
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0 ? 0
                                                                                                                  : -1;
}

static const void* native_map(int fd, int64_t length) {
  void* mapped = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

static int native_unmap(const void* address, int64_t length) {
  return ::munmap(const_cast<void*>(address), static_cast<size_t>(length)) == 0 ? 0 : -1;
}

static long native_read_link(const char* path, char* out, long size) {
  assert(path != nullptr && out != nullptr && size > 0);
  const ssize_t n = ::readlink(path, out, static_cast<size_t>(size));
  return n < 0 ? -1 : static_cast<long>(n);
}

static int64_t native_link_count(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_nlink);
}

static constexpr file_io_methods native_methods = {
    .open = native_open,
    .read = native_read,
    .write = native_write,
    .pread = native_pread,
    .pwrite = native_pwrite,
    .seek = native_seek,
    .length = native_length,
    .sync = native_sync,
    .close = native_close,
    .remove = native_remove,
    .rename = native_rename,
    .lock = native_lock,
    .kind = native_kind,
    .free_space = native_free_space,
    .identify = native_identify,
    .identify_path = native_identify_path,
    .identify_name = native_identify_name,
    .truncate = native_truncate,
    .sync_directory = native_sync_directory,
    .match_attributes = native_match_attributes,
    .rename_checked = native_rename_checked,
    .duplicate = native_duplicate,
    .start_writeback = native_start_writeback,
    .map = native_map,
    .unmap = native_unmap,
    .sync_data = native_sync_data,
    .sync_file_system = native_sync_file_system,
    .read_link = native_read_link,
    .link_count = native_link_count,
    .rename_no_replace = native_rename_no_replace,
    .rename_over = native_rename_over,
    .lock_contents = native_lock_contents,
    .lock_waiting = native_lock_waiting,
    .lock_holder = native_lock_holder,
};

constinit file_io_methods file_io = native_methods;

const file_io_methods& file_io_native() { return native_methods; }

void file_io_reset() { file_io = native_methods; }

static void* close_behind_thread(void* argument) {
  ::close(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  return nullptr;
}

void file_io_close_behind(int fd) {
  assert(fd >= 0);
  if (file_io.close == native_close) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      pthread_attr_setstacksize(&attributes, 64 * 1024);
      // Every signal blocked: the program's handlers stay on its own thread.
      sigset_t all;
      sigset_t before;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &before);
      pthread_t thread;
      const bool started = pthread_create(&thread, &attributes, close_behind_thread,
                                          reinterpret_cast<void*>(static_cast<intptr_t>(fd))) == 0;
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      pthread_attr_destroy(&attributes);
      if (started) return;
    }
  }
  file_io.close(fd);
}

long file_io_pread(int fd, int64_t offset, void* buffer, long count) {
  char* p = static_cast<char*>(buffer);
  return transfer_whole(count, [&](long done) { return file_io.pread(fd, p + done, count - done, offset + done); });
}

long file_io_pwrite(int fd, int64_t offset, const void* buffer, long count) {
  const char* p = static_cast<const char*>(buffer);
  return transfer_whole(count, [&](long done) { return file_io.pwrite(fd, p + done, count - done, offset + done); });
}

bool file_io_locked_elsewhere(const char* path) {
  assert(path != nullptr);
  int fd = file_io.open(path, file_read_only);
  if (fd < 0) return false;
  // flock locks belong to the open file description: a trial lock on a
  // descriptor of our own fails while any other description holds one, and
  // closing it drops only the trial lock.
  bool held = file_io.lock(fd) != 0;
  file_io.close(fd);
  return held;
}

bool file_io_same_file(int fd, const char* path) {
  assert(path != nullptr);
  file_identity open_file;
  file_identity named;
  if (fd < 0 || file_io.identify(fd, &open_file) != 0 || file_io.identify_path(path, &named) != 0) return false;
  return open_file.device == named.device && open_file.inode == named.inode;
}
