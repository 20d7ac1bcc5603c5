// The headless monkey: random keys through the whole program, menu and
// every operation, over a private folder of memo files, text files and
// batch files, with file faults injected at random through the file
// record.  Whenever the program has ended (the monkey's Esc at the main
// menu), every memo file in the folder must pass the checker: exactly
// until the first fault, then in the mode that allows what a stopped write
// leaves.  The program is started again until the keys are used up; then
// it must come back to the menu and end within a bounded number of Esc
// keys.  No crash, no hang (the key reads are counted: a program that
// keeps asking fails once it has had its keys and the Esc allowance).
// Faults: an open, a read, a sync or a rename fails, a read comes back
// short, a write that would grow the file fails or comes back short (a
// full disk), a write inside the file fails whole.
//
// QJ7_MONKEY_KEYS sets the number of keys (200000 unless set; build.sh fuzz
// runs a million), QJ7_MONKEY_SEED the seed (16 unless set).  The same seed
// and count give the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/main_menu.h"
#include "app/program_state.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "platform/ascii_keys.h"
#include "platform/console_device.h"
#include "platform/directory_io.h"
#include "platform/file_io.h"
#include "platform/key_codes.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/headless.h"
#include "support/memo_fixture.h"
#include "support/test_clock.h"
#include "support/test_dir.h"

namespace {

long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

// Names the monkey types: the folder's files, a new memo file, a folder,
// a missing file, and files the exports make.
const char* const typed_names[] = {
    "A.MEM", "B.MEM", "C.MEM", "a.txt", "b.txt", "dos.txt", "imp.lst", "exp.lst",
    "out1.txt", "out2.txt", "sub", "none.txt", "R1", "R2", "NOTES",
};

constexpr long esc_allowance = 5000;   // keys to get back out once the budget is spent

struct monkey_state {
  std::mt19937_64 rng;
  long budget = 0;          // keys the monkey may still give
  long keys_given = 0;
  long esc_after_budget = 0;
  // Faults.
  bool inject = false;      // off while the checker reads
  long faults = 0;
  std::map<int, bool> fault_fds;  // descriptors of files faults may hit (not the store's)
};

monkey_state monkey;

uint32_t below(uint32_t n) { return static_cast<uint32_t>(monkey.rng() % n); }

void push_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) console_device_push_key(ascii_key_code(static_cast<uint8_t>(*p)));
}

// One key, or a typed name, weighted toward what the menu and the forms
// take.
void push_random_key() {
  const uint32_t pick = below(1000);
  uint16_t key;
  if (pick < 150) key = key_down;
  else if (pick < 230) key = key_up;
  else if (pick < 400) key = key_enter;
  else if (pick < 425) key = key_esc;
  else if (pick < 530) key = key_tab;
  else if (pick < 560) key = key_shift_tab;
  else if (pick < 640) key = ascii_key_code(below(2) ? 'Y' : 'y');
  else if (pick < 690) key = ascii_key_code(below(2) ? 'N' : 'n');
  else if (pick < 720) key = key_f1;
  else if (pick < 740) key = key_pgdn;
  else if (pick < 760) key = key_pgup;
  else if (pick < 780) key = key_home;
  else if (pick < 800) key = key_end;
  else if (pick < 820) key = key_left;
  else if (pick < 840) key = key_right;
  else if (pick < 860) key = key_backspace;
  else if (pick < 870) key = key_del;
  else if (pick < 880) key = key_ins;
  else if (pick < 900) key = ascii_key_code(static_cast<uint8_t>('0' + below(10)));
  else if (pick < 930) key = ascii_key_code(static_cast<uint8_t>(0x20 + below(0x5F)));
  else if (pick < 935) key = static_cast<uint16_t>(0xA4 + below(4));  // a double-byte lead or letter
  else {
    // A whole name, cleared first, then Enter.
    if (below(2) == 0) console_device_push_key(key_ctrl_t);
    push_text(typed_names[below(sizeof typed_names / sizeof typed_names[0])]);
    monkey.keys_given += 2;
    monkey.budget -= 2;
    key = key_enter;
  }
  console_device_push_key(key);
}

