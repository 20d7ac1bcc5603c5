// Import of text files into a memo file, each timed next to cp copying the
// same bytes:
//   batch:  2,000 files of 1 KB named in a batch file, into a new memo file
//           (" Transfer DOS File To MemoFile ( Batch ) ");
//   single: one 20 MB text file into a record of a new memo file.
// The ratio import / cp of each pair is the figure to watch.
#include <benchmark/benchmark.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "memo/memo_file.h"
#include "ops/record_import.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "ui/console.h"

namespace {

constexpr int batch_files = 2000;
constexpr int batch_file_size = 1024;
constexpr long single_file_size = 20L * 1024 * 1024;

// The scratch directory of the run, made once, holding the inputs.
struct bench_files {
  std::string root;
  std::string batch_dir;
  std::string big_file;
};

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  assert(f != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// 1 KB of text: 16 lines of 63 characters and a LF.
std::string kilobyte_of_text(int n) {
  std::string text;
  for (int line = 0; line < 16; ++line) {
    char head[32];
    std::snprintf(head, sizeof head, "%05d-%02d ", n, line);
    std::string l = head;
    while (l.size() < 63) l += static_cast<char>('a' + (l.size() + line) % 26);
    text += l + "\n";
  }
  assert(text.size() == batch_file_size);
  return text;
}

const bench_files& files() {
  static bench_files made = [] {
    bench_files f;
    char pattern[] = "/tmp/qj7bench.XXXXXX";
    const char* dir = mkdtemp(pattern);
    assert(dir != nullptr);
    f.root = dir;
    f.batch_dir = f.root + "/in";
    mkdir(f.batch_dir.c_str(), 0755);
    std::string batch;
    for (int i = 0; i < batch_files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.txt", i);
      write_bytes(f.batch_dir + "/" + name, kilobyte_of_text(i));
      char line[96];
      std::snprintf(line, sizeof line, "in/%s R%04d file number %d\r\n", name, i, i);
      batch += line;
    }
    write_bytes(f.root + "/batch.lst", batch);
    // 20 MB of 80-byte lines.
    std::string big;
    big.reserve(static_cast<size_t>(single_file_size));
    for (long n = 0; static_cast<long>(big.size()) + 80 <= single_file_size; ++n) {
      char line[96];
      std::snprintf(line, sizeof line, "%09ld ", n);
      std::string l = line;
      while (l.size() < 79) l += static_cast<char>('A' + (l.size() + n) % 26);
      big += l + "\n";
    }
    f.big_file = f.root + "/big.txt";
    write_bytes(f.big_file, big);
    if (chdir(f.root.c_str()) != 0) std::abort();
    setenv("TEMP", f.root.c_str(), 1);
    return f;
  }();
  return made;
}

void close_memo() {
  if (memo.memo_fd != -1) file_io.close(memo.memo_fd);
  if (memo.memo_directory_list != -1) list_release(memo.memo_directory_list);
  memo.memo_fd = -1;
  memo.memo_directory_list = -1;
}

// A fresh memo file, open, with the list store and the console as the
// program has them.
void new_memo_file(const char* name) {
  close_memo();
  std::remove(name);
  if (memo_create(name) != 0 || memo_open(name) != 0) std::abort();
}

void no_keys_left() {
  std::fputs("bench_import: the import asked for a key (a message box?)\n", stderr);
  std::abort();
}

void type_keys(const std::string& text) {
  for (unsigned char c : text) console_device_push_key(static_cast<uint16_t>(c));
  console_device_push_key(key_enter);  // the field: on to the Enter button
  console_device_push_key(key_enter);  // the button
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void import_batch(benchmark::State& state) {
  const bench_files& f = files();
  for (auto _ : state) {
    state.PauseTiming();
    new_memo_file("batch.qj7");
    console_device_reset();
    console.keys_exhausted = no_keys_left;
    type_keys("batch.lst");
    state.ResumeTiming();
    transfer_files_to_records_batch();
  }
  if (memo_record_count() != batch_files) state.SkipWithError("not every file became a record");
  state.SetBytesProcessed(state.iterations() * batch_files * batch_file_size);
  (void)f;
}

void copy_batch(benchmark::State& state) {
  const bench_files& f = files();
  for (auto _ : state) {
    state.PauseTiming();
    run_shell("rm -rf '" + f.root + "/out'");
    state.ResumeTiming();
    run_shell("cp -r '" + f.batch_dir + "' '" + f.root + "/out'");
  }
  state.SetBytesProcessed(state.iterations() * batch_files * batch_file_size);
}

void import_single(benchmark::State& state) {
  const bench_files& f = files();
  for (auto _ : state) {
    state.PauseTiming();
    new_memo_file("single.qj7");
    console_device_reset();
    console.keys_exhausted = no_keys_left;
    state.ResumeTiming();
    const int result = read_file_into_record("big.txt", "BIG             ", std::string(44, ' ').c_str());
    if (result != 0) state.SkipWithError("the import failed");
  }
  state.SetBytesProcessed(state.iterations() * single_file_size);
  (void)f;
}

void copy_single(benchmark::State& state) {
  const bench_files& f = files();
  for (auto _ : state) {
    run_shell("cp '" + f.big_file + "' '" + f.root + "/copy.txt'");
  }
  state.SetBytesProcessed(state.iterations() * single_file_size);
}

BENCHMARK(import_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(copy_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(import_single)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(copy_single)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  files();  // the inputs, and TEMP for the list store's swap file
  if (list_store_setup(2048, 20) != 0) return 1;
  screen_state_reset();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close_memo();
  list_store_shutdown();
  run_shell("rm -rf '" + files().root + "'");
  return 0;
}
