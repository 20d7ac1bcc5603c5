// Files written outside the memo file (an exported record, the printed
// list on disk) take their name only once they are complete: each is
// written as a new file beside its target, under a name of its own, and
// renamed over the target name when it is whole.  So the old file stays
// whole until the new one is, a failure leaves no part of a file, and a
// symlink, FIFO or any other non-directory at the target is replaced,
// never followed or opened.  Files written together are made durable
// together: one sync of their file system, then the renames, then one sync
// of each folder.
#pragma once

#include <string>
#include <vector>

struct file_replacement {
  int fd = -1;            // the new file until it is in place or given up, else -1
  std::string target;     // the name it is to take
  std::string temporary;  // its own name until then
  bool finished = false;  // written and closed, waiting for its rename
};

// What stands at a target name.
enum file_replace_refusal : int {
  file_replace_ok = 0,
  file_replace_directory = 1,   // a directory is never replaced
  file_replace_exists = 2,      // something is there and keep_existing was asked
  file_replace_failed = 3,      // the new file could not be made (errno tells)
};

// Start the new file for `target` (a path; its folder must exist): created
// beside it, must not exist yet, no link followed, rw-rw-rw- less the
// umask, removed again if a signal ends the program while it waits.
// `keep_existing`: refuse when anything at all has the target name.
file_replace_refusal file_replace_begin(file_replacement* r, const std::string& target, bool keep_existing);

// The new file is written: it waits for file_replace_commit.  0, or -1
// when it was never begun.
int file_replace_finish(file_replacement* r);

// Give the new file up: closed and removed; the target is untouched.
void file_replace_abandon(file_replacement* r);

// Put every finished file of `files` in its place: one sync (of the file
// when there is one, else of their file system), every file closed and
// renamed, one sync of each folder.  0, or -1 with errno
// when the sync or a rename failed (the files not renamed are removed;
// each target is then either its old self or the whole new file).  The
// list is emptied either way.
int file_replace_commit(std::vector<file_replacement>* files);