void monkey_wait() {
  if (monkey.budget > 0) {
    --monkey.budget;
    ++monkey.keys_given;
    push_random_key();
    return;
  }
  if (++monkey.esc_after_budget > esc_allowance) {
    std::fprintf(stderr, "\n*** monkey: the program did not end after %ld Esc keys (%ld keys given): a hang\n",
                 esc_allowance, monkey.keys_given);
    std::fflush(stderr);
    std::abort();
  }
  console_device_push_key(monkey.esc_after_budget % 3 == 0 ? ascii_key_code('N') : static_cast<uint16_t>(key_esc));
}

void monkey_bell() {}

const console_driver monkey_driver = {monkey_wait, monkey_bell, nullptr, nullptr};

// The monkey stays in its folder: the file pickers and the directory
// changes would otherwise take it up to the parent folders, where it would
// write its files over whatever it finds.  Every name that opens, removes,
// renames, lists or changes to a place outside the folder is refused as a
// missing one would be.
std::string monkey_folder;  // resolved

bool inside_folder(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::string full = path;
  if (full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    full = std::string(cwd) + "/" + full;
  }
  // The folder the name lies in must exist and resolve inside.
  const size_t slash = full.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  char resolved[4096];
  if (realpath(parent.c_str(), resolved) == nullptr) return false;
  const std::string where = resolved;
  const std::string leaf = full.substr(slash + 1);
  if (where == monkey_folder) return leaf != "..";
  return where.compare(0, monkey_folder.size() + 1, monkey_folder + "/") == 0;
}

bool directory_inside_folder(const char* path) {
  char resolved[4096];
  if (path == nullptr || realpath(path, resolved) == nullptr) return false;
  const std::string where = resolved;
  return where == monkey_folder || where.compare(0, monkey_folder.size() + 1, monkey_folder + "/") == 0;
}

int confined_remove(const char* path) { return inside_folder(path) ? file_io_native().remove(path) : -1; }

int confined_change(const char* path) { return directory_inside_folder(path) ? directory_io_native().change(path) : -1; }

int confined_list(const char* directory, directory_io_visit visit, void* context) {
  return directory_inside_folder(directory) ? directory_io_native().list(directory, visit, context) : -1;
}

// The file record with faults.  The list store's own files are spared:
// the monkey hunts for faults in the memo files and the operations.
bool store_file(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 4 && (std::strcmp(path + n - 4, ".WB$") == 0 || std::strcmp(path + n - 4, ".WB#") == 0);
}

bool strike(int fd) {
  if (!monkey.inject || monkey.fault_fds.count(fd) == 0) return false;
  if (below(100) != 0) return false;
  ++monkey.faults;
  return true;
}

int monkey_open(const char* path, int mode) {
  if (!inside_folder(path)) return file_open_failed;
  if (monkey.inject && !store_file(path) && below(300) == 0) {
    ++monkey.faults;
    return file_open_failed;
  }
  const int fd = file_io_native().open(path, mode);
  if (fd >= 0) {
    if (store_file(path)) monkey.fault_fds.erase(fd);
    else monkey.fault_fds[fd] = true;
  }
  return fd;
}

long monkey_read(int fd, void* buffer, long count) {
  if (strike(fd)) return below(2) == 0 ? -1 : file_io_native().read(fd, buffer, count / 2);
  return file_io_native().read(fd, buffer, count);
}

long monkey_pread(int fd, void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (strike(fd)) return below(2) == 0 ? -1 : file_faults_pread_short(fd, buffer, count, count / 2, offset);
  return file_io_native().pread(fd, buffer, count, offset);
}

