/*
 * Gives a test its own scratch directory and the file helpers that work in it. test_dir_enter
 * records the current directory and TEMP before it changes them, and test_dir_leave needs that
 * record to put them back before it deletes the tree. Both settings belong to the whole process,
 * so nested uses must be left in reverse order.
 */
#include "support/test_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static void test_dir_remove_tree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      // lstat does not follow links: a symbolic link to a directory is unlinked as an entry, and
      // what it points to stays untouched.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        test_dir_remove_tree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

std::string test_dir_temporary_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::string test_dir_make_temporary(const std::string& prefix) {
  assert(!prefix.empty() && prefix.find('/') == std::string::npos);
  std::string pattern = test_dir_temporary_base() + "/" + prefix + ".XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

test_dir test_dir_enter() {
  test_dir dir;
  std::string made = test_dir_make_temporary("qj7test");
  EXPECT_FALSE(made.empty()) << "cannot make a scratch directory under " << test_dir_temporary_base();
  // Empty when it could not be made: then nothing is entered or removed.
  dir.path = made;
  char cwd[4096];
  dir.previous_cwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  const char* temp = std::getenv("TEMP");
  // Keeps an unset TEMP apart from one set to the empty string, which previous_temp alone cannot
  // do.
  dir.had_temp = temp != nullptr;
  dir.previous_temp = temp != nullptr ? temp : "";
  if (dir.path.empty()) return dir;
  EXPECT_EQ(chdir(dir.path.c_str()), 0);
  setenv("TEMP", dir.path.c_str(), 1);
  return dir;
}

void test_dir_leave(test_dir* dir) {
  EXPECT_EQ(chdir(dir->previous_cwd.c_str()), 0);
  if (dir->had_temp) {
    setenv("TEMP", dir->previous_temp.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
  if (!dir->path.empty()) test_dir_remove_tree(dir->path);
}

void test_dir_write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  // A failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << name;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string test_dir_read_file(const std::string& name, bool* exists) {
  std::ifstream in(name, std::ios::binary);
  if (exists != nullptr) *exists = in.good();
  if (!in.good()) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string test_dir_listing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir gives names in no fixed order, so the sort is what makes listings comparable.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
  return joined;
}
