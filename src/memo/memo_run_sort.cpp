#include "memo/memo_run_sort.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/allocator.h"
#include "store/list_store.h"

// Bytes of one entry of a run: a run keeps as many records in one entry
// as fit, so that a run costs one list store call per entry, not per record.
static const int run_entry_bytes = 2038;

static int records_per_entry(const memo_run_sort* sort) { return run_entry_bytes / sort->record_size; }

static uint8_t* record_at(const memo_run_sort* sort, int32_t index) {
  return sort->segments[index / memo_run_sort_segment_records] +
         static_cast<size_t>(index % memo_run_sort_segment_records) * sort->record_size;
}

// One more piece of buffer; false when the memory cannot be had.
static bool grow_buffer(memo_run_sort* sort) {
  if (sort->segment_count == memo_run_sort_segments_most) return false;
  auto* segment = static_cast<uint8_t*>(
      allocator.allocate(static_cast<size_t>(memo_run_sort_segment_records) * sort->record_size));
  if (segment == nullptr) return false;
  sort->segments[sort->segment_count++] = segment;
  return true;
}

static void release_segments(memo_run_sort* sort) {
  for (int k = 0; k < sort->segment_count; ++k) allocator.release(sort->segments[k]);
  sort->segment_count = 0;
}

bool memo_run_sort_begin(memo_run_sort* sort, int record_size, int32_t capacity, memo_run_compare compare,
                         const void* context) {
  assert(sort != nullptr && record_size > 0 && record_size <= memo_run_sort_record_most && capacity > 0 &&
         capacity <= memo_run_sort_capacity_most && compare != nullptr);
  sort->record_size = record_size;
  sort->compare = compare;
  sort->context = context;
  sort->prefix_offset = -1;
  sort->prefix_end = 0;
  sort->prefix_reversed = false;
  sort->segment_count = 0;
  sort->capacity = capacity;
  sort->held = 0;
  sort->run_count = 0;
  sort->failed = false;
  sort->order =
      static_cast<memo_run_key*>(allocator.allocate(static_cast<size_t>(capacity) * sizeof(memo_run_key)));
  if (sort->order == nullptr || !grow_buffer(sort)) {
    allocator.release(sort->order);
    sort->order = nullptr;
    return false;
  }
  return true;
}

void memo_run_sort_prefix(memo_run_sort* sort, int prefix_offset, int prefix_length, bool reversed) {
  assert(sort != nullptr && prefix_offset >= 0 && prefix_length >= 1 &&
         prefix_offset + prefix_length <= sort->record_size);
  sort->prefix_offset = prefix_offset;
  sort->prefix_end = prefix_offset + prefix_length;
  sort->prefix_reversed = reversed;
}

// Bytes at..at+5 of the ordering bytes of `record` (zeros past their end)
// in the top 48 bits (the low 16 are zero), as an integer whose order is
// the record order's.
static uint64_t chunk_of(const memo_run_sort* sort, const uint8_t* record, int at) {
  uint64_t v = 0;
  if (at + 6 <= sort->prefix_end) {
    const uint8_t* b = record + at;
    v = static_cast<uint64_t>(b[0]) << 40 | static_cast<uint64_t>(b[1]) << 32 | static_cast<uint64_t>(b[2]) << 24 |
        static_cast<uint64_t>(b[3]) << 16 | static_cast<uint64_t>(b[4]) << 8 | static_cast<uint64_t>(b[5]);
  } else {
    for (int i = at; i < at + 6; ++i) v = (v << 8) | (i < sort->prefix_end ? record[i] : 0);
  }
  if (sort->prefix_reversed) v = ~v & 0xFFFFFFFFFFFFull;
  return v << 16;
}

static uint64_t prefix_of(const memo_run_sort* sort, const uint8_t* record) {
  return sort->prefix_offset < 0 ? 0 : chunk_of(sort, record, sort->prefix_offset);
}