// A write that would make the file longer may fail or come back short (a
// full disk); one inside the file fails whole (an I/O error): a disk does
// not half-write bytes it already holds room for.
long monkey_write(int fd, const void* buffer, long count) {
  if (strike(fd)) {
    const int64_t at = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    const bool grows = at >= 0 && fstat(fd, &st) == 0 && at + count > st.st_size;
    if (!grows || below(3) == 0) return -1;
    return file_io_native().write(fd, buffer, count / 2);
  }
  return file_io_native().write(fd, buffer, count);
}

long monkey_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (strike(fd)) {
    struct stat st;
    const bool grows = fstat(fd, &st) == 0 && offset + count > st.st_size;
    if (!grows || below(3) == 0) return -1;
    return file_faults_pwrite_short(fd, buffer, count, count / 2, offset);
  }
  return file_io_native().pwrite(fd, buffer, count, offset);
}

// A file that cannot be mapped: the condense reads its blocks instead.
const void* monkey_map(int fd, int64_t length) {
  if (strike(fd)) return nullptr;
  return file_io_native().map(fd, length);
}

int monkey_sync(int fd) {
  if (strike(fd)) return -1;
  return 0;  // the disk itself is not the subject here; syncing only costs time
}

int monkey_close(int fd) {
  monkey.fault_fds.erase(fd);
  return file_io_native().close(fd);
}

int monkey_rename(const char* from, const char* to) {
  if (!inside_folder(from) || !inside_folder(to)) return -1;
  if (monkey.inject && below(50) == 0) {
    ++monkey.faults;
    return -1;
  }
  return file_io_native().rename(from, to);
}

// Condense's rename, checked against the file it wrote.
int monkey_rename_checked(const char* from, const file_identity* expected, const char* to) {
  if (!inside_folder(from) || !inside_folder(to)) return -1;
  if (monkey.inject && below(50) == 0) {
    ++monkey.faults;
    return -1;
  }
  return file_io_native().rename_checked(from, expected, to);
}

int64_t fixed_free_space(const char*) { return 40 * 1024 * 1024; }


void install_faults() {
  file_io.open = monkey_open;
  file_io.read = monkey_read;
  file_io.write = monkey_write;
  file_io.pread = monkey_pread;
  file_io.pwrite = monkey_pwrite;
  file_io.map = monkey_map;
  file_io.sync = monkey_sync;
  file_io.close = monkey_close;
  file_io.rename = monkey_rename;
  file_io.rename_checked = monkey_rename_checked;
  file_io.remove = confined_remove;
  directory_io.change = confined_change;
  directory_io.list = confined_list;
  // What the program shows and decides must not hang on the machine: the
  // free space and the day are pinned.
  file_io.free_space = fixed_free_space;
  test_clock_pin();
}

