// Randomized model test: long seeded sequences of list operations on several
// lists at once, checked against plain in-memory lists after every step, or
// (in the cases that start from lists of more pages than 16-bit page
// numbers reach) every few hundred steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "platform/xms_driver.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_state.h"
#include "store_sandbox.h"

namespace {

// Lists made before the random steps: `entries` entries of `length` bytes
// each, appended.
struct model_preload {
  int32_t entries;
  int32_t length;
};

constexpr int preload_most = 2;

struct model_run {
  uint64_t seed;
  uint16_t page_size;
  int16_t buffers;
  bool memories;        // emulated expanded and extended memory, a little of each
  bool after_shutdown;  // set up after a shutdown: 5 list records, 256 page-table elements
  int32_t steps;
  // Lists made first (entries 0: none).  They are never released by a step,
  // scans over them go a few hundred entries, and every list is read back
  // whole every `verify_every` steps (else after every step).
  model_preload preload[preload_most];
  int32_t verify_every;
};

constexpr int max_lists = 8;

enum scan_state { scan_none, scan_at_end, scan_live };
// Below or at this total the weights in run_model are 14 for insert and 4 for delete; above it
// they swap, which keeps the number of entries near 160 instead of letting it grow through the
// run.
constexpr int32_t many_entries = 160;  // above this, deletes outweigh inserts

struct model {
  const model_run* run;
  std::mt19937_64 rng;
  std::vector<std::vector<std::string>> lists;  // by handle
  std::vector<bool> in_use;
  int32_t total = 0;
  int32_t preloaded = 0;         // entries the preloaded lists were made with
  std::vector<bool> kept;        // by handle: a preloaded list
  uint32_t next_id = 1;
  // What list_scan_next would answer now: refused (no scan), the end, or
  // entry scan_next of list scan_list.  Every operation but list_count
  // ends a scan (a release of a free handle, refused first, does not).
  scan_state scan = scan_none;
  int16_t scan_list = -1;
  int32_t scan_next = 0;
  int16_t max_entry = 0;

