// Private files of one run (the list store's swap and spill files) that
// must not outlive it even when a signal ends the process.
//
// The store names each file here once it has made it and lets it go before
// it deletes it; a signal handler then removes whatever is still named,
// with unlink alone, which is safe in a handler.  Paths are full paths, so
// that they stay right after the program changed directory.
#pragma once

// The store's two files, condense's temporary file, and a group of files
// written beside their targets (platform/file_replace.h).
inline constexpr int leftover_files_capacity = 72;
inline constexpr int leftover_files_path_size = 4096;

// Names a file to remove if the process is ended by a signal.  False (and
// nothing named) when all places are taken or the path does not fit.
bool leftover_files_add(const char* path);

// Forgets a named file (before it is deleted the ordinary way).  Nothing
// happens when it is not named.
void leftover_files_drop(const char* path);

// Async-signal-safe: removes every file still named and forgets it.
void leftover_files_remove_all();

// How many files are named (tests read it).
int leftover_files_count();

// Forgets every file without removing any.
void leftover_files_reset();

// For a run without the terminal front end, whose signal handlers remove
// these files (the commands of the command line): every signal whose
// default action ends the process, while it still has that action, gets a
// handler that removes the named files and raises the signal again with
// its default action, so that the process ends by it as before.
void leftover_files_catch_signals();

// Puts back the dispositions leftover_files_catch_signals replaced.
void leftover_files_release_signals();
