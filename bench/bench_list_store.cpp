// List store benchmarks with the program's configuration: 2048-byte pages and
// 20 page buffers, no expanded or extended memory (every page written out
// goes to the swap file, in a private directory named by TEMP).
//
//   append   1,000,000 entries to one list (33,334 pages of 60-byte entries:
//            more than the 32,767 pages that 16-bit page numbers reached)
//   scan     every entry of that list, with list_scan_first / list_scan_next
//   fetch    100,000 random positions of it
//   sorted   a sorted list of 100,000 entries, each inserted at the place a
//            bisection over list_fetch finds, as the memo directory is built
//
// The entry size is the argument: 60 data bytes, and 54 data bytes (60 bytes
// with the entry's 6-byte record header).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/list_store.h"

namespace {

constexpr int32_t append_entries = 1000000;
constexpr int32_t fetch_count = 100000;
constexpr int32_t sorted_entries = 100000;

// A private directory as TEMP for the swap file, removed at the end (TEMP
// is put back as it was).
struct bench_directory {
  std::string path;
  std::string old_temp;
  bool had_temp;
  bench_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qj7bench.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path = name.data();
    const char* temp = std::getenv("TEMP");
    had_temp = temp != nullptr;
    old_temp = had_temp ? temp : "";
    setenv("TEMP", path.c_str(), 1);
  }
  ~bench_directory() {
    if (had_temp) {
      setenv("TEMP", old_temp.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

void fill_entry(uint8_t* entry, uint16_t length, uint32_t number) {
  for (uint16_t i = 0; i < length; ++i) entry[i] = static_cast<uint8_t>('A' + (number * 7 + i) % 26);
  std::memcpy(entry, &number, length < 4 ? length : 4);
}

// Append up to append_entries entries; the number stored.
int32_t build_list(int16_t list, uint16_t length) {
  std::vector<uint8_t> entry(length);
  int32_t stored = 0;
  for (; stored < append_entries; ++stored) {
    fill_entry(entry.data(), length, static_cast<uint32_t>(stored));
    if (list_insert(list, -1, entry.data(), length) != 0) break;
  }
  return stored;
}

bool set_up(benchmark::State& state) {
  if (list_store_setup(2048, 20) != 0) {
    state.SkipWithError("set-up failed");
    return false;
  }
  return true;
}

void append(benchmark::State& state) {
  bench_directory directory;
  uint16_t length = static_cast<uint16_t>(state.range(0));
  int32_t stored = 0;
  int16_t refused = 0;
  for (auto _ : state) {
    if (!set_up(state)) return;
    int16_t list = list_create();
    stored = build_list(list, length);
    refused = stored < append_entries ? list_status : 0;
    state.PauseTiming();
    list_store_shutdown();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * stored);
  state.counters["stored"] = stored;
  state.counters["refused_status"] = refused;
}

void scan(benchmark::State& state) {
  bench_directory directory;
  uint16_t length = static_cast<uint16_t>(state.range(0));
  if (!set_up(state)) return;
  int16_t list = list_create();
  int32_t stored = build_list(list, length);
  int64_t bytes = 0;
  for (auto _ : state) {
    uint16_t got = 0;
    int32_t seen = 0;
    for (const uint8_t* entry = list_scan_first(list, 0, &got); entry != nullptr; entry = list_scan_next(&got)) {
      bytes += got;
      ++seen;
    }
    if (seen != stored || list_status != -6) state.SkipWithError("scan did not return every entry");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * stored);
  state.counters["entries"] = stored;
  list_store_shutdown();
}

void fetch(benchmark::State& state) {
  bench_directory directory;
  uint16_t length = static_cast<uint16_t>(state.range(0));
  if (!set_up(state)) return;
  int16_t list = list_create();
  int32_t stored = build_list(list, length);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int32_t> position(0, stored - 1);
  for (auto _ : state) {
    for (int32_t i = 0; i < fetch_count; ++i) {
      int32_t p = position(random);
      uint16_t got = 0;
      const uint8_t* entry = list_fetch(list, p, &got);
      uint32_t number = 0;
      if (entry != nullptr) std::memcpy(&number, entry, 4);
      if (entry == nullptr || got != length || number != static_cast<uint32_t>(p)) {
        state.SkipWithError("fetch returned the wrong entry");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * fetch_count);
  state.counters["entries"] = stored;
  list_store_shutdown();
}

void sorted(benchmark::State& state) {
  bench_directory directory;
  uint16_t length = static_cast<uint16_t>(state.range(0));
  std::mt19937 random(777);
  std::vector<std::vector<uint8_t>> keys(sorted_entries, std::vector<uint8_t>(length));
  for (auto& key : keys) {
    for (uint8_t& b : key) b = static_cast<uint8_t>('A' + random() % 26);
  }
  for (auto _ : state) {
    if (!set_up(state)) return;
    int16_t list = list_create();
    for (int32_t n = 0; n < sorted_entries; ++n) {
      const std::vector<uint8_t>& key = keys[static_cast<size_t>(n)];
      int32_t low = 0;
      int32_t high = n;
      while (low < high) {
        int32_t middle = low + (high - low) / 2;
        uint16_t got = 0;
        const uint8_t* entry = list_fetch(list, middle, &got);
        if (entry == nullptr) {
          state.SkipWithError("fetch failed");
          return;
        }
        if (std::memcmp(entry, key.data(), length) < 0) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      if (list_insert(list, low, key.data(), length) != 0) {
        state.SkipWithError("insert failed");
        return;
      }
    }
    state.PauseTiming();
    // The list must come out in order.
    std::vector<uint8_t> previous;
    uint16_t got = 0;
    int32_t seen = 0;
    for (const uint8_t* entry = list_scan_first(list, 0, &got); entry != nullptr; entry = list_scan_next(&got)) {
      if (!previous.empty() && std::memcmp(previous.data(), entry, length) > 0) state.SkipWithError("list out of order");
      previous.assign(entry, entry + got);
      ++seen;
    }
    if (seen != sorted_entries) state.SkipWithError("entries missing");
    list_store_shutdown();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * sorted_entries);
}

}  // namespace

BENCHMARK(append)->Arg(60)->Arg(54)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(scan)->Arg(60)->Arg(54)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(fetch)->Arg(60)->Arg(54)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(sorted)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