  // Gives 0 to n - 1. n must be positive: zero would divide by zero. The plain remainder is used
  // because the output of mt19937_64 is fixed by the standard, while that of the library's
  // distributions is not, so a seed gives the same run everywhere.
  int32_t below(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint64_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }
};

// The id shifts all bytes by the same amount, so neighbouring ids differ in each byte and a mix-up
// of entries shows. The i >> 3 term keeps the pattern from repeating every 256 bytes: for id 1,
// byte 0 is 131 and byte 256 is 163. Zero bytes occur, so entries can't be handled as C strings.
std::string make_entry(uint32_t id, int32_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (int32_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((id * 131u + static_cast<uint32_t>(i) * 29u + (static_cast<uint32_t>(i) >> 3)) & 0xFF);
  return bytes;
}

// Lengths from 0 to the longest entry, mostly short, some filling a page.
int32_t entry_length(model& m) {
  // With a longest entry of 100 the bands are 0-16 (40%), 17-28 (30%), 12-50 (20%), 50-100 (7%)
  // and exactly 100 (3%). The second band stays within the limit only if longest is at least 18.
  int32_t longest = m.max_entry;
  int32_t pick = m.below(100);
  if (pick < 40) return m.below(17);
  if (pick < 70) return 17 + m.below(longest / 8);
  if (pick < 90) return longest / 8 + m.below(longest / 2 - longest / 8 + 1);
  if (pick < 97) return longest / 2 + m.below(longest - longest / 2 + 1);
  return longest;
}

int16_t live_handle(model& m, bool releasable = false) {
  std::vector<int16_t> live;
  for (size_t h = 0; h < m.in_use.size(); ++h) {
    if (m.in_use[h] && !(releasable && h < m.kept.size() && m.kept[h])) live.push_back(static_cast<int16_t>(h));
  }
  if (live.empty()) return -1;
  return live[static_cast<size_t>(m.below(static_cast<int32_t>(live.size())))];
}

// A handle not in use: released, never made, or out of range.
int16_t dead_handle(model& m) {
  // Each free handle, lowest first, is taken with a chance of one half; if none is taken, one of
  // the fixed values is. 200 and 32767 lie beyond the handles a run can reach, as at most 8 lists
  // live at once and free handles are reused. Of the steps, only step_release passes the negative
  // ones on to the store.
  for (size_t h = 0; h < m.in_use.size(); ++h) {
    if (!m.in_use[h] && m.chance(50)) return static_cast<int16_t>(h);
  }
  const int16_t others[] = {-1, -2, 200, 32767};
  return others[m.below(4)];
}

int32_t live_count(const model& m) {
  int32_t n = 0;
  for (bool used : m.in_use) n += used ? 1 : 0;
  return n;
}

// Builds the text of a mismatch. The steps and verify return such a text on failure and an empty
// string when store and model agree, which is how run_model knows when to stop.
std::string describe(const char* what, long expected, long got) {
  return std::string(what) + ": expected " + std::to_string(expected) + ", got " + std::to_string(got);
}

// The order of the tests matters: null first, then the length, so that memcmp reads only bytes
// both sides have. A null pointer is a failure even where an empty entry is expected; such an
// entry must come back as a non-null pointer with length 0.
std::string same_entry(const uint8_t* bytes, uint16_t length, const std::string& expected, const char* what) {
  if (bytes == nullptr) return std::string(what) + ": null with status " + std::to_string(list_status);
  if (length != expected.size()) return describe(what, static_cast<long>(expected.size()), length);
  if (length > 0 && std::memcmp(bytes, expected.data(), length) != 0) return std::string(what) + ": bytes differ";
  return "";
}

// Each list read back in full, by scan (or by fetch), and every count.
std::string verify(model& m, bool by_fetch) {
  const char* broken = list_store_check_invariants();
  if (broken != nullptr) return std::string("invariant: ") + broken;
  m.scan = scan_none;
  for (size_t h = 0; h < m.in_use.size(); ++h) {
    int16_t list = static_cast<int16_t>(h);
    int32_t count = list_count(list);
    if (!m.in_use[h]) {
      if (count != -1 || list_status != list_refused) return describe("count of a free handle", -1, count);
      continue;
    }
    const std::vector<std::string>& entries = m.lists[h];
    if (count != static_cast<int32_t>(entries.size()) || list_status != list_ok) {
      return describe("count", static_cast<long>(entries.size()), count);
    }
    uint16_t length = 0xFFFF;
    if (by_fetch) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const uint8_t* bytes = list_fetch(list, static_cast<int32_t>(i), &length);
        std::string problem = same_entry(bytes, length, entries[i], "fetch");
        if (!problem.empty()) return problem + " at " + std::to_string(i) + " of list " + std::to_string(h);
      }
      continue;
    }
    const uint8_t* bytes = list_scan_first(list, 0, &length);
    if (entries.empty()) {
      if (bytes != nullptr || list_status != list_past_end || length != 0) return "scan of an empty list";
      m.scan = scan_none;
      continue;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) bytes = list_scan_next(&length);
      std::string problem = same_entry(bytes, length, entries[i], "scan");
      if (!problem.empty()) return problem + " at " + std::to_string(i) + " of list " + std::to_string(h);
    }
    bytes = list_scan_next(&length);
    if (bytes != nullptr || list_status != list_past_end || length != 0) return "scan did not end after the last entry";
    m.scan = scan_at_end;
  }
  return "";
}

std::string step_create(model& m) {
  if (live_count(m) >= max_lists) return "";
  size_t expected = 0;
  while (expected < m.in_use.size() && m.in_use[expected]) ++expected;
  int16_t got = list_create();
  m.scan = scan_none;
  if (got != static_cast<int16_t>(expected) || list_status != list_ok) return describe("create", static_cast<long>(expected), got);
  if (expected == m.in_use.size()) {
    m.in_use.push_back(true);
    m.lists.emplace_back();
  } else {
    m.in_use[expected] = true;
    m.lists[expected].clear();
  }
  return "";
}

std::string step_release(model& m) {
  if (m.chance(15)) {
    int16_t dead = dead_handle(m);
    int got = list_release(dead);
    if (got != -1 || list_status != list_refused) return describe("release of a free handle", -2, list_status);
    return "";
  }
  int16_t list = live_handle(m, true);
  if (list < 0) return "";
  int got = list_release(list);
  m.scan = scan_none;
  if (got != 0 || list_status != list_ok) return describe("release", 0, list_status);
  m.total -= static_cast<int32_t>(m.lists[static_cast<size_t>(list)].size());
  m.lists[static_cast<size_t>(list)].clear();
  m.in_use[static_cast<size_t>(list)] = false;
  return "";
}

