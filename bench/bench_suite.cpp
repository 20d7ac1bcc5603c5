// The bulk-work benchmark suite: every figure measured next to the standard
// tool that does the same work on the same bytes, in the same run, with the
// page cache warm (each input is flushed to the disk and read once before
// anything is timed).  See docs/benchmarks.md for what each row measures.
//
// The program's time is taken the way a user sees it: from the key that
// starts the work to the next time the program waits for a key.  The real
// menu runs (qj7_session_open) in this process with the program's terminal
// front end on a pseudo-terminal; only the key wait of the console driver
// is this file's key script: each time the program wants a key and none is
// queued, the screen is sent to the terminal as the front end does before
// it waits, the clock of the step that just ended stops, the step's check
// runs (records present, the screen it must have come back to), and the
// keys of the next step are queued.  A step that ends anywhere else (a
// message box, a question) fails the run loudly.
//
// The peak resident memory is that of the built program itself, started
// as `qj7memo FILE` on a pseudo-terminal, waited on until its menu is up,
// then ended with Esc; ru_maxrss comes from wait4.
//
// Usage: bench_suite [--runs N] [--tsv PATH] [--headless] [--only GROUP]...
//   --runs N    runs per row (default 5; medians are taken)
//   --headless  no terminal behind the program's console (the screen
//               stays in the cell buffer; see bench_terminal_open)
//   --only G    run only group G (open condense import batch viewer
//               memory add; may be given more than once)
//   --tsv PATH  where the machine-readable results go (default
//               bench_results.tsv in the current directory)
// Inputs go to a fresh directory under $TMPDIR (/tmp when unset), removed
// at the end, also after a failure.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <numeric>
#include <poll.h>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/main_menu.h"
#include "app/program_state.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_report.h"
#include "ops/record_delete.h"
#include "platform/ascii_keys.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "platform/key_codes.h"
#include "platform/terminal.h"
#include "store/list_store.h"
#include "support/memo_bulk_file.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------------------
// Sizes of the work.

constexpr int32_t open_small_records = 30000;
constexpr int32_t open_large_records = 100000;
constexpr int32_t condense_records = 30800;     // 64 MB with its directory
constexpr int condense_deleted_percent = 20;
constexpr long import_file_size = 20L * 1024 * 1024;
constexpr int batch_small = 2000;
constexpr int batch_large = 4000;
constexpr int batch_file_size = 1024;
constexpr int32_t viewer_lines = 100000;
constexpr int viewer_page_downs = 4000;          // 84,000 lines paged through
constexpr int32_t rss_records[3] = {100000, 200000, 300000};
constexpr int rss_runs_last = 3;                 // runs at 300,000 records (each opens 600 MB)
constexpr int every_second_block = 32;           // every 32nd record has two content blocks
constexpr double flat_bytes_per_record = 2.0;    // "flat": below this many bytes a record
constexpr int add_text_mb[4] = {1, 16, 256, 1024};   // texts given to `qj7memo add`
constexpr int add_runs_large = 2;                 // runs for the texts of 256 MB and more
constexpr long add_flat_kb = 10 * 1024;           // "flat": under this peak, whatever the text

int runs = 5;
std::vector<std::string> only;   // the groups to run; empty: all
bool ran_batch = false, ran_viewer = false, ran_memory = false, ran_add = false;

bool wanted(const char* group) {
  return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
}
std::string scratch;        // the run's directory, removed at the end
std::string results_path;   // the TSV

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time of the calling thread (the program's; the terminal's
// reader is another thread): what the work costs without its waits.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void remove_scratch() {
  if (scratch.empty()) return;
  if (chdir("/") != 0) {
    // Removing by absolute path works from anywhere.
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  scratch.clear();
}

// A benchmark that did not do its work: no figure, the run fails.
[[noreturn]] void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("bench_suite: FAILED: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  remove_scratch();
  std::_Exit(1);
}

double median(std::vector<double> v) {
  if (v.empty()) fail("no figure to take the median of");
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// ---------------------------------------------------------------------------
// Files.

void write_all(int fd, const void* data, size_t size, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Flushed to the disk, so that no write-back of the set-up runs under a
// timed step.
void sync_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) fail("cannot flush %s: %s", path.c_str(), std::strerror(errno));
  ::close(fd);
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
  write_all(fd, bytes.data(), bytes.size(), path);
  if (::fsync(fd) != 0) fail("cannot flush %s", path.c_str());
  ::close(fd);
}

std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open %s: %s", path.c_str(), std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) fail("cannot read %s", path.c_str());
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Read once, so that the page cache holds it.
void warm(const std::string& path) { (void)read_file(path); }

void copy_file(const std::string& from, const std::string& to) {
  write_file(to, read_file(from));
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove %s", path.c_str());
}

int64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail("no file %s", path.c_str());
  return st.st_size;
}

// ---------------------------------------------------------------------------
// The standard tools, run with argument vectors (no shell).

double run_tool(const std::vector<std::string>& args, bool output_to_null) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_to_null) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = now_ms();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("cannot start %s: %s", argv[0], std::strerror(spawned));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) fail("lost %s", argv[0]);
  const double elapsed = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("%s failed (status %d)", argv[0], status);
  return elapsed;
}

double time_cat(const std::string& path) { return run_tool({"cat", path}, true); }

// cp, then an fsync of the copy: the copy is on the disk when the time
// stops, as a memo file is when an operation returns.
double time_cp_fsync(const std::string& from, const std::string& to) {
  remove_file(to);
  const double start = now_ms();
  run_tool({"cp", from, to}, false);
  sync_path(to);
  const double elapsed = now_ms() - start;
  if (file_size(to) != file_size(from)) fail("cp made a copy of another size");
  remove_file(to);
  return elapsed;
}

double time_tar(const std::string& directory, const std::string& archive) {
  remove_file(archive);
  const double elapsed = run_tool({"tar", "cf", archive, directory}, false);
  if (file_size(archive) < 1024) fail("tar wrote no archive");
  remove_file(archive);
  return elapsed;
}

// ---------------------------------------------------------------------------
// Memo files written straight in their layout (tests/support/memo_bulk_file.h),
// flushed to the disk.

void write_memo_file(const std::string& path, memo_bulk_plan plan) {
  plan.flush = true;
  const std::string problem = memo_bulk_file_write(path, plan);
  if (!problem.empty()) fail("%s", problem.c_str());
}

// Names in random order, so that the directory's sort has work to do.
struct many_records {
  std::vector<int32_t> number;   // record i is named R<number[i]>
};

