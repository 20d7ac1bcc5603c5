/*
 * Gives a store test a private directory tree and a table of file services that can be made to
 * fail on demand. The constructor points TEMP, TMPDIR and the current directory into the tree,
 * resets io_faults and puts wrappers into file_io; the wrappers consult io_faults and otherwise
 * pass the call to file_io_native(). Tests set their faults and free-space figures after
 * constructing the sandbox, because the constructor wipes them. The destructor clears the faults,
 * shuts the store down, looks for leftovers while the directories still exist, and then restores
 * the process's environment.
 */
#include "store_sandbox.h"

#include <sys/stat.h>

#include "store/swap_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "platform/ems_driver.h"
#include "platform/file_io.h"
#include "platform/system_environment.h"
#include "platform/xms_driver.h"
#include "support/file_faults.h"
#include "store/list_store.h"
#include "store/store_memory.h"
#include "store/store_state.h"

// Shared by the wrappers and the functions that set faults. A count of 0 means no fault is set,
// and a negative count means the fault never wears off.
struct io_fault_state {
  int32_t read_skip = 0, read_count = 0;
  int32_t write_skip = 0, write_count = 0;
  std::vector<int32_t> write_calls;  // numbers of the writes to cut short
  int32_t writes = 0;                // writes since fail_write_calls
  bool opens_fail = false;
  std::string open_suffix;
  std::vector<std::string> opened;
  std::map<std::string, int64_t> space;
  std::vector<std::string> space_asked;
  bool space_only_named = false;
};

static io_fault_state io_faults;

// Whether this call is one of those chosen to fail, counting it.
static bool take_fault(int32_t* skip, int32_t* count) {
  // Tested before skip, so calls made while no fault is set use up none of it. With skip 1 and
  // count 2 the first call passes, the next two fail, and later ones pass again.
  if (*count == 0) return false;
  if (*skip > 0) {
    --*skip;
    return false;
  }
  // A negative count is not lowered, so it never reaches 0.
  if (*count > 0) --*count;
  return true;
}

static long faulty_read(int fd, void* buffer, long count) {
  if (take_fault(&io_faults.read_skip, &io_faults.read_count)) {
    // Half the bytes really are transferred, so the file position moves on by that much. A request
    // for 1 byte halves to 0 and returns 0 without touching the file.
    long half = count / 2;
    return half == 0 ? 0 : file_io_native().read(fd, buffer, half);
  }
  return file_io_native().read(fd, buffer, count);
}

// Whether this write is one of those chosen to come back short, counting it.
static bool take_write_fault() {
  // The number is taken before counting, so the first write after fail_write_calls is number 0.
  int32_t call = io_faults.writes++;
  bool chosen = std::find(io_faults.write_calls.begin(), io_faults.write_calls.end(), call) != io_faults.write_calls.end();
  // take_fault stands on the left so that it runs, and counts, even for a write already chosen by
  // its number.
  return take_fault(&io_faults.write_skip, &io_faults.write_count) || chosen;
}

static long faulty_write(int fd, const void* buffer, long count) {
  if (take_write_fault()) {
    long half = count / 2;
    return half == 0 ? 0 : file_io_native().write(fd, buffer, half);
  }
  return file_io_native().write(fd, buffer, count);
}

// The positioned transfers (the swap file's pages) count as reads and
// writes too; a short one stays short.
static long faulty_pread(int fd, void* buffer, long count, int64_t offset) {
  // Answered before take_fault, so a call that file_faults_retry claims uses up neither skip nor
  // count.
  if (file_faults_retry(fd, offset)) return 0;
  if (take_fault(&io_faults.read_skip, &io_faults.read_count)) {
    return file_faults_pread_short(fd, buffer, count, count / 2, offset);
  }
  return file_io_native().pread(fd, buffer, count, offset);
}

static long faulty_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  // Returning here also leaves the write number alone, which keeps the numbers given to
  // fail_write_calls in step with the writes a test expects.
  if (file_faults_retry(fd, offset)) return 0;
  if (take_write_fault()) return file_faults_pwrite_short(fd, buffer, count, count / 2, offset);
  return file_io_native().pwrite(fd, buffer, count, offset);
}

static bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

static int logged_open(const char* path, int mode) {
  // Logged before the fault is applied, so opened_paths() also lists opens that failed.
  io_faults.opened.push_back(path);
  if (io_faults.opens_fail && ends_with(path, io_faults.open_suffix)) return -1;
  return file_io_native().open(path, mode);
}

static int64_t chosen_free_space(const char* directory) {
  io_faults.space_asked.push_back(directory);
  // The match is on the exact string: "." and the full path of the current directory are separate
  // entries.
  auto found = io_faults.space.find(directory);
  if (found != io_faults.space.end()) return found->second;
  return io_faults.space_only_named ? -1 : file_io_native().free_space(directory);
}

static void install_wrappers() {
  file_io.read = faulty_read;
  file_io.write = faulty_write;
  file_io.pread = faulty_pread;
  file_io.pwrite = faulty_pwrite;
  file_io.open = logged_open;
  file_io.free_space = chosen_free_space;
}

void fail_reads(int32_t skip, int32_t count) {
  io_faults.read_skip = skip;
  io_faults.read_count = count;
}

void fail_writes(int32_t skip, int32_t count) {
  io_faults.write_skip = skip;
  io_faults.write_count = count;
}

void fail_write_calls(const std::vector<int32_t>& calls) {
  io_faults.write_calls = calls;
  io_faults.writes = 0;
}