std::string step_insert(model& m) {
  int16_t list = m.chance(3) ? dead_handle(m) : live_handle(m);
  if (list < 0) return "";
  bool live = list < static_cast<int16_t>(m.in_use.size()) && m.in_use[static_cast<size_t>(list)];
  int32_t n = live ? static_cast<int32_t>(m.lists[static_cast<size_t>(list)].size()) : 0;
  int32_t position;
  int32_t pick = m.below(100);
  if (pick < 25) {
    position = -1;
  } else if (pick < 30) {
    position = -2 - m.below(1000);
  } else if (pick < 38) {
    position = n + m.below(5);
  } else {
    position = m.below(n + 1);
  }
  bool too_long = m.chance(2);
  int32_t length = too_long ? m.max_entry + 1 + m.below(20) : entry_length(m);
  std::string entry = make_entry(m.next_id++, length);
  int got = list_insert(list, position, entry.data(), static_cast<uint16_t>(length));
  m.scan = scan_none;
  if (!live || too_long) {
    if (got != -1 || list_status != list_refused) return describe("refused insert", -2, list_status);
    return "";
  }
  if (got != 0 || list_status != list_ok) return describe("insert", 0, list_status);
  std::vector<std::string>& entries = m.lists[static_cast<size_t>(list)];
  if (position < 0 || position >= n) {
    entries.push_back(entry);
  } else {
    entries.insert(entries.begin() + position, entry);
  }
  ++m.total;
  return "";
}

// A position for delete, replace and fetch: mostly inside, some at or past
// the end, some negative.  The status a bad one gives.
int32_t probe_position(model& m, int32_t n, int16_t* status) {
  // Draws n to n + 2 (8%), -3 to -1 (4%), otherwise a position inside the list. The status is -6
  // (list_past_end) at or past the end and -2 (list_refused) for a negative position. Unlike
  // insert, the callers here expect an error for both.
  int32_t pick = m.below(100);
  if (pick < 8) {
    *status = -6;
    return n + m.below(3);
  }
  if (pick < 12) {
    *status = -2;
    return -1 - m.below(3);
  }
  // In an empty list even position 0 is past the end; this also keeps below from being called with
  // 0.
  if (n == 0) {
    *status = -6;
    return 0;
  }
  *status = 0;
  return m.below(n);
}

std::string step_delete(model& m) {
  int16_t list = live_handle(m);
  if (list < 0) return "";
  std::vector<std::string>& entries = m.lists[static_cast<size_t>(list)];
  int16_t expected;
  int32_t position = probe_position(m, static_cast<int32_t>(entries.size()), &expected);
  int got = list_delete(list, position);
  m.scan = scan_none;
  if (list_status != expected || got != (expected == 0 ? 0 : -1)) return describe("delete", expected, list_status);
  if (expected == 0) {
    entries.erase(entries.begin() + position);
    --m.total;
  }
  return "";
}

std::string step_replace(model& m) {
  int16_t list = live_handle(m);
  if (list < 0) return "";
  std::vector<std::string>& entries = m.lists[static_cast<size_t>(list)];
  int16_t expected;
  int32_t position = probe_position(m, static_cast<int32_t>(entries.size()), &expected);
  bool too_long = m.chance(2);
  int32_t length = too_long ? m.max_entry + 1 : entry_length(m);
  // A length check comes before the position check.
  if (too_long && expected == -6) expected = -2;
  if (too_long && expected == 0) expected = -2;
  std::string entry = make_entry(m.next_id++, length);
  int got = list_replace(list, position, entry.data(), static_cast<uint16_t>(length));
  m.scan = scan_none;
  if (list_status != expected || got != (expected == 0 ? 0 : -1)) return describe("replace", expected, list_status);
  if (expected == 0) entries[static_cast<size_t>(position)] = entry;
  return "";
}