many_records shuffled_names(int32_t records, uint32_t seed) {
  many_records m;
  m.number.resize(static_cast<size_t>(records));
  std::iota(m.number.begin(), m.number.end(), 0);
  std::mt19937 random(seed);
  std::shuffle(m.number.begin(), m.number.end(), random);
  return m;
}

void record_name(int32_t number, uint8_t* name16) {
  char text[32];
  std::snprintf(text, sizeof text, "R%07d", number);
  uint8_t padded[memo_name_size + 1];
  memo_pad_field(text, padded, memo_name_size);
  std::memcpy(name16, padded, memo_name_size);
}

int32_t ordinary_blocks(int32_t record) { return record % every_second_block == every_second_block - 1 ? 2 : 1; }

// 33 lines of 60 characters and their zero bytes: 2,013 of a block's
// 2,044 bytes of room.
int ordinary_lines(int32_t record, int32_t block, uint8_t* out) {
  int used = 0;
  for (int line = 0; line < 33; ++line) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "record %07d block %d line %02d ", record, block, line);
    while (n < 60) {
      text[n] = static_cast<char>('a' + (n + line) % 26);
      ++n;
    }
    std::memcpy(out + used, text, 60);
    out[used + 60] = 0;
    used += 61;
  }
  return used;
}

// A memo file of `records` records (mostly one content block each, every
// 32nd two).  Gives the names in directory order.
many_records write_many_records(const std::string& path, int32_t records, uint32_t seed) {
  many_records m = shuffled_names(records, seed);
  memo_bulk_plan plan;
  plan.records = records;
  plan.blocks = ordinary_blocks;
  plan.names = [&m](int32_t r, uint8_t* name, uint8_t* remark) {
    record_name(m.number[static_cast<size_t>(r)], name);
    char text[64];
    std::snprintf(text, sizeof text, "remark of record %d", r);
    uint8_t padded[memo_remark_size + 1];
    memo_pad_field(text, padded, memo_remark_size);
    std::memcpy(remark, padded, memo_remark_size);
  };
  plan.lines = ordinary_lines;
  write_memo_file(path, plan);
  return m;
}

// The viewer's record: lines "L000000 ..." of 72 characters, 28 to a block.
constexpr int viewer_line_length = 72;
constexpr int viewer_lines_per_block = memo_line_room / (viewer_line_length + 1);

void write_viewer_file(const std::string& path) {
  memo_bulk_plan plan;
  plan.records = 1;
  plan.blocks = [](int32_t) { return (viewer_lines + viewer_lines_per_block - 1) / viewer_lines_per_block; };
  plan.names = [](int32_t, uint8_t* name, uint8_t* remark) {
    uint8_t padded[memo_remark_size + 1];
    memo_pad_field("VIEWER", padded, memo_name_size);
    std::memcpy(name, padded, memo_name_size);
    memo_pad_field("100,000 lines", padded, memo_remark_size);
    std::memcpy(remark, padded, memo_remark_size);
  };
  plan.lines = [](int32_t, int32_t block, uint8_t* out) {
    int used = 0;
    for (int k = 0; k < viewer_lines_per_block; ++k) {
      const int32_t line = block * viewer_lines_per_block + k;
      if (line >= viewer_lines) break;
      char text[viewer_line_length + 1];
      int n = std::snprintf(text, sizeof text, "L%06d viewer line ", line);
      while (n < viewer_line_length) {
        text[n] = static_cast<char>('A' + (n + line) % 26);
        ++n;
      }
      std::memcpy(out + used, text, viewer_line_length);
      out[used + viewer_line_length] = 0;
      used += viewer_line_length + 1;
    }
    return used;
  };
  write_memo_file(path, plan);
}

// ---------------------------------------------------------------------------
// Text inputs of the import.

// 20 MB of 80-byte lines (79 characters and a LF).
std::string import_text() {
  std::string text;
  text.reserve(static_cast<size_t>(import_file_size));
  for (long n = 0; static_cast<long>(text.size()) + 80 <= import_file_size; ++n) {
    char head[32];
    int k = std::snprintf(head, sizeof head, "%09ld ", n);
    text.append(head, static_cast<size_t>(k));
    for (int i = k; i < 79; ++i) text += static_cast<char>('A' + (i + n) % 26);
    text += '\n';
  }
  return text;
}

// What the export writes for those lines: each line and CR LF, then one
// 0x1A.
std::string exported_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40 + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.append(text, start, end - start);
    out += "\r\n";
    start = end + 1;
  }
  out += '\x1A';
  return out;
}

// `files` text files of 1 KB in folder `directory` and the batch file that
// names each with a record name and a remark.
void write_batch_inputs(const std::string& directory, const std::string& list, int files) {
  if (::mkdir(directory.c_str(), 0755) != 0) fail("cannot make %s", directory.c_str());
  std::string batch;
  for (int i = 0; i < files; ++i) {
    std::string text;
    for (int line = 0; line < 16; ++line) {
      char head[32];
      int k = std::snprintf(head, sizeof head, "%05d-%02d ", i, line);
      std::string l(head, static_cast<size_t>(k));
      while (l.size() < 63) l += static_cast<char>('a' + (l.size() + static_cast<size_t>(line)) % 26);
      text += l + "\n";
    }
    if (text.size() != batch_file_size) fail("a batch input of the wrong size");
    char name[48];
    std::snprintf(name, sizeof name, "%s/f%04d.txt", directory.c_str(), i);
    write_file(name, text);
    char line[128];
    std::snprintf(line, sizeof line, "%s B%05d file number %d\r\n", name, i, i);
    batch += line;
  }
  write_file(list, batch);
}

// ---------------------------------------------------------------------------
// The key script: the headless console's driver.

struct step {
  std::vector<uint16_t> keys;
  bool timed = false;
  // Called when the program waits for a key after this step's keys: the
  // screen is as it was shown then.  May be empty.
  std::function<void()> check;
  double ms = 0;       // the step's time, when timed
  double cpu_ms = 0;   // the processor time the program's thread took in it
};

struct script_state {
  std::vector<step>* steps = nullptr;
  int current = -1;      // the step whose keys were queued last
  double started = 0;    // when they were queued
  double cpu_started = 0;
  long beeps = 0;        // beeps when they were queued
  const char* name = "";
} script;

std::string screen_row(int row) {
  std::string text;
  for (int c = 0; c < console_columns; ++c) text += static_cast<char>(console.cells[2 * (row * console_columns + c)]);
  return text;
}

std::string screen_cells() {
  return std::string(reinterpret_cast<const char*>(console.cells), sizeof console.cells);
}

