// Faults of the file services for tests, and guards that put back what a
// test changed when they go out of scope, also when an ASSERT returns from
// the test early: no fault is left over for the next test.
//
// A test faults a transfer by replacing the member the program calls for
// it: file_io.read or file_io.write at the file's offset, file_io.pread or
// file_io.pwrite at a given one, file_io.map for the mapped view.
// file_io_pread and file_io_pwrite go on after a short positioned transfer
// from where it stopped; the helpers below make one that stays short.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

// file_io as it was when the guard was made, put back when it ends.
struct file_faults_scope {
  file_io_methods saved;
  file_faults_scope();
  ~file_faults_scope();
  file_faults_scope(const file_faults_scope&) = delete;
  file_faults_scope& operator=(const file_faults_scope&) = delete;
};

// A test's variable set to `value` for the scope, and its value from before
// put back when it ends.
template <typename T>
struct file_faults_value {
  T* place;
  T saved;
  file_faults_value(T* where, T value) : place(where), saved(*where) { *place = value; }
  ~file_faults_value() { *place = saved; }
  file_faults_value(const file_faults_value&) = delete;
  file_faults_value& operator=(const file_faults_value&) = delete;
};

// For a test's pread or pwrite member that comes back short: the system's
// own call for the first `part` bytes only (no more than `count`), and the
// call that file_io_pread / file_io_pwrite then make for the rest finds
// nothing more (see file_faults_retry), so that the whole transfer comes
// back short.
long file_faults_pread_short(int fd, void* buffer, long count, long part, int64_t offset);
long file_faults_pwrite_short(int fd, const void* buffer, long count, long part, int64_t offset);

// True once for the call that goes on with a transfer file_faults_*_short
// cut (the same descriptor, at the offset where it stopped): the test's
// member then gives 0 (the end) without counting it as a call of its own.
// Call it first in such a member.
bool file_faults_retry(int fd, int64_t offset);

// From now on (until file_io is put back), the mapped view of a file comes
// up short: its bytes from `offset` on are gone, as if the file had been
// cut there, and a copy that reaches them fails (file_view_copy gives
// false).  The bytes before `offset` are those of the file when the view
// was made.  Replaces file_io.map and file_io.unmap.
void file_faults_cut_views_at(int64_t offset);

// Views of files cannot be had from now on: file_io.map gives nullptr.
void file_faults_refuse_views();