std::string step_fetch(model& m) {
  bool dead = m.chance(5);
  int16_t list = dead ? dead_handle(m) : live_handle(m);
  if (list < 0) return "";
  uint16_t length = 0xFFFF;
  if (dead) {
    const uint8_t* bytes = list_fetch(list, 0, &length);
    m.scan = scan_none;
    if (bytes != nullptr || list_status != list_refused || length != 0) return "fetch on a free handle";
    return "";
  }
  const std::vector<std::string>& entries = m.lists[static_cast<size_t>(list)];
  int16_t expected;
  int32_t position = probe_position(m, static_cast<int32_t>(entries.size()), &expected);
  const uint8_t* bytes = list_fetch(list, position, &length);
  m.scan = scan_none;
  if (expected != 0) {
    if (bytes != nullptr || list_status != expected || length != 0) return describe("bad fetch", expected, list_status);
    return "";
  }
  return same_entry(bytes, length, entries[static_cast<size_t>(position)], "fetch");
}

// A scan from a random position for a random number of entries, with counts
// (which do not end the scan) in between, sometimes beyond the end.
std::string step_scan(model& m) {
  int16_t list = live_handle(m);
  if (list < 0) return "";
  const std::vector<std::string>& entries = m.lists[static_cast<size_t>(list)];
  int32_t n = static_cast<int32_t>(entries.size());
  int16_t expected;
  int32_t position = probe_position(m, n, &expected);
  uint16_t length = 0xFFFF;
  const uint8_t* bytes = list_scan_first(list, position, &length);
  if (expected != 0) {
    if (bytes != nullptr || list_status != expected || length != 0) return describe("bad scan", expected, list_status);
    bytes = list_scan_next(&length);
    if (bytes != nullptr || list_status != list_refused || length != 0) return "scan_next after a failed scan_first";
    m.scan = scan_none;
    return "";
  }
  std::string problem = same_entry(bytes, length, entries[static_cast<size_t>(position)], "scan_first");
  if (!problem.empty()) return problem;
  m.scan = scan_live;
  m.scan_list = list;
  m.scan_next = position + 1;
  int32_t span = n - position;
  if (m.run->verify_every > 1 && span > 300) span = 300;
  int32_t steps = m.below(span + 3);
  for (int32_t i = 1; i <= steps; ++i) {
    if (m.chance(10) && list_count(list) != n) return "count inside a scan";
    bytes = list_scan_next(&length);
    if (position + i < n) {
      problem = same_entry(bytes, length, entries[static_cast<size_t>(position + i)], "scan_next");
      if (!problem.empty()) return problem;
      m.scan_next = position + i + 1;
    } else if (bytes != nullptr || list_status != list_past_end || length != 0) {
      return describe("scan past the end", -6, list_status);
    } else {
      m.scan = scan_at_end;
    }
  }
  return "";
}

// list_scan_next on its own: the next entry of the scan the last step left,
// the end when it was reported (a read-back leaves one so), or a refusal
// when no scan is left.
std::string step_scan_next(model& m) {
  uint16_t length = 0xFFFF;
  const uint8_t* bytes = list_scan_next(&length);
  if (m.scan == scan_live) {
    const std::vector<std::string>& entries = m.lists[static_cast<size_t>(m.scan_list)];
    if (m.scan_next < static_cast<int32_t>(entries.size())) {
      std::string problem = same_entry(bytes, length, entries[static_cast<size_t>(m.scan_next)], "lone scan_next");
      ++m.scan_next;
      return problem;
    }
    m.scan = scan_at_end;
  }
  int16_t expected = m.scan == scan_at_end ? -6 : -2;
  if (bytes != nullptr || list_status != expected || length != 0) return describe("lone scan_next", expected, list_status);
  return "";
}

std::string step_count(model& m) {
  int16_t list = m.chance(30) ? dead_handle(m) : live_handle(m);
  if (list < 0) return "";
  bool live = list < static_cast<int16_t>(m.in_use.size()) && m.in_use[static_cast<size_t>(list)];
  int32_t got = list_count(list);
  int32_t expected = live ? static_cast<int32_t>(m.lists[static_cast<size_t>(list)].size()) : -1;
  if (got != expected || list_status != (live ? 0 : -2)) return describe("count", expected, got);
  return "";
}

