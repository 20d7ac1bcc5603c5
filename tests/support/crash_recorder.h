// A recording layer for the file services, for the crash-state tests
// (docs/crash_states.md).  Installed in `file_io`, it passes every call on
// to the services that were there before and logs, in program order, what
// each call did to the files of one folder: every write (its offset and
// the bytes that went), every cut or extension, every sync or sync_data of
// a file, every create, rename and removal of a name, and every sync of
// the folder itself.  Descriptors are followed from the open that made
// them (and their duplicates) to their close, so a file is known by what
// it is, not by the name it had: a file renamed over another stays the
// same file in the log.  The operation under test marks in the log what
// it told its caller is done (crash_recorder_acknowledge).
//
// A rename_checked over an existing name is logged as the system makes
// it: the two names exchanged, then the old file's name removed.  Files
// outside the folder (the texts an import reads, the terminal) are passed
// through and not logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

enum crash_event_kind : int {
  crash_event_write = 0,           // `bytes` written at `offset` of `file`
  crash_event_truncate = 1,        // `file` cut or extended to `offset` bytes (also a create that empties it)
  crash_event_sync = 2,            // sync or sync_data of `file`: everything written to it before is durable
  crash_event_name = 3,            // a create, rename or removal: `names` changed in one step
  crash_event_sync_directory = 4,  // the folder's names flushed: every name change before is durable
  crash_event_acknowledged = 5,    // the operation told its caller that `text` is done
};

// A name of the folder and the file it leads to after a change (-1: the
// name is gone).
struct crash_name_change {
  std::string path;   // absolute
  int file = -1;
};

struct crash_event {
  int kind = crash_event_write;
  int file = -1;                           // write, truncate, sync
  int64_t offset = 0;                      // write: where; truncate: the new size
  std::string bytes;                       // write
  std::vector<crash_name_change> names;    // name: a rename changes two names at once
  // The call that made it ("pwrite", "rename_checked"...), or what was
  // acknowledged.
  std::string text;
};

// A file the log speaks of, by number.
struct crash_file {
  std::string path;       // the name it was first known by (absolute)
  bool existed = false;   // in the folder when the recording began
  std::string initial;    // its bytes, durable, when the log first knew it ("" for a file the log created)
};

struct crash_log {
  std::string folder;                            // absolute, as realpath gives it
  std::vector<crash_file> files;
  std::vector<crash_name_change> initial_names;  // every regular file of the folder when the recording began
  std::vector<crash_event> events;               // in program order
  // What the folder holds at the end that the log does not explain (a
  // name changed by a call the layer does not stand in front of): each a
  // line; a log with any is no model of the operation.
  std::vector<std::string> unexplained;
};

// Start recording the files of `folder` (relative to the current
// directory or absolute): the regular files in it now are taken as they
// are, durable, and the layer goes into `file_io` over what is there.
// False when the folder cannot be read (nothing is installed then).
bool crash_recorder_begin(const std::string& folder);

// Mark in the log that the operation has told its caller `what` is done.
void crash_recorder_acknowledge(const std::string& what);

// Put back the services that were in `file_io` at crash_recorder_begin and
// give the log.
crash_log crash_recorder_end();

// True while a recording runs.
bool crash_recorder_active();

// Ends a recording that is still running when it goes out of scope (an
// ASSERT that returns early), so that no test is left recorded.
struct crash_recorder_scope {
  crash_recorder_scope() = default;
  ~crash_recorder_scope();
  crash_recorder_scope(const crash_recorder_scope&) = delete;
  crash_recorder_scope& operator=(const crash_recorder_scope&) = delete;
};

// The absolute form of `path` (relative to the current directory): its
// folder through realpath, then its last part.  "" when the folder cannot
// be resolved.
std::string crash_recorder_absolute(const std::string& path);