// -1, 0 or 1: records a and b with their prefixes.
static int compare_with_prefix(const memo_run_sort* sort, uint64_t pa, const uint8_t* a, uint64_t pb,
                               const uint8_t* b) {
  if (pa != pb) return pa < pb ? -1 : 1;
  return sort->compare(a, b, sort->context);
}

static const uint8_t* indexed_record(const memo_run_sort* sort, const memo_run_key& key) {
  const uint32_t index = static_cast<uint32_t>(key.low & 0xFFFF);
  return sort->segments[index / memo_run_sort_segment_records] +
         static_cast<size_t>(index % memo_run_sort_segment_records) * sort->record_size;
}

// Ordering bytes at..at+13 of `record` (zeros past their end) into `key`,
// whose record index stays: eight in `high`, six above the index in `low`,
// as integers whose order is the record order's.
static void key_of(const memo_run_sort* sort, const uint8_t* record, int at, memo_run_key* key) {
  uint64_t high = 0;
  uint64_t low = 0;
  if (at + 14 <= sort->prefix_end) {
    for (int i = 0; i < 8; ++i) high = (high << 8) | record[at + i];
    for (int i = 8; i < 14; ++i) low = (low << 8) | record[at + i];
  } else {
    for (int i = 0; i < 8; ++i) high = (high << 8) | (at + i < sort->prefix_end ? record[at + i] : 0);
    for (int i = 8; i < 14; ++i) low = (low << 8) | (at + i < sort->prefix_end ? record[at + i] : 0);
  }
  if (sort->prefix_reversed) {
    high = ~high;
    low = ~low & 0xFFFFFFFFFFFFull;
  }
  key->high = high;
  key->low = (low << 16) | (key->low & 0xFFFF);
}