// Suspend, check the refusals, resume with another number of buffers.
std::string step_suspend(model& m) {
  if (list_store_suspend() != 0 || list_status != list_ok) return describe("suspend", 0, list_status);
  uint16_t length = 0xFFFF;
  int16_t list = live_handle(m);
  if (list >= 0) {
    if (list_count(list) != static_cast<int32_t>(m.lists[static_cast<size_t>(list)].size())) return "count while suspended";
    if (list_fetch(list, 0, &length) != nullptr || list_status != list_refused || length != 0xFFFF) return "fetch while suspended";
    if (list_insert(list, -1, "x", 1) != -1 || list_status != list_refused) return "insert while suspended";
  }
  if (list_store_shutdown() != -1 || list_status != list_refused) return "shutdown while suspended";
  int16_t buffers = static_cast<int16_t>(m.chance(50) ? m.run->buffers : 2 + m.below(19));
  if (list_store_resume(buffers) != 0 || list_status != list_ok) return describe("resume", 0, list_status);
  m.scan = scan_none;
  return "";
}

void run_model(const model_run& run) {
  store_sandbox sandbox;
  if (run.memories) {
    // Little of each, so that both fill up and the swap file is used too.
    ems_driver_emulate(run.page_size >= 1024 ? 2 : 1);
    xms_driver_emulate(static_cast<uint16_t>(run.page_size >= 1024 ? 6 : 1));
  }
  if (run.after_shutdown) {
    ASSERT_EQ(0, list_store_setup(run.page_size, run.buffers));
    ASSERT_EQ(0, list_store_shutdown());
  }
  ASSERT_EQ(0, list_store_setup(run.page_size, run.buffers));
  model m;
  m.run = &run;
  m.rng.seed(run.seed);
  m.max_entry = static_cast<int16_t>(store.page_size - list_page_reserve);
  for (const model_preload& preload : run.preload) {
    if (preload.entries == 0) continue;
    ASSERT_EQ("", step_create(m));
    const size_t h = m.lists.size() - 1;
    m.kept.resize(m.lists.size(), false);
    m.kept[h] = true;
    for (int32_t i = 0; i < preload.entries; ++i) {
      std::string entry = make_entry(m.next_id++, preload.length);
      ASSERT_EQ(0, list_insert(static_cast<int16_t>(h), -1, entry.data(), static_cast<uint16_t>(entry.size())))
          << "preload entry " << i << ", status " << list_status;
      m.lists[h].push_back(entry);
    }
    m.total += preload.entries;
    m.preloaded += preload.entries;
  }
  ASSERT_EQ("", verify(m, false));
  for (int32_t step = 0; step < run.steps; ++step) {
    bool crowded = m.total > m.preloaded + many_entries;
    int32_t weights[] = {
        live_count(m) < max_lists ? 3 : 0,  // create
        live_count(m) > 2 ? 2 : 0,          // release
        crowded ? 4 : 14,                   // insert
        crowded ? 14 : 4,                   // delete
        4,                                  // replace
        4,                                  // fetch
        2,                                  // scan
        1,                                  // lone scan_next
        1,                                  // count
    };
    int32_t sum = 0;
    for (int32_t w : weights) sum += w;
    int32_t pick = m.below(sum);
    int op = 0;
    while (pick >= weights[op]) pick -= weights[op++];
    std::string problem;
    switch (op) {
      case 0: problem = step_create(m); break;
      case 1: problem = step_release(m); break;
      case 2: problem = step_insert(m); break;
      case 3: problem = step_delete(m); break;
      case 4: problem = step_replace(m); break;
      case 5: problem = step_fetch(m); break;
      case 6: problem = step_scan(m); break;
      case 7: problem = step_scan_next(m); break;
      default: problem = step_count(m); break;
    }
    if (problem.empty() && m.below(1000) == 0) problem = step_suspend(m);
    if (problem.empty() && (step + 1) % run.verify_every == 0) {
      problem = verify(m, (step + 1) / run.verify_every % 16 == 15);
    }
    ASSERT_EQ("", problem) << "seed " << run.seed << ", step " << step << ", operation " << op;
  }
  ASSERT_EQ("", verify(m, true)) << "seed " << run.seed << " at the end";
  // A preloaded list released whole: its pages leave the table in one move.
  for (size_t h = 0; h < m.kept.size(); ++h) {
    if (!m.kept[h]) continue;
    ASSERT_EQ(0, list_release(static_cast<int16_t>(h)));
    m.total -= static_cast<int32_t>(m.lists[h].size());
    m.lists[h].clear();
    m.in_use[h] = false;
    ASSERT_EQ("", verify(m, false)) << "seed " << run.seed << " after list " << h << " was released";
  }
}

