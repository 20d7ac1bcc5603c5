// A read-only view of an open file, mapped into memory, for a reader that
// takes many small pieces from all over a large file (a condense copying
// blocks in the order of the records' names): a copy out of the view
// costs no system call, where each piece read would cost one.
//
// A file can be cut short by another program while it is viewed; touching
// a page past its new end raises SIGBUS.  Every copy is guarded: while a
// view is open, a SIGBUS raised inside file_view_copy ends that copy with
// false, like a short read, and any other SIGBUS goes on to the handler
// that was in place before (the default one ends the program as ever).
//
// The view is made and let go through file_io's map and unmap, so that a
// test can refuse it (the caller then reads through file_io_pread, as it
// does whenever there is no view) or hand one of other bytes.  One view at
// a time, on the thread that opened it.
#pragma once

#include <cstdint>

struct file_view {
  const uint8_t* bytes;   // nullptr: no view
  int64_t length;         // bytes viewed, from offset 0
};

// View the first `length` bytes of `fd` (cut to the file's size).  False,
// with view->bytes nullptr, when the caller must read through file_io
// instead: another view is open, the file or `length` is empty (or less),
// its size cannot be had, or it cannot be mapped.
bool file_view_open(file_view* view, int fd, int64_t length);

// Copy `count` bytes from `offset` to `out`.  False when they are not all
// inside the view, or the file no longer holds them (cut short, or a
// read error of the disk behind the mapping); `out` may then hold part.
bool file_view_copy(const file_view* view, int64_t offset, void* out, long count);

// Let the view go (nothing when there is none).
void file_view_close(file_view* view);

// A view that closes itself when it goes out of scope (no view at all when
// it could not be had: `view.bytes` is then null).
struct file_view_guard {
  file_view view{};
  file_view_guard(int fd, int64_t length) { file_view_open(&view, fd, length); }
  ~file_view_guard() { file_view_close(&view); }
  file_view_guard(const file_view_guard&) = delete;
  file_view_guard& operator=(const file_view_guard&) = delete;
  // The view when there is one, else null.
  const file_view* get() const { return view.bytes != nullptr ? &view : nullptr; }
};