[[noreturn]] void fail_on_screen(const char* what) {
  std::fprintf(stderr, "bench_suite: %s, step %d: %s; the screen:\n", script.name, script.current, what);
  for (int r = 0; r < console_rows; ++r) std::fprintf(stderr, "  |%s|\n", screen_row(r).c_str());
  fail("%s: %s", script.name, what);
}

// The program's terminal: a pseudo-terminal whose other end a thread reads
// and throws away, with the program's own terminal front end on it, so
// that every flush and the screen sent before each key wait cost what
// they cost the program.  Without it (--headless) the screen stays in the
// cell buffer.
struct bench_terminal_state {
  bool used = true;
  bool open = false;
  int master = -1;
  int saved_input = -1;
  int saved_output = -1;
  std::thread drain;
  std::atomic<long long> bytes{0};   // what the program sent to the terminal
  int video_mode = 3;      // as the terminal front end chose it
  console_driver driver{};  // the front end's, with the script's key wait
} bench_terminal;

void script_wait_for_keys() {
  // The terminal front end sends the changed cells before it waits.
  if (bench_terminal.open) terminal_flush();
  const double ended = now_ms();
  std::vector<step>& steps = *script.steps;
  if (script.current >= 0) {
    step& s = steps[static_cast<size_t>(script.current)];
    if (s.timed) {
      s.ms = ended - script.started;
      s.cpu_ms = thread_cpu_ms() - script.cpu_started;
      if (console.beep_count != script.beeps) fail_on_screen("the program beeped during the timed step");
    }
    if (s.check) s.check();
  }
  ++script.current;
  if (script.current >= static_cast<int>(steps.size())) fail_on_screen("the program asked for a key after the last step");
  const step& next = steps[static_cast<size_t>(script.current)];
  for (uint16_t key : next.keys) {
    if (!console_device_push_key(key)) fail("a step of more keys than the queue holds");
  }
  script.beeps = console.beep_count;
  script.cpu_started = thread_cpu_ms();
  script.started = now_ms();
}

void script_bell() {}

const console_driver script_driver = {script_wait_for_keys, script_bell, nullptr, nullptr};

std::vector<uint16_t> text_keys(const std::string& text) {
  std::vector<uint16_t> keys;
  for (unsigned char c : text) keys.push_back(ascii_key_code(c));
  return keys;
}

std::vector<uint16_t> repeat(uint16_t key, int count) { return std::vector<uint16_t>(static_cast<size_t>(count), key); }

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

step keys_step(std::vector<uint16_t> keys, std::function<void()> check = {}) {
  step s;
  s.keys = std::move(keys);
  s.check = std::move(check);
  return s;
}

step timed_step(std::vector<uint16_t> keys, std::function<void()> check) {
  step s = keys_step(std::move(keys), std::move(check));
  s.timed = true;
  return s;
}

void bench_report(int message) {
  // The memo layer shows its failures as error boxes on the menu's
  // screen; the set-up outside the menu has no screen for them.
  fail("the memo file layer reported message %d", message);
}

// The program's menu on the console, from its start to its end, `path`
// opened first (null: none), the keys from `steps`.  Every step must have
// been used.
void run_program(const char* name, const char* path, std::vector<step>& steps) {
  program_state_reset();
  if (bench_terminal.open) {
    console.video_mode = bench_terminal.video_mode;
    console_device_attach(&bench_terminal.driver);
  } else {
    console_device_attach(&script_driver);
  }
  script.steps = &steps;
  script.current = -1;
  script.name = name;
  if (list_store_setup(list_store_page_size, list_store_buffer_count) != 0) fail("%s: the list store cannot start", name);
  const int status = qj7_session_open(path);
  if (status != 0) fail("%s: the program ended with status %d", name, status);
  if (script.current != static_cast<int>(steps.size()) - 1 || console.key_count != 0) {
    fail("%s: the program ended at step %d of %zu", name, script.current, steps.size());
  }
  program_state_reset();
}

void bench_terminal_open() {
  winsize size{};
  size.ws_row = console_rows;
  size.ws_col = console_columns;
  int slave = -1;
  if (openpty(&bench_terminal.master, &slave, nullptr, nullptr, &size) != 0) fail("openpty: %s", std::strerror(errno));
  std::fflush(stdout);
  bench_terminal.saved_input = dup(STDIN_FILENO);
  bench_terminal.saved_output = dup(STDOUT_FILENO);
  if (bench_terminal.saved_input < 0 || bench_terminal.saved_output < 0 || dup2(slave, STDIN_FILENO) < 0 ||
      dup2(slave, STDOUT_FILENO) < 0) {
    fail("cannot put the pseudo-terminal in place: %s", std::strerror(errno));
  }
  ::close(slave);
  const int master = bench_terminal.master;
  bench_terminal.drain = std::thread([master] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;   // EIO once no one holds the other end
      bench_terminal.bytes += n;
    }
  });
  setenv("TERM", "xterm", 1);
  if (terminal_open() != 0) fail("the terminal front end does not start on the pseudo-terminal");
  bench_terminal.video_mode = console.video_mode;
  bench_terminal.driver = *console.driver;
  bench_terminal.driver.wait_for_keys = script_wait_for_keys;
  bench_terminal.open = true;
}

void bench_terminal_close() {
  if (!bench_terminal.open) return;
  terminal_close();
  bench_terminal.open = false;
  std::fflush(stdout);
  dup2(bench_terminal.saved_input, STDIN_FILENO);
  dup2(bench_terminal.saved_output, STDOUT_FILENO);
  ::close(bench_terminal.saved_input);
  ::close(bench_terminal.saved_output);
  bench_terminal.drain.join();
  ::close(bench_terminal.master);
}

// ---------------------------------------------------------------------------
// The rows.

struct row {
  std::string work;
  double program_ms;
  double tool_ms;
  std::string tool;
  double goal;        // the ratio to stay at or under
  std::string goal_text;
  double spread;      // (slowest - fastest) / median of the program's runs
};

// Runs further apart than this (slowest - fastest, over the median) are
// flagged: something else on the machine took the time (the disk, mostly).
constexpr double noisy_spread = 0.5;

double spread_of(const std::vector<double>& times) {
  const auto [low, high] = std::minmax_element(times.begin(), times.end());
  return (*high - *low) / median(times);
}

const char* noise_note(double spread) { return spread > noisy_spread ? "  (noisy runs)" : ""; }

std::vector<row> rows;

// Every run's time, in the order taken, for the log.
void print_runs(const char* what, const std::vector<double>& times) {
  std::fprintf(stderr, "      %-9s", what);
  for (double t : times) std::fprintf(stderr, " %.1f", t);
  std::fputc('\n', stderr);
}