// The memo files of the folder whose bytes changed since they were last
// checked.  A memo file is a file that starts with the tag and holds the
// header's layout words: an export may write a file that starts with the
// tag too (a memo file read as text when a fault made its tag check fail),
// but its zero bytes are gone.
std::vector<std::string> changed_memo_files(std::map<std::string, std::string>* seen) {
  static const char layout[10] = {4, 0, 16, 0, 44, 0, 68, 0, 30, 0};
  std::vector<std::string> found;
  DIR* dir = opendir(".");
  if (dir == nullptr) return found;
  while (dirent* e = readdir(dir)) {
    struct stat st;
    if (stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool exists = false;
    std::string bytes = test_dir_read_file(e->d_name, &exists);
    if (!exists) continue;
    std::string& known = (*seen)[e->d_name];
    if (known == bytes) continue;
    known = std::move(bytes);
    if (known.size() >= 44 && known.compare(0, 4, "QJ7x") == 0 && known.compare(34, 10, layout, 10) == 0) {
      found.push_back(e->d_name);
    }
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

class monkey_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    program_state_reset();
    headless_reset();
  }
  void TearDown() override {
    program_state_reset();
    test_dir_leave(&dir_);
  }
  test_dir dir_;
};

// The folder the monkey plays in.
void make_folder() {
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
  memo_fixture_open_new("A.MEM");
  memo_fixture_add("R1", "first record", {"one", "two", "#remark line"});
  memo_fixture_add("R2", "second", {std::string(300, 'x'), "", "end"});
  memo_fixture_add("NOTES", "", {"a note"});
  memo_fixture_delete("R2");
  memo_fixture_add("R2", "again", {"back"});
  memo_fixture_open_new("B.MEM");
  memo_close();
  list_store_shutdown();
  std::string many;
  for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + " of b with some text\r\n";
  test_dir_write_file("a.txt", "alpha\r\nbeta\r\n\r\ngamma");
  test_dir_write_file("b.txt", many);
  test_dir_write_file("dos.txt", std::string("x\r\n\x1A" "after", 8));
  test_dir_write_file("imp.lst", "a.txt R1 from a\r\nb.txt NEW b\r\nbad\r\ndos.txt R3\r\n");
  test_dir_write_file("exp.lst", "R1 out1.txt\r\n#R2 out2.txt\r\nNONE x.txt\r\nonly\r\n");
  ASSERT_EQ(mkdir("sub", 0700), 0);
}

TEST_F(monkey_test, random_keys_through_the_whole_menu_never_crash_hang_or_damage_a_memo_file) {
  make_folder();
  char resolved[4096];
  ASSERT_NE(realpath(dir_.path.c_str(), resolved), nullptr);
  monkey_folder = resolved;
  // The list store's swap files get names of their own at random: they go
  // to a folder of their own, so that the file lists the monkey picks from
  // are the same in every run.
  ASSERT_EQ(mkdir("swap", 0700), 0);
  ASSERT_EQ(setenv("TEMP", (dir_.path + "/swap").c_str(), 1), 0);
  const long keys = setting("QJ7_MONKEY_KEYS", 200000);
  const long seed = setting("QJ7_MONKEY_SEED", 16);
  monkey = monkey_state{};
  monkey.rng.seed(static_cast<uint64_t>(seed));
  monkey.budget = keys;
  const auto start = std::chrono::steady_clock::now();
  long runs = 0;
  long checks = 0;
  bool faults_seen = false;
  std::map<std::string, std::string> seen;
  while (monkey.budget > 0) {
    ++runs;
    program_state_reset();
    headless_reset();
    install_faults();
    monkey.fault_fds.clear();
    monkey.inject = true;
    console_device_attach(&monkey_driver);
    qj7_run();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_TRUE(directory_inside_folder(cwd)) << "the monkey left its folder: " << cwd;
    ASSERT_EQ(chdir(monkey_folder.c_str()), 0);
    monkey.inject = false;
    file_io_reset();
    faults_seen = faults_seen || monkey.faults > 0;
    for (const std::string& name : changed_memo_files(&seen)) {
      ++checks;
      const char* problem = memo_check_file(name.c_str(), faults_seen ? memo_check_interrupted : memo_check_exact, nullptr);
      ASSERT_EQ(problem == nullptr ? std::string() : std::string(problem), "")
          << name << " after " << monkey.keys_given << " keys, " << monkey.faults << " faults, seed " << seed;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("monkey: %ld keys, seed %ld, %ld runs of the program, %ld faults injected, %ld file checks, %.1f s, %.0f keys/s\n",
              monkey.keys_given, seed, runs, monkey.faults, checks, seconds, monkey.keys_given / seconds);
  if (std::getenv("QJ7_MONKEY_SHOW") != nullptr) std::printf("%s\n", test_dir_listing(".").c_str());
  EXPECT_GE(monkey.keys_given, keys);
  EXPECT_GT(runs, 1) << "the monkey never got the program to end";
  EXPECT_GT(monkey.faults, 0) << "no fault was injected";
}

}  // namespace