void fail_opens(const std::string& suffix) {
  io_faults.opens_fail = true;
  io_faults.open_suffix = suffix;
}

// The skips may stay, since a count of 0 makes take_fault ignore them. The log of opens and the
// free-space figures are kept.
void clear_io_faults() {
  io_faults.read_count = 0;
  io_faults.write_count = 0;
  io_faults.write_calls.clear();
  io_faults.opens_fail = false;
}

const std::vector<std::string>& opened_paths() { return io_faults.opened; }

const std::vector<std::string>& free_space_asked() { return io_faults.space_asked; }

void set_free_space(const std::string& directory, int64_t bytes, bool only_named) {
  io_faults.space[directory] = bytes;
  // The flag applies to the whole table, and the latest call decides it.
  io_faults.space_only_named = only_named;
}

static void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

static std::string saved_temp;
static std::string saved_tmpdir;
// The saved strings are empty both for an unset variable and for an empty one; these flags tell
// the two apart. There is one set of saved values, so two sandboxes must not be alive at once.
static bool had_temp;
static bool had_tmpdir;

store_sandbox::store_sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qj7store.XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot make a private directory";
  root = name.data();
  temp = root + "/temp";
  sys = root + "/sys";
  cwd = root + "/cwd";
  std::filesystem::create_directory(temp);
  std::filesystem::create_directory(sys);
  std::filesystem::create_directory(cwd);
  char here[4096];
  old_cwd = getcwd(here, sizeof here) != nullptr ? here : "/";
  if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cannot enter " << cwd;
  const char* t = std::getenv("TEMP");
  const char* s = std::getenv("TMPDIR");
  had_temp = t != nullptr;
  had_tmpdir = s != nullptr;
  // Copied before setenv, which may invalidate the pointers getenv returned.
  saved_temp = t != nullptr ? t : "";
  saved_tmpdir = s != nullptr ? s : "";
  setenv("TEMP", temp.c_str(), 1);
  setenv("TMPDIR", sys.c_str(), 1);

  io_faults = io_fault_state{};
  file_io_reset();
  // Must follow file_io_reset, which would otherwise undo the wrappers.
  install_wrappers();
  ems_driver_reset();
  xms_driver_reset();
  store_memory_clear_faults();
  // The configuration of a fresh program.
  EXPECT_FALSE(store.running);
  store.list_slots = 20;
  store.page_capacity = 512;
}

store_sandbox::~store_sandbox() {
  // Faults a test left set must not hit the shutdown below.
  store_memory_clear_faults();
  clear_io_faults();
  if (store.suspended) {
    EXPECT_EQ(0, list_store_resume(2));
  }
  EXPECT_EQ(0, list_store_shutdown());
  EXPECT_EQ(0, store_memory_live()) << "store allocations left after shutdown";
  // Checked after shutdown, when nothing should be left, and before remove_all, which would hide
  // any leftover.
  EXPECT_EQ(std::vector<std::string>{}, store_files_left(*this)) << "swap or spill files left";
  file_io_reset();
  system_environment_reset();
  ems_driver_reset();
  xms_driver_reset();
  // The process leaves the sandbox before its directories are removed.
  if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
  set_or_unset("TEMP", had_temp ? saved_temp.c_str() : nullptr);
  set_or_unset("TMPDIR", had_tmpdir ? saved_tmpdir.c_str() : nullptr);
  // The overload with an error code does not throw, as an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  store.list_slots = 20;
  store.page_capacity = 512;
}

std::vector<std::string> files_with_extension(const std::string& directory, const std::string& extension) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list. An empty extension matches every entry.
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    std::string name = item.path().filename().string();
    if (ends_with(name, extension)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> store_files_left(const store_sandbox& sandbox) {
  std::vector<std::string> left;
  // The listing does not descend into subdirectories, so each directory is named here.
  for (const std::string& directory : {sandbox.root, sandbox.temp, sandbox.sys, sandbox.cwd}) {
    for (const char* extension : {".WB$", ".WB#"}) {
      for (const std::string& name : files_with_extension(directory, extension)) left.push_back(directory + "/" + name);
    }
  }
  return left;
}

std::string fetch_text(int16_t list, int32_t position) {
  uint16_t length = 0xFFFF;
  const uint8_t* bytes = list_fetch(list, position, &length);
  // The status becomes part of the text, so one comparison such as with "<null -4>" checks both
  // the failure and its reason.
  if (bytes == nullptr) return "<null " + std::to_string(list_status) + ">";
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

int insert_text(int16_t list, int32_t position, const std::string& text) {
  // The length is cut to 16 bits, so a text must not exceed 65535 bytes.
  return list_insert(list, position, text.data(), static_cast<uint16_t>(text.size()));
}

std::vector<std::string> list_texts(int16_t list) {
  std::vector<std::string> texts;
  int32_t count = list_count(list);
  for (int32_t i = 0; i < count; ++i) texts.push_back(fetch_text(list, i));
  return texts;
}

std::string sized_text(int tag, size_t length) {
  // Tag 3 and length 6 give "#3:ghi": at size 3 the letter is 'a' + 6.
  std::string text = "#" + std::to_string(tag) + ":";
  while (text.size() < length) text.push_back(static_cast<char>('a' + (tag + text.size()) % 26));
  // Cuts the prefix when length is shorter than it: tag 12 with length 2 gives "#1", which tag 13
  // gives too.
  text.resize(length);
  return text;
}

int64_t swap_file_size() {
  struct stat st;
  if (swap_file_descriptor() < 0 || fstat(swap_file_descriptor(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}