void add_row(const std::string& work, const std::vector<double>& program, const std::vector<double>& tool,
             const std::string& tool_name, double goal, const std::string& goal_text) {
  rows.push_back({work, median(program), median(tool), tool_name, goal, goal_text, spread_of(program)});
  const row& r = rows.back();
  std::fprintf(stderr, "  %-44s %10.1f ms  %s %.1f ms  %.2fx\n", r.work.c_str(), r.program_ms, r.tool.c_str(), r.tool_ms,
               r.program_ms / r.tool_ms);
  print_runs("program", program);
  print_runs(tool_name.c_str(), tool);
}

// Open: the " Open MemoFile " dialog's Enter to the menu's next key wait,
// starting from no memo file open.
std::vector<double> time_open(const std::string& path, int32_t records) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    std::string menu;
    std::vector<step> steps = {
        keys_step({}, [&] { menu = screen_cells(); }),
        keys_step({key_enter}),                                   // the open dialog
        keys_step(text_keys(path) + std::vector<uint16_t>{key_enter}),   // on to its Enter button
        timed_step({key_enter},
                   [&] {
                     if (memo_record_count() != records) fail_on_screen("the directory does not hold every record");
                     if (screen_cells() != menu) fail_on_screen("the open did not come back to the menu");
                   }),
        keys_step({key_esc}),
    };
    run_program("open", nullptr, steps);
    times.push_back(steps[3].ms);
  }
  return times;
}

std::vector<double> tool_times(const std::function<double()>& tool) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) times.push_back(tool());
  return times;
}

void bench_open(const std::string& path, int32_t records, const char* work) {
  warm(path);
  std::vector<double> tool = tool_times([&] { return time_cat(path); });
  std::vector<double> program = time_open(path, records);
  char text[96];
  std::snprintf(text, sizeof text, "%s (%lld MB)", work, static_cast<long long>(file_size(path) >> 20));
  add_row(text, program, tool, "cat", 3.0, "<= 3x cat");
}

// Condense: a file with 20 % of its records deleted by the program's own
// delete (their blocks on the free chain), condensed from the menu.
void bench_condense() {
  const std::string master = "condense_master.mem";
  const std::string work = "condense.mem";
  many_records m = write_many_records(master, condense_records, 64);
  // Delete every fifth record of a random order, as the record card's
  // Enter does.  The set-up's flushes are left out (one flush at the end):
  // the bytes written are the same.
  program_state_reset();
  memo_report_connect(bench_report);
  if (list_store_setup(list_store_page_size, list_store_buffer_count) != 0) fail("the list store cannot start");
  if (!memo_report(memo_open(master.c_str())) || memo_record_count() != condense_records) {
    fail("the condense input does not open");
  }
  file_io.sync = [](int) { return 0; };
  std::vector<int32_t> order(static_cast<size_t>(condense_records));
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(65);
  std::shuffle(order.begin(), order.end(), random);
  const int32_t deleted = condense_records * condense_deleted_percent / 100;
  int64_t kept_content_blocks = 0;
  std::vector<bool> gone(static_cast<size_t>(condense_records), false);
  for (int32_t i = 0; i < deleted; ++i) gone[static_cast<size_t>(order[static_cast<size_t>(i)])] = true;
  for (int32_t r = 0; r < condense_records; ++r) {
    if (!gone[static_cast<size_t>(r)]) {
      kept_content_blocks += ordinary_blocks(r);
      continue;
    }
    uint8_t name[memo_name_size + 1];
    record_name(m.number[static_cast<size_t>(r)], name);
    name[memo_name_size] = 0;
    const memo_result deleted_one = record_delete_named(name);
    if (!memo_report(deleted_one) || deleted_one.value != 1) fail("the condense input: a record could not be deleted");
  }
  program_state_reset();
  sync_path(master);
  const int32_t kept = condense_records - deleted;
  const int64_t expected_length =
      memo_header_size + static_cast<int64_t>(memo_block_size) *
                             ((kept + memo_entries_per_block - 1) / memo_entries_per_block + kept_content_blocks);
  {
    memo_check_report report;
    const char* problem = memo_check_file(master.c_str(), memo_check_exact, &report);
    if (problem != nullptr) fail("the condense input does not check: %s", problem);
    if (static_cast<int32_t>(report.records.size()) != kept || report.free_blocks.empty()) {
      fail("the condense input holds %zu records and %zu free blocks", report.records.size(), report.free_blocks.size());
    }
  }

  std::vector<double> program;
  std::vector<double> tool;
  warm(master);
  for (int run = 0; run < runs; ++run) {
    tool.push_back(time_cp_fsync(master, "condense_copy.mem"));
    copy_file(master, work);
    warm(work);
    std::string menu;
    std::vector<step> steps = {
        keys_step({key_down, key_down}),
        keys_step({}, [&] { menu = screen_cells(); }),
        timed_step({key_enter},
                   [&] {
                     if (memo_record_count() != kept) fail_on_screen("the condensed file does not hold the records kept");
                     if (memo_get_i32(memo.header + memo_header_file_length) != expected_length) {
                       fail_on_screen("the condensed file is not of the length its records need");
                     }
                     if (screen_cells() != menu) fail_on_screen("the condense did not come back to the menu");
                   }),
        keys_step({key_esc}),
    };
    run_program("condense", work.c_str(), steps);
    program.push_back(steps[2].ms);
    if (run == 0) {
      const char* problem = memo_check_file(work.c_str(), memo_check_exact, nullptr);
      if (problem != nullptr) fail("the condensed file does not check: %s", problem);
    }
  }
  char work_text[96];
  std::snprintf(work_text, sizeof work_text, "condense %lld MB, %d %% deleted",
                static_cast<long long>(file_size(master) >> 20), condense_deleted_percent);
  add_row(work_text, program, tool, "cp+fsync", 1.5, "<= 1.5x (cp + fsync)");
  remove_file(master);
  remove_file(work);
}