static bool key_below(const memo_run_key& a, const memo_run_key& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

static bool key_same_bytes(const memo_run_key& a, const memo_run_key& b) {
  return a.high == b.high && (a.low >> 16) == (b.low >> 16);
}

// Order first..last-1, all equal in the ordering bytes before `at`: by
// fourteen ordering bytes at a time, as integers, and only records equal
// in all of them by `compare`.
static void sort_group(const memo_run_sort* sort, memo_run_key* first, memo_run_key* last, int at) {
  if (last - first < 2) return;
  if (sort->prefix_offset < 0 || at >= sort->prefix_end) {
    std::sort(first, last, [&](const memo_run_key& a, const memo_run_key& b) {
      return sort->compare(indexed_record(sort, a), indexed_record(sort, b), sort->context) < 0;
    });
    return;
  }
  for (memo_run_key* p = first; p != last; ++p) key_of(sort, indexed_record(sort, *p), at, p);
  std::sort(first, last, key_below);
  for (memo_run_key* group = first; group != last;) {
    memo_run_key* end = group + 1;
    while (end != last && key_same_bytes(*end, *group)) ++end;
    sort_group(sort, group, end, at + 14);
    group = end;
  }
}

// The buffer's records in order, through sort->order.
static void sort_buffer(memo_run_sort* sort) {
  for (int32_t i = 0; i < sort->held; ++i) sort->order[i] = memo_run_key{0, static_cast<uint64_t>(i)};
  sort_group(sort, sort->order, sort->order + sort->held, sort->prefix_offset);
}

static const uint8_t* ordered_record(const memo_run_sort* sort, int32_t i) {
  return indexed_record(sort, sort->order[i]);
}

// Append the buffer's records in order to `list`, one record an entry.
static bool append_buffer(memo_run_sort* sort, int16_t list) {
  sort_buffer(sort);
  for (int32_t i = 0; i < sort->held; ++i) {
    if (list_insert(list, -1, ordered_record(sort, i), static_cast<uint16_t>(sort->record_size)) != 0 ||
        list_status != list_ok) {
      return false;
    }
  }
  sort->held = 0;
  return true;
}

// Append the buffer's records in order to the run `list`, as many records
// an entry as fit.
static bool append_buffer_packed(memo_run_sort* sort, int16_t list) {
  sort_buffer(sort);
  uint8_t entry[run_entry_bytes];
  const int per_entry = records_per_entry(sort);
  const int size = sort->record_size;
  for (int32_t i = 0; i < sort->held; i += per_entry) {
    const int n = sort->held - i < per_entry ? sort->held - i : per_entry;
    for (int j = 0; j < n; ++j) std::memcpy(entry + j * size, ordered_record(sort, i + j), static_cast<size_t>(size));
    if (list_insert(list, -1, entry, static_cast<uint16_t>(n * size)) != 0 || list_status != list_ok) return false;
  }
  sort->held = 0;
  return true;
}

// Merge runs first..first+count-1 (released as they are used up) by
// appending to `output`: packed entries when `packed` (a run), else one
// record an entry (the caller's list).
static bool merge_runs(memo_run_sort* sort, int first, int count, int16_t output, bool packed) {
  assert(count >= 1 && count <= memo_run_sort_fan_in);
  uint8_t entries[memo_run_sort_fan_in][run_entry_bytes];
  int32_t in_entry[memo_run_sort_fan_in];    // records of the entry held
  int32_t taken[memo_run_sort_fan_in];       // records of it used
  uint64_t prefixes[memo_run_sort_fan_in];
  int32_t next[memo_run_sort_fan_in];
  int32_t sizes[memo_run_sort_fan_in];
  bool has[memo_run_sort_fan_in];
  uint8_t out[run_entry_bytes];
  int out_held = 0;
  const int per_entry = records_per_entry(sort);
  bool ok = true;
  const int size = sort->record_size;
  auto head = [&](int k) { return entries[k] + static_cast<size_t>(taken[k]) * size; };
  auto fetch_entry = [&](int k) {
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(sort->runs[first + k], next[k], &length);
    if (stored == nullptr || list_status != list_ok || length == 0 || length % size != 0 || length / size > per_entry) {
      return false;
    }
    std::memcpy(entries[k], stored, length);
    in_entry[k] = length / size;
    taken[k] = 0;
    ++next[k];
    return true;
  };
  auto flush_out = [&]() {
    if (out_held == 0) return true;
    const bool put = list_insert(output, -1, out, static_cast<uint16_t>(out_held * size)) == 0 && list_status == list_ok;
    out_held = 0;
    return put;
  };
  int live = 0;
  for (int k = 0; k < count && ok; ++k) {
    next[k] = 0;
    sizes[k] = list_count(sort->runs[first + k]);
    if (sizes[k] < 0 || list_status != list_ok) ok = false;
    has[k] = ok && sizes[k] > 0 && fetch_entry(k);
    if (ok && sizes[k] > 0 && !has[k]) ok = false;
    if (has[k]) {
      prefixes[k] = prefix_of(sort, head(k));
      ++live;
    }
  }
  while (ok && live > 0) {
    int best = -1;
    for (int k = 0; k < count; ++k) {
      if (has[k] && (best == -1 || compare_with_prefix(sort, prefixes[k], head(k), prefixes[best], head(best)) < 0)) {
        best = k;
      }
    }
    if (packed) {
      std::memcpy(out + out_held * size, head(best), static_cast<size_t>(size));
      if (++out_held == per_entry && !flush_out()) {
        ok = false;
        break;
      }
    } else if (list_insert(output, -1, head(best), static_cast<uint16_t>(size)) != 0 || list_status != list_ok) {
      ok = false;
      break;
    }
    if (++taken[best] < in_entry[best]) {
      prefixes[best] = prefix_of(sort, head(best));
    } else if (next[best] < sizes[best]) {
      if (!fetch_entry(best)) {
        ok = false;
      } else {
        prefixes[best] = prefix_of(sort, head(best));
      }
    } else {
      has[best] = false;
      --live;
    }
  }
  if (ok && packed) ok = flush_out();
  for (int k = 0; k < count; ++k) list_release(sort->runs[first + k]);
  // The runs after the merged ones move down.
  for (int k = first + count; k < sort->run_count; ++k) {
    sort->runs[k - count] = sort->runs[k];
    sort->levels[k - count] = sort->levels[k];
  }
  sort->run_count -= count;
  return ok;
}

// Merge the last `count` runs into one new run of `level`, kept last.
static bool merge_last_into_run(memo_run_sort* sort, int count, uint8_t level) {
  int16_t run = list_create();
  if (run == -1 || list_status != list_ok) return false;
  if (!merge_runs(sort, sort->run_count - count, count, run, true)) {
    list_release(run);
    return false;
  }
  sort->runs[sort->run_count] = run;
  sort->levels[sort->run_count] = level;
  ++sort->run_count;
  return true;
}

// The buffer as a run of its own; sixteen runs of one level become one of
// the next (so every record is merged a logarithmic number of times).
static bool flush_buffer(memo_run_sort* sort) {
  if (sort->run_count == memo_run_sort_runs_most) {
    if (!merge_last_into_run(sort, memo_run_sort_fan_in, 255)) return false;
  }
  int16_t run = list_create();
  if (run == -1 || list_status != list_ok) return false;
  sort->runs[sort->run_count] = run;
  sort->levels[sort->run_count] = 0;
  ++sort->run_count;
  if (!append_buffer_packed(sort, run)) return false;
  for (;;) {
    const int n = sort->run_count;
    if (n < memo_run_sort_fan_in) break;
    const uint8_t level = sort->levels[n - 1];
    bool same = level < 255;
    for (int k = n - memo_run_sort_fan_in; k < n && same; ++k) same = sort->levels[k] == level;
    if (!same) break;
    if (!merge_last_into_run(sort, memo_run_sort_fan_in, static_cast<uint8_t>(level + 1))) return false;
  }
  return true;
}

bool memo_run_sort_add(memo_run_sort* sort, const uint8_t* record) {
  assert(sort != nullptr && sort->order != nullptr && record != nullptr);
  if (sort->failed) return false;
  // A full buffer grows while it may and can; else it becomes a run.
  const int32_t room = sort->segment_count * memo_run_sort_segment_records;
  if (sort->held == sort->capacity || (sort->held == room && !grow_buffer(sort))) {
    if (!flush_buffer(sort)) {
      sort->failed = true;
      return false;
    }
  }
  std::memcpy(record_at(sort, sort->held), record, static_cast<size_t>(sort->record_size));
  ++sort->held;
  return true;
}

bool memo_run_sort_finish(memo_run_sort* sort, int16_t output) {
  assert(sort != nullptr && sort->order != nullptr);
  if (sort->failed) return false;
  bool ok = true;
  if (sort->run_count == 0) {
    // Everything fits the buffer: sorted there and appended at once.
    ok = append_buffer(sort, output);
  } else {
    if (sort->held > 0) ok = flush_buffer(sort);
    // The newest runs are the shortest: merged first until one merge can
    // take all that are left.
    while (ok && sort->run_count > memo_run_sort_fan_in) {
      int count = sort->run_count - memo_run_sort_fan_in + 1;
      if (count > memo_run_sort_fan_in) count = memo_run_sort_fan_in;
      ok = merge_last_into_run(sort, count, 255);
    }
    // The buffer is empty now: its memory goes before the last merge,
    // while the runs and the output together take the most pages.
    release_segments(sort);
    allocator.release(sort->order);
    sort->order = nullptr;
    if (ok) ok = merge_runs(sort, 0, sort->run_count, output, false);
  }
  if (!ok) sort->failed = true;
  return ok;
}

void memo_run_sort_end(memo_run_sort* sort) {
  assert(sort != nullptr);
  for (int k = 0; k < sort->run_count; ++k) list_release(sort->runs[k]);
  sort->run_count = 0;
  release_segments(sort);
  allocator.release(sort->order);
  sort->order = nullptr;
  sort->held = 0;
}
