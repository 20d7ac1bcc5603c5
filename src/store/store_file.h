// Private files of the list store (the swap file and the spill file).
//
// Each is created under a fresh name of eight random letters and digits plus
// its extension, exclusively (an existing name is never opened or
// truncated), without following a link, readable and writable by the user
// alone.  The full path is kept so that the file can be deleted even after
// the program changed its current directory.
#pragma once

#include <cstddef>

inline constexpr size_t store_file_path_size = 4096;

// Create the file in `directory` (relative names are taken from the current
// directory).  The descriptor, with the file's full path in `path`; or -1
// when the directory cannot take a new file (or the path would not fit).
int store_file_create(const char* directory, const char* extension, char* path);

// The current directory as a full path, into `path` (store_file_path_size
// bytes).  0, or -1.
int store_file_current_directory(char* path);

// Back to the initial state: the name generator is seeded again at the
// next file.
void store_file_reset();