// Import a 20 MB text file as one record from " Transfer DOS File To
// MemoFile ", then export that record from " Transfer MemoFile To DOS File ".
void bench_import_export() {
  const std::string text = import_text();
  write_file("big.txt", text);
  const std::string expected = exported_text(text);
  std::vector<double> import_program, import_tool, export_program, export_tool;
  warm("big.txt");
  for (int run = 0; run < runs; ++run) {
    remove_file("import.mem");
    remove_file("out.txt");
    if (!memo_report(memo_create("import.mem"))) fail("cannot create a memo file");
    import_tool.push_back(time_cp_fsync("big.txt", "big_copy.txt"));
    std::string form, menu;
    std::vector<step> steps = {
        keys_step(repeat(key_down, 6) + std::vector<uint16_t>{key_enter}, [&] { form = screen_cells(); }),
        keys_step(text_keys("big.txt") + std::vector<uint16_t>{key_enter} + text_keys("BIG") +
                  std::vector<uint16_t>{key_enter, key_enter}),
        timed_step({key_enter},
                   [&] {
                     if (memo_record_count() != 1) fail_on_screen("the import made no record");
                     if (screen_cells() != form) fail_on_screen("the import did not come back to its empty form");
                   }),
        keys_step({key_esc}),
        keys_step({key_up, key_up}, [&] { menu = screen_cells(); }),
        keys_step({key_enter}),
        keys_step(text_keys("out.txt") + std::vector<uint16_t>{key_enter, key_tab}),
        timed_step({key_enter}, [&] { if (screen_cells() != menu) fail_on_screen("the export did not come back to the menu"); }),
        keys_step({key_esc}),
    };
    run_program("import and export", "import.mem", steps);
    import_program.push_back(steps[2].ms);
    export_program.push_back(steps[7].ms);
    if (read_file("out.txt") != expected) fail("the exported file is not the imported text");
    export_tool.push_back(time_cp_fsync("out.txt", "out_copy.txt"));
  }
  add_row("import a 20 MB text file as one record", import_program, import_tool, "cp+fsync", 2.0, "<= 2x (cp + fsync)");
  add_row("export that record", export_program, export_tool, "cp+fsync", 1.5, "<= 1.5x (cp + fsync)");
  remove_file("big.txt");
  remove_file("import.mem");
  remove_file("out.txt");
}

// The folder of the `files` input files of a batch import ("in<files>")
// and the batch file that names them ("batch<files>.lst").
struct batch_inputs {
  std::string directory;
  std::string list;
};

batch_inputs batch_inputs_of(int files) {
  return {"in" + std::to_string(files), "batch" + std::to_string(files) + ".lst"};
}

// One batch import of the `files` files of 1 KB named by their batch file
// (made by write_batch_inputs) from " Transfer DOS File To MemoFile
// ( Batch ) " into a new memo file, with a `tar cf` of the same folder just
// before it.
void time_batch_once(int files, std::vector<double>* times, std::vector<double>* tool, std::vector<double>* cpu) {
  const batch_inputs inputs = batch_inputs_of(files);
  tool->push_back(time_tar(inputs.directory, "batch.tar"));
  remove_file("batch.mem");
  if (!memo_report(memo_create("batch.mem"))) fail("cannot create a memo file");
  std::string menu;
  std::vector<step> steps = {
      keys_step(repeat(key_down, 7), [&] { menu = screen_cells(); }),
      keys_step({key_enter}),
      keys_step(text_keys(inputs.list) + std::vector<uint16_t>{key_enter}),
      timed_step({key_enter},
                 [&] {
                   if (memo_record_count() != files) fail_on_screen("not every file became a record");
                   if (screen_cells() != menu) fail_on_screen("the batch import did not come back to the menu");
                 }),
      keys_step({key_esc}),
  };
  run_program("batch import", "batch.mem", steps);
  times->push_back(steps[3].ms);
  cpu->push_back(steps[3].cpu_ms);
  remove_file("batch.mem");
}

void remove_batch_inputs(int files) {
  const batch_inputs inputs = batch_inputs_of(files);
  std::error_code ignored;
  std::filesystem::remove_all(inputs.directory, ignored);
  remove_file(inputs.list);
}

// The growth exponent of runs taken in pairs, log(large / small) / log 2
// for each pair, and the median of them: a pair is measured back to back,
// so that a slower or quicker spell of the machine moves both of its runs
// instead of only the runs of one size.
double paired_exponent(const std::vector<double>& small, const std::vector<double>& large) {
  std::vector<double> exponents;
  for (size_t i = 0; i < small.size() && i < large.size(); ++i) exponents.push_back(std::log(large[i] / small[i]) / std::log(2.0));
  return median(exponents);
}

double growth_exponent = 0;
double batch_small_ms = 0, batch_large_ms = 0;
double batch_small_spread = 0, batch_large_spread = 0;
double cpu_growth_exponent = 0;
double batch_small_cpu_ms = 0, batch_large_cpu_ms = 0;

void bench_batch() {
  std::vector<double> small, large, tool_small, tool_large, cpu_small, cpu_large;
  for (int files : {batch_small, batch_large}) {
    const batch_inputs inputs = batch_inputs_of(files);
    write_batch_inputs(inputs.directory, inputs.list, files);
  }
  for (int run = 0; run < runs; ++run) {
    time_batch_once(batch_small, &small, &tool_small, &cpu_small);
    time_batch_once(batch_large, &large, &tool_large, &cpu_large);
  }
  remove_batch_inputs(batch_small);
  remove_batch_inputs(batch_large);
  add_row("batch import of 2,000 files of 1 KB", small, tool_small, "tar cf", 3.0, "<= 3x tar cf");
  batch_small_ms = median(small);
  batch_large_ms = median(large);
  batch_small_spread = spread_of(small);
  batch_large_spread = spread_of(large);
  growth_exponent = paired_exponent(small, large);
  batch_small_cpu_ms = median(cpu_small);
  batch_large_cpu_ms = median(cpu_large);
  cpu_growth_exponent = paired_exponent(cpu_small, cpu_large);
  print_runs("cpu 2000", cpu_small);
  print_runs("cpu 4000", cpu_large);
  std::fprintf(stderr, "  batch import of 4,000 files: %.1f ms (tar cf %.1f ms); exponent %.2f\n", batch_large_ms,
               median(tool_large), growth_exponent);
  print_runs("program", large);
  print_runs("tar cf", tool_large);
}

// The content viewer on a record of 100,000 lines, reached from " Delete
// Memo Record "'s View button: the time of each PgDn.
double viewer_ms = 0;