constexpr int32_t steps_per_seed = 45000;
constexpr uint64_t seeds_per_case = 2;

// Steps per seed of the cases that start past the 16-bit limits: 3000, or
// QJ7_STORE_MODEL_STEPS (./build.sh long runs 30,000).
int32_t preloaded_steps() {
  const char* text = std::getenv("QJ7_STORE_MODEL_STEPS");
  if (text == nullptr || *text == '\0') return 3000;
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// One case of the model run: the store's set-up and the first of its seeds.
struct model_case {
  const char* name;
  uint16_t page_size;
  int16_t buffers;
  bool memories;        // emulated expanded and extended memory, a little of each
  bool after_shutdown;  // as model_run.after_shutdown
  uint64_t first_seed;
  model_preload preload[preload_most] = {};  // as model_run.preload
};

// Two seeds of 45,000 steps each per case: 1,080,000 steps in all.  The
// cases with small pages are set up after a set-up and a shutdown.
const model_case model_cases[] = {
    {"pages_2048_buffers_2_swap_file_only", 2048, 2, false, false, 101},
    {"pages_2048_buffers_2_with_memories", 2048, 2, true, false, 201},
    {"pages_2048_buffers_20_swap_file_only", 2048, 20, false, false, 301},
    {"pages_2048_buffers_20_with_memories", 2048, 20, true, false, 401},
    {"pages_256_buffers_2_swap_file_only", 256, 2, false, true, 501},
    {"pages_256_buffers_2_with_memories", 256, 2, true, true, 601},
    {"pages_256_buffers_20_swap_file_only", 256, 20, false, true, 701},
    {"pages_256_buffers_20_with_memories", 256, 20, true, true, 801},
    {"pages_128_buffers_2_swap_file_only", 128, 2, false, true, 901},
    {"pages_128_buffers_2_with_memories", 128, 2, true, true, 1001},
    {"pages_128_buffers_20_swap_file_only", 128, 20, false, true, 1101},
    {"pages_128_buffers_20_with_memories", 128, 20, true, true, 1201},
    // Past the limits of 16-bit page numbers and positions: one list of
    // 33,000 pages (an entry fills a 128-byte page, or a 2048-byte one) and
    // one of 70,000 short entries, so that pages past 32767 and positions
    // past 65535 are inserted at, deleted, replaced, fetched and scanned.
    {"pages_128_buffers_2_past_16_bit_pages_and_positions", 128, 2, false, false, 1301, {{33000, 118}, {70000, 2}}},
    {"pages_128_buffers_20_with_memories_past_16_bit_pages_and_positions", 128, 20, true, true, 1401,
     {{33000, 118}, {70000, 2}}},
    {"pages_2048_buffers_20_past_16_bit_pages_and_positions", 2048, 20, false, false, 1501,
     {{33000, 2038}, {70000, 2}}},
};

// How a case shows in the test list: its parameters.
void PrintTo(const model_case& c, std::ostream* os) {
  *os << c.page_size << "-byte pages, " << c.buffers << " buffers, " << (c.memories ? "with memories" : "swap file only")
      << (c.after_shutdown ? ", after a shutdown" : "") << ", seeds " << c.first_seed << " to "
      << c.first_seed + seeds_per_case - 1;
  for (const model_preload& preload : c.preload) {
    if (preload.entries > 0) *os << ", a list of " << preload.entries << " entries of " << preload.length << " bytes";
  }
}

class store_model : public testing::TestWithParam<model_case> {};

}  // namespace

TEST_P(store_model, answers_every_step_as_plain_lists_do) {
  const model_case& c = GetParam();
  for (uint64_t seed = c.first_seed; seed < c.first_seed + seeds_per_case; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const bool preloaded = c.preload[0].entries > 0;
    run_model(model_run{seed, c.page_size, c.buffers, c.memories, c.after_shutdown,
                        preloaded ? preloaded_steps() : steps_per_seed, {c.preload[0], c.preload[1]},
                        preloaded ? 250 : 1});
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(runs, store_model, testing::ValuesIn(model_cases),
                         [](const testing::TestParamInfo<model_case>& info) { return std::string(info.param.name); });
