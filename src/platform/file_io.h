// File services.  Every file access of the program goes through the one
// record `file_io`, so that tests can replace a member to make the n-th read,
// write or sync fail, or come back short, without touching the callers.
// Each kind of transfer has a member of its own (read, pread, map...), so
// that a test faults the very call the program makes, and the program takes
// the same path under a test as without one.
//
// Opening never blocks: names that are directories, FIFOs, sockets or
// devices are refused (the open gives file_open_refused rather than
// file_open_failed), and regular files are opened with O_NONBLOCK and then
// switched back.
#pragma once

#include <cstddef>
#include <cstdint>

enum file_open_mode : int {
  file_read_only = 0,      // existing file, reading
  file_read_write = 1,     // existing file, reading and writing
  file_create = 2,         // reading and writing, created or emptied (rw-rw-rw- less umask)
  file_create_private = 3, // reading and writing, must not exist yet, no link followed, rw-------
  file_create_new = 4,     // reading and writing, must not exist yet, no link followed, rw-rw-rw- less umask
};

enum file_kind : int {
  file_kind_missing = 0,   // nothing by that name (or the name cannot be looked up)
  file_kind_regular = 1,   // a regular file, or a link to one
  file_kind_directory = 2,
  file_kind_other = 3,     // FIFO, socket, device
};

// What an open gives instead of a descriptor.
inline constexpr int file_open_failed = -1;    // missing, not permitted, no room...
inline constexpr int file_open_refused = -2;   // exists but is not a regular file

// What rename_no_replace and rename_over give when the name to be taken
// is not free for them (nothing is then changed).
inline constexpr int file_rename_taken = -2;

// Which file a name or a descriptor reaches: the same device and inode is
// the same file, whatever name or link reaches it.
struct file_identity {
  uint64_t device;
  uint64_t inode;
};