void bench_viewer() {
  write_viewer_file("viewer.mem");
  warm("viewer.mem");
  std::vector<double> per_page;
  for (int run = 0; run < runs; ++run) {
    int32_t top = -1;
    // The first line number shown ("L000123"), top row first.
    auto top_line = [] {
      for (int r = 0; r < console_rows; ++r) {
        const std::string text = screen_row(r);
        for (size_t c = 0; c + 7 <= text.size(); ++c) {
          if (text[c] != 'L') continue;
          bool digits = true;
          for (size_t k = 1; k < 7; ++k) digits = digits && text[c + k] >= '0' && text[c + k] <= '9';
          if (digits) return static_cast<int32_t>(std::atoi(text.substr(c + 1, 6).c_str()));
        }
      }
      return static_cast<int32_t>(-1);
    };
    std::vector<step> steps;
    steps.push_back(keys_step(repeat(key_down, 3) + std::vector<uint16_t>{key_enter}));   // the record card
    steps.push_back(keys_step({key_enter}, [&] {                                          // View
      top = top_line();
      if (top != 0) fail_on_screen("the viewer does not show the record's first line");
    }));
    for (int p = 0; p < viewer_page_downs; ++p) {
      steps.push_back(timed_step({key_pgdn}, [&] {
        const int32_t now = top_line();
        if (now <= top) fail_on_screen("PgDn did not move the page down");
        top = now;
      }));
    }
    steps.push_back(keys_step({key_esc}));   // back to the card
    steps.push_back(keys_step({key_esc}));   // back to the menu
    steps.push_back(keys_step({key_esc}));   // the end
    run_program("viewer", "viewer.mem", steps);
    double total = 0;
    for (const step& s : steps) total += s.timed ? s.ms : 0;
    per_page.push_back(total / viewer_page_downs);
  }
  viewer_ms = median(per_page);
  std::fprintf(stderr, "  viewer PgDn: %.3f ms\n", viewer_ms);
  remove_file("viewer.mem");
}

// ---------------------------------------------------------------------------
// Peak resident memory of the built program, full screen on a
// pseudo-terminal.

struct program_run {
  long max_rss_kb;   // ru_maxrss from wait4
  long hwm_kb;       // VmHWM of /proc/PID/status with the menu up
  double menu_ms;    // from the start to its menu
};

// The peak resident set of a running process so far (VmHWM), in KB; -1
// when it cannot be read.
long high_water_kb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

program_run run_real_program(const std::string& path) {
  winsize size{};
  size.ws_row = console_rows;
  size.ws_col = console_columns;
  int master = -1;
  const double start = now_ms();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) fail("forkpty: %s", std::strerror(errno));
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    setenv("ESCDELAY", "25", 1);
    execl(QJ7_PROGRAM, QJ7_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The menu is up when the window title names the open file: the menu
  // sets it just before it waits for its first key.
  const std::string title_end = path + "\007";
  std::string seen;
  bool menu_up = false;
  bool sent = false;
  double menu_ms = 0;
  long hwm_kb = -1;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) fail("poll: %s", std::strerror(errno));
    if (ready > 0) {
      char buffer[65536];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;   // the program has ended (EIO once the slave closes)
      seen.append(buffer, static_cast<size_t>(n));
      if (!menu_up && seen.find(title_end) != std::string::npos) {
        menu_up = true;
        menu_ms = now_ms() - start;
        hwm_kb = high_water_kb(pid);
      }
      if (seen.size() > 8192 && !menu_up) seen.erase(0, seen.size() - 4096);
    }
    if (menu_up && !sent) {
      // Esc on the menu ends the program.
      if (::write(master, "\033", 1) != 1) fail("cannot type into the program");
      sent = true;
    }
    if (now_ms() - start > 600000) {
      kill(pid, SIGKILL);
      fail("the program did not show its menu or did not end within 10 minutes");
    }
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) fail("lost the program");
  ::close(master);
  if (!menu_up) fail("the program ended before its menu named %s (status %d)", path.c_str(), status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the program ended with status %d", status);
  return {usage.ru_maxrss, hwm_kb, menu_ms};
}

// The program is started by a child of the suite made before the suite has
// grown: a process's peak resident set (ru_maxrss) counts what it held when
// it was forked, as the kernel carries the high-water mark over fork and
// exec, so the program must come from a process that never held the
// suite's inputs.  That child's own peak (floor_kb) is the least
// ru_maxrss can show.
struct launcher_state {
  int request = -1;   // path lengths and paths to it
  int reply = -1;     // program_run records from it
  long floor_kb = 0;
  pid_t pid = -1;
} launcher;

bool read_exactly(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A request of the launcher whose length has this bit names a text for
// `qj7memo add` instead of a memo file for the full-screen program.
constexpr uint32_t launcher_add_request = 0x80000000u;

// `qj7memo add add.mem TEXT --name BIG --create` into a new memo file,
// without a terminal: its ru_maxrss from wait4 and its time.
program_run run_add_program(const std::string& text) {
  remove_file("add.mem");
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) fail("fork: %s", std::strerror(errno));
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(QJ7_PROGRAM, QJ7_PROGRAM, "add", "add.mem", text.c_str(), "--name", "BIG", "--create",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) fail("lost the program");
  const double ms = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("qj7memo add %s ended with status %d", text.c_str(), status);
  if (file_size("add.mem") <= file_size(text) / 2) fail("qj7memo add %s stored too little", text.c_str());
  remove_file("add.mem");
  return {usage.ru_maxrss, -1, ms};
}

[[noreturn]] void launcher_serve(int request, int reply) {
  scratch.clear();   // the suite removes the directory, not this child
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  for (;;) {
    uint32_t length = 0;
    if (!read_exactly(request, &length, sizeof length)) _exit(0);
    const bool add = (length & launcher_add_request) != 0;
    length &= ~launcher_add_request;
    std::string path(length, '\0');
    if (!read_exactly(request, path.data(), length)) _exit(0);
    const program_run r = add ? run_add_program(path) : run_real_program(path);
    write_all(reply, &r, sizeof r, "the launcher's reply");
  }
}

void launcher_start() {
  int request[2], reply[2];
  if (pipe(request) != 0 || pipe(reply) != 0) fail("pipe: %s", std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) fail("fork: %s", std::strerror(errno));
  if (pid == 0) {
    ::close(request[1]);
    ::close(reply[0]);
    launcher_serve(request[0], reply[1]);
  }
  ::close(request[0]);
  ::close(reply[1]);
  launcher.request = request[1];
  launcher.reply = reply[0];
  launcher.floor_kb = high_water_kb(pid);
  launcher.pid = pid;
}

program_run launch_program(const std::string& path, bool add = false) {
  const uint32_t length = static_cast<uint32_t>(path.size()) | (add ? launcher_add_request : 0);
  write_all(launcher.request, &length, sizeof length, "the launcher's request");
  write_all(launcher.request, path.data(), path.size(), "the launcher's request");
  program_run r{};
  if (!read_exactly(launcher.reply, &r, sizeof r)) fail("the program's launcher failed (see above)");
  return r;
}

void launcher_stop() {
  ::close(launcher.request);
  ::close(launcher.reply);
  int status = 0;
  while (wait(&status) > 0) {
  }
}

long rss_kb[3] = {0, 0, 0};
long hwm_kb[3] = {0, 0, 0};
double rss_menu_ms[3] = {0, 0, 0};
int rss_runs[3] = {0, 0, 0};

