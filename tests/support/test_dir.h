// A private scratch directory for one test, removed with everything in it
// when the test ends.  It becomes the current directory and TEMP while the
// test runs, so that every file the program creates lands in it.
#pragma once

#include <string>

struct test_dir {
  std::string path;
  std::string previous_cwd;
  std::string previous_temp;
  bool had_temp;
};

// The directory for temporary files: $TMPDIR when set and not empty, else
// /tmp.
std::string test_dir_temporary_base();
// Makes a new private directory <base>/<prefix>.XXXXXX under
// test_dir_temporary_base(); its path, or "" when it cannot be made.
std::string test_dir_make_temporary(const std::string& prefix);

// Make the directory, chdir into it and point TEMP at it.
test_dir test_dir_enter();
// Back to the previous directory and TEMP; remove the directory tree.
void test_dir_leave(test_dir* dir);

// Write `bytes` to `name` (relative to the current directory).
void test_dir_write_file(const std::string& name, const std::string& bytes);
// The whole file, or an empty string with *exists false.
std::string test_dir_read_file(const std::string& name, bool* exists = nullptr);
// Names in a directory (no "." or ".."), sorted.
std::string test_dir_listing(const std::string& directory);