struct file_io_methods {
  int (*open)(const char* path, int mode);   // descriptor, file_open_failed or file_open_refused
  long (*read)(int fd, void* buffer, long count);          // bytes read, or -1
  long (*write)(int fd, const void* buffer, long count);   // bytes written, or -1
  // One positioned transfer of up to `count` bytes at `offset` (a single
  // pread or pwrite: the file's offset is left alone, and it may move fewer
  // bytes than asked).  Bytes moved, 0 at the end of the file (or when
  // nothing more can be written), or -1 (errno EINTR: interrupted before
  // any byte moved, to be tried again).  file_io_pread and file_io_pwrite
  // repeat them for whole transfers.
  long (*pread)(int fd, void* buffer, long count, int64_t offset);
  long (*pwrite)(int fd, const void* buffer, long count, int64_t offset);
  int64_t (*seek)(int fd, int64_t offset);                 // from the start; new offset or -1
  int64_t (*length)(int fd);                               // size in bytes, or -1
  int (*sync)(int fd);                                     // 0, or -1
  int (*close)(int fd);                                    // 0, or -1
  int (*remove)(const char* path);                         // 0, or -1
  int (*rename)(const char* from, const char* to);         // 0, or -1
  int (*lock)(int fd);             // exclusive advisory lock without waiting: 0, or -1 when held elsewhere
  int (*kind)(const char* path);   // a file_kind
  int64_t (*free_space)(const char* directory);  // bytes available to this user, or -1
  int (*identify)(int fd, file_identity* out);                 // 0, or -1
  int (*identify_path)(const char* path, file_identity* out);  // links followed; 0, or -1
  int (*identify_name)(const char* path, file_identity* out);  // the name itself, no link followed; 0, or -1
  int (*truncate)(int fd, int64_t length);                     // cut (or extend) to `length` bytes: 0, or -1
  int (*sync_directory)(const char* directory);                // flush a directory's entries: 0, or -1
  // Give `fd` the permission bits of the file open as `model`, and its
  // owner and group where this process may set them: 0, or -1 when the
  // permission bits could not be set.
  int (*match_attributes)(int fd, int model);
  // Rename `from` over `to` only while `from` is still the file `expected`
  // (the name itself, no link followed): 0; -1 when it could not be
  // renamed, or when `from` names something else (nothing is then changed).
  int (*rename_checked)(const char* from, const file_identity* expected, const char* to);
  // A second descriptor of the same open file (closing one leaves the
  // other), or -1.
  int (*duplicate)(int fd);
  // Start writing `length` bytes from `offset` out to the disk without
  // waiting for them: a hint that lets a later sync find less to do.  It
  // promises nothing about what is on the disk; only `sync` does.  0, or
  // -1 (callers may ignore it).
  int (*start_writeback)(int fd, int64_t offset, int64_t length);
  // A read-only view of the first `length` bytes of `fd`, shared with the
  // file (what is written to the file shows in it): its address, or nullptr
  // when it cannot be had.  `length` is more than 0 and no more than the
  // file's size.  For platform/file_view.h, which guards the copies out of it.
  const void* (*map)(int fd, int64_t length);
  // Let a view from `map` of `length` bytes go: 0, or -1.
  int (*unmap)(const void* address, int64_t length);
  // Flush the file's data to the disk, and of its metadata only what reading
  // the data back needs (fdatasync): for writes that leave the file's size
  // as it is.  0, or -1.
  int (*sync_data)(int fd);
  // Flush every file of the file system that holds `fd` (syncfs): one call
  // for many files written together.  0, or -1.
  int (*sync_file_system)(int fd);
  // The text of the symbolic link `path` (the name itself, not what it
  // leads to) into `out`, at most `size` bytes and no NUL added: its
  // length (`size` when it may not have fitted), or -1 with errno EINVAL
  // when `path` names something that is no link, ENOENT when it names
  // nothing.
  long (*read_link)(const char* path, char* out, long size);
  // How many names (hard links) the file open as `fd` has, or -1.
  int64_t (*link_count)(int fd);
  // Give the file named `from` the name `to` only while nothing has that
  // name, in one step (no moment when a file put there meanwhile is
  // replaced): 0; file_rename_taken when something has it; -1 when it
  // could not be renamed.  Where the file system cannot rename that way,
  // a second name is made (link, which refuses a name in use) and `from`
  // removed.
  int (*rename_no_replace)(const char* from, const char* to);
  // Rename `from` over `to` only while `to` is still the regular file
  // `expected` (the name itself, no link followed) and holds at most
  // `largest` bytes: 0, the file it was removed; file_rename_taken when
  // `to` is missing or anything else; -1 when it could not be renamed.
  // Nothing is changed unless 0 (but for an exchange of names that could
  // not be undone, -1: then `to` names the file `from` named, and `from`
  // what stood in its place, nothing removed).
  int (*rename_over)(const char* from, const char* to, const file_identity* expected, int64_t largest);
  // The lock on a file's contents, beside the exclusive lock of `lock`
  // (which only writers take): a lock of the open file description (an
  // OFD lock over the whole file), so that it goes with the last close of
  // `fd` and no other close touches it.  `kind` is file_lock_shared (a
  // reader, for as long as it reads), file_lock_exclusive (a change in
  // progress) or file_lock_none (let it go).  Waits while another open
  // file holds one that is in the way.  0, or -1 (the lock cannot be had).
  // A file system that cannot lock this way counts the lock as taken.
  int (*lock_contents)(int fd, int kind);
  // `lock` that waits up to `seconds` for the exclusive lock to come free
  // (file_lock_wait_forever: as long as it takes): 0, or -1 when it did
  // not come free in time.
  int (*lock_waiting)(int fd, int seconds);
  // The process id of the running program that holds the exclusive lock
  // of `lock` on the file open as `fd` (found in the system's table of
  // locks), or -1 when it cannot be told.
  long (*lock_holder)(int fd);
};

// The kinds of file_io.lock_contents.
enum file_lock_kind : int {
  file_lock_none = 0,
  file_lock_shared = 1,
  file_lock_exclusive = 2,
};

// file_io.lock_waiting's bound for a wait without end.
inline constexpr int file_lock_wait_forever = -1;

extern file_io_methods file_io;

// The real services of this system.
const file_io_methods& file_io_native();

// Put the real services back into `file_io`.
void file_io_reset();

// True when `path` names an existing file that is held under an exclusive
// lock (the open memo file of this or another running copy): such a file
// must not be emptied and written over.
bool file_io_locked_elsewhere(const char* path);

// True when `path` names the very file open on `fd` (same device and
// inode, whatever name or link reaches it).
bool file_io_same_file(int fd, const char* path);

// Close `fd` without waiting for what the last close of a file costs (a
// file whose name is gone gives its pages and blocks back then, which
// takes milliseconds for a large one): a thread of its own closes it.
// With a test's close in `file_io` (or no thread to be had), the close is
// made at once through the record.  No result: only for a descriptor whose
// close has nothing left to report, such as one already flushed.
void file_io_close_behind(int fd);

// Read or write exactly `count` bytes at `offset`, leaving the file's
// offset alone: file_io.pread (file_io.pwrite) until every byte has moved,
// a transfer that comes back short going on from where it stopped.  EINTR
// is tried again; the end of the file (0), or a failure after some bytes,
// ends it with the bytes moved so far.  Give the number of bytes
// transferred (short or -1 on failure).
long file_io_pread(int fd, int64_t offset, void* buffer, long count);
long file_io_pwrite(int fd, int64_t offset, const void* buffer, long count);