void bench_memory(const std::string& first_file) {
  for (int i = 0; i < 3; ++i) {
    const std::string path = i == 0 ? first_file : "memory.mem";
    if (i > 0) write_many_records(path, rss_records[i], 300 + static_cast<uint32_t>(i));
    rss_runs[i] = i == 2 ? std::min(runs, rss_runs_last) : runs;
    std::vector<double> kb, hwm, ms;
    for (int run = 0; run < rss_runs[i]; ++run) {
      program_run r = launch_program(path);
      kb.push_back(static_cast<double>(r.max_rss_kb));
      hwm.push_back(static_cast<double>(r.hwm_kb));
      ms.push_back(r.menu_ms);
    }
    rss_kb[i] = static_cast<long>(median(kb));
    hwm_kb[i] = static_cast<long>(median(hwm));
    rss_menu_ms[i] = median(ms);
    std::fprintf(stderr, "  peak RSS, %d records: %ld KB (VmHWM %ld KB; start to menu %.0f ms)\n", rss_records[i], rss_kb[i],
                 hwm_kb[i], rss_menu_ms[i]);
    if (i > 0) remove_file(path);
  }
}

// ---------------------------------------------------------------------------
// Peak resident memory of `qj7memo add`, from a text of 1 MB to one of 1 GB.

long add_rss_kb[4] = {0, 0, 0, 0};
double add_ms[4] = {0, 0, 0, 0};
int add_runs[4] = {0, 0, 0, 0};

// A text file of `mb` MB: lines of 20 to 90 characters, CR LF ends, some
// of them with letters of code page 437 (two UTF-8 bytes), written in
// pieces and flushed.
void write_add_text(const std::string& path, int mb) {
  std::mt19937 random(static_cast<uint32_t>(mb));
  std::string piece;
  while (piece.size() < (1u << 20)) {
    const int length = 20 + static_cast<int>(random() % 71);
    for (int i = 0; i < length; ++i) piece += random() % 16 == 0 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + random() % 26));
    piece += "\r\n";
  }
  piece.resize(1u << 20);
  piece[piece.size() - 1] = '\n';
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
  for (int i = 0; i < mb; ++i) write_all(fd, piece.data(), piece.size(), path);
  if (::fsync(fd) != 0) fail("cannot flush %s", path.c_str());
  ::close(fd);
}

// Read once in pieces, so that the page cache holds it.
void warm_in_pieces(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open %s", path.c_str());
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void bench_add() {
  for (int i = 0; i < 4; ++i) {
    const std::string text = "add" + std::to_string(add_text_mb[i]) + ".txt";
    write_add_text(text, add_text_mb[i]);
    warm_in_pieces(text);
    add_runs[i] = add_text_mb[i] >= 256 ? std::min(runs, add_runs_large) : runs;
    std::vector<double> kb, ms;
    for (int run = 0; run < add_runs[i]; ++run) {
      const program_run r = launch_program(text, true);
      kb.push_back(static_cast<double>(r.max_rss_kb));
      ms.push_back(r.menu_ms);
    }
    add_rss_kb[i] = static_cast<long>(median(kb));
    add_ms[i] = median(ms);
    std::fprintf(stderr, "  add of %d MB: peak RSS %ld KB, %.0f ms\n", add_text_mb[i], add_rss_kb[i], add_ms[i]);
    remove_file(text);
  }
}

// ---------------------------------------------------------------------------
// The report.

void print_report() {
  std::FILE* tsv = std::fopen(results_path.c_str(), "w");
  if (tsv == nullptr) fail("cannot write %s", results_path.c_str());
  std::fprintf(tsv, "work\tprogram_ms\ttool\ttool_ms\tratio\tgoal\tmet\tprogram_spread\n");

  std::printf("\nqj7memo bulk work, medians of %d runs (%s build, page cache warm, terminal %s)\n\n", runs, QJ7_BUILD_TYPE,
              bench_terminal.used ? "on a pseudo-terminal" : "left out (--headless)");
  std::printf("%-40s %12s %10s %9s  %-22s %s\n", "work", "program ms", "tool ms", "ratio", "goal", "");
  for (const row& r : rows) {
    const double ratio = r.program_ms / r.tool_ms;
    const bool met = ratio <= r.goal;
    char ratio_text[48];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
    std::printf("%-40s %12.1f %10.1f %9s  %-22s %s%s\n", r.work.c_str(), r.program_ms, r.tool_ms, ratio_text,
                r.goal_text.c_str(), met ? "met" : "NOT met", noise_note(r.spread));
    std::fprintf(tsv, "%s\t%.3f\t%s\t%.3f\t%.4f\t%s\t%s\t%.3f\n", r.work.c_str(), r.program_ms, r.tool.c_str(), r.tool_ms,
                 ratio, r.goal_text.c_str(), met ? "met" : "NOT met", r.spread);
  }
  if (ran_batch) {
    // Twice the files cannot take less time: an exponent well under 1 says
    // the runs were disturbed, not that the goal is met; nor is it met by
    // runs that lie far apart.
    const double spread = std::max(batch_small_spread, batch_large_spread);
    const bool plausible = growth_exponent >= 0.8;
    const bool growth_met = plausible && growth_exponent <= 1.1;
    const char* verdict = !plausible ? "not measured (noise)"
                          : growth_met && spread > noisy_spread ? "uncertain"
                          : growth_met ? "met"
                                       : "NOT met";
    std::printf("%-40s %12.1f %10s %9s  %-22s %s\n", "batch import of 4,000 files of 1 KB", batch_large_ms, "", "", "",
                noise_note(batch_large_spread) + (batch_large_spread > noisy_spread ? 2 : 0));
    std::printf("%-40s %12s %10s %9.2f  %-22s %s%s\n", "batch import growth 2,000 -> 4,000", "", "", growth_exponent,
                "exponent <= 1.1", verdict, noise_note(spread));
    std::fprintf(tsv, "batch import growth 2,000 -> 4,000 files (exponent)\t%.3f\t\t%.3f\t%.4f\t<= 1.1\t%s\t%.3f\n",
                 batch_large_ms, batch_small_ms, growth_exponent, verdict, spread);
    // The same from the processor time of the program's thread alone: the
    // shape of the work itself, whatever the disk's flushes waited.
    std::printf("%-40s %12s %10s %9.2f  %-22s (processor time %.0f and %.0f ms)\n", "  the same, processor time only", "", "",
                cpu_growth_exponent, "", batch_small_cpu_ms, batch_large_cpu_ms);
    std::fprintf(tsv, "batch import growth 2,000 -> 4,000 files, processor time (exponent)\t%.3f\t\t%.3f\t%.4f\t<= 1.1\t%s\t\n",
                 batch_large_cpu_ms, batch_small_cpu_ms, cpu_growth_exponent,
                 cpu_growth_exponent <= 1.1 ? "met" : "NOT met");
  }

  if (ran_memory) {
    const double slope = static_cast<double>(rss_kb[2] - rss_kb[0]) * 1024.0 / (rss_records[2] - rss_records[0]);
    const bool rss_met = rss_kb[0] < 10 * 1024 && rss_kb[2] < 10 * 1024 && slope < flat_bytes_per_record;
    for (int i = 0; i < 3; ++i) {
      char work[64];
      std::snprintf(work, sizeof work, "peak resident memory, %d,000 records", rss_records[i] / 1000);
      std::printf("%-40s %9.2f MB %10s %9s  %-22s %s\n", work, rss_kb[i] / 1024.0, "", "", i == 0 ? "< 10 MB, flat" : "",
                  i == 0 ? (rss_met ? "met" : "NOT met") : "");
      std::fprintf(tsv, "peak resident memory, %d records (KB)\t%ld\t\t\t\t< 10 MB, flat\t%s\t\n", rss_records[i], rss_kb[i],
                   rss_met ? "met" : "NOT met");
    }
    std::printf("%-40s %9.1f bytes a record (flat: under %.0f)\n", "  slope 100,000 -> 300,000 records", slope,
                flat_bytes_per_record);
    std::printf("  (the built qj7memo FILE, full screen on a pseudo-terminal, until its menu is up, then Esc;\n"
                "   ru_maxrss from wait4, medians of %d, %d and %d runs; VmHWM with the menu up %.2f, %.2f, %.2f MB;\n"
                "   ru_maxrss cannot show less than its launcher's %.2f MB; start to menu %.0f, %.0f and %.0f ms)\n",
                rss_runs[0], rss_runs[1], rss_runs[2], hwm_kb[0] / 1024.0, hwm_kb[1] / 1024.0, hwm_kb[2] / 1024.0,
                launcher.floor_kb / 1024.0, rss_menu_ms[0], rss_menu_ms[1], rss_menu_ms[2]);
    std::fprintf(tsv, "peak resident memory slope (bytes a record)\t%.3f\t\t\t\t< %.0f\t%s\t\n", slope, flat_bytes_per_record,
                 rss_met ? "met" : "NOT met");
  }

  if (ran_add) {
    bool add_met = true;
    for (long kb : add_rss_kb) add_met = add_met && kb < add_flat_kb;
    for (int i = 0; i < 4; ++i) {
      char work[64];
      std::snprintf(work, sizeof work, "peak resident memory, add of %d MB", add_text_mb[i]);
      std::printf("%-40s %9.2f MB %10s %9s  %-22s %s   (%.0f ms, median of %d)\n", work, add_rss_kb[i] / 1024.0, "", "",
                  i == 0 ? "< 10 MB, flat" : "", i == 0 ? (add_met ? "met" : "NOT met") : "", add_ms[i], add_runs[i]);
      std::fprintf(tsv, "peak resident memory, add of %d MB (KB)\t%ld\t\t\t\t< 10 MB, flat\t%s\t\n", add_text_mb[i],
                   add_rss_kb[i], add_met ? "met" : "NOT met");
    }
    std::printf("  (the built qj7memo add MEMOFILE TEXT --create into a new file, no terminal; ru_maxrss from wait4)\n");
  }

  if (ran_viewer) {
    const bool viewer_met = viewer_ms < 1.0;
    std::printf("%-40s %12.3f %10s %9s  %-22s %s\n", "viewer PgDn on a 100,000-line record", viewer_ms, "", "",
                "< 1 ms per PgDn", viewer_met ? "met" : "NOT met");
    std::fprintf(tsv, "viewer PgDn on a 100,000-line record (ms per PgDn)\t%.4f\t\t\t\t< 1 ms\t%s\t\n", viewer_ms,
                 viewer_met ? "met" : "NOT met");
  }
  std::fclose(tsv);
  std::printf("\n(machine-readable: %s)\n", results_path.c_str());
}

}  // namespace

// Ended from outside (Ctrl-C, kill): the inputs go too.  Not every call
// in it is safe in a signal handler, which is acceptable for a benchmark
// that ends here anyway.
void end_on_signal(int) {
  if (launcher.pid > 0) kill(launcher.pid, SIGTERM);
  remove_scratch();
  _exit(1);
}

int main(int argc, char** argv) {
  results_path = "bench_results.tsv";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) runs = 1;
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      bench_terminal.used = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--tsv") == 0 && i + 1 < argc) {
      results_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--tsv PATH] [--headless] [--only GROUP]...\n"
                 "  groups: open condense import batch viewer memory add\n", argv[0]);
      return 2;
    }
  }
  if (results_path[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) fail("no current directory");
    results_path = std::string(here) + "/" + results_path;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qj7bench.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) fail("cannot make a directory under %s", pattern.c_str());
  scratch = name.data();
  if (chdir(scratch.c_str()) != 0) fail("cannot enter %s", scratch.c_str());
  // The list store's swap file goes here too.
  setenv("TEMP", scratch.c_str(), 1);
  launcher_start();
  if (bench_terminal.used) bench_terminal_open();
  // After the terminal front end, which puts in handlers of its own.
  std::signal(SIGINT, end_on_signal);
  std::signal(SIGTERM, end_on_signal);
  std::signal(SIGHUP, end_on_signal);

  std::fprintf(stderr, "bench_suite: %d runs a row, in %s\n", runs, scratch.c_str());
  if (wanted("open")) {
    write_many_records("open30k.mem", open_small_records, 30);
    bench_open("open30k.mem", open_small_records, "open 30,000 records");
    remove_file("open30k.mem");
  }
  if (wanted("open") || wanted("memory")) write_many_records("open100k.mem", open_large_records, 100);
  if (wanted("open")) bench_open("open100k.mem", open_large_records, "open 100,000 records");
  if (wanted("condense")) bench_condense();
  if (wanted("import")) bench_import_export();
  if (wanted("batch")) {
    bench_batch();
    ran_batch = true;
  }
  if (wanted("viewer")) {
    bench_viewer();
    ran_viewer = true;
  }
  if (wanted("memory")) {
    bench_memory("open100k.mem");
    ran_memory = true;
  }
  if (wanted("open") || wanted("memory")) remove_file("open100k.mem");
  if (wanted("add")) {
    bench_add();
    ran_add = true;
  }
  bench_terminal_close();
  launcher_stop();
  print_report();
  remove_scratch();
  return 0;
}
