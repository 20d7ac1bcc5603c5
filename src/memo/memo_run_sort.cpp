#include "memo/memo_run_sort.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/allocator.h"
#include "store/list_store.h"

bool memo_run_sort_begin(memo_run_sort* sort, int record_size, int32_t capacity, memo_run_compare compare,
                         const void* context) {
  assert(sort != nullptr && record_size > 0 && record_size <= memo_run_sort_record_most && capacity > 0 &&
         compare != nullptr);
  sort->record_size = record_size;
  sort->compare = compare;
  sort->context = context;
  sort->buffer = static_cast<uint8_t*>(allocator.allocate(static_cast<size_t>(capacity) * record_size));
  sort->order = static_cast<int32_t*>(allocator.allocate(static_cast<size_t>(capacity) * sizeof(int32_t)));
  sort->capacity = capacity;
  sort->held = 0;
  sort->run_count = 0;
  sort->failed = false;
  if (sort->buffer == nullptr || sort->order == nullptr) {
    allocator.release(sort->buffer);
    allocator.release(sort->order);
    sort->buffer = nullptr;
    sort->order = nullptr;
    return false;
  }
  return true;
}

// The buffer's records in order, through sort->order.
static void sort_buffer(memo_run_sort* sort) {
  for (int32_t i = 0; i < sort->held; ++i) sort->order[i] = i;
  const uint8_t* base = sort->buffer;
  const int size = sort->record_size;
  std::sort(sort->order, sort->order + sort->held, [&](int32_t a, int32_t b) {
    return sort->compare(base + static_cast<size_t>(a) * size, base + static_cast<size_t>(b) * size, sort->context) < 0;
  });
}

// Append the buffer's records in order to `list`.
static bool append_buffer(memo_run_sort* sort, int16_t list) {
  sort_buffer(sort);
  for (int32_t i = 0; i < sort->held; ++i) {
    const uint8_t* record = sort->buffer + static_cast<size_t>(sort->order[i]) * sort->record_size;
    if (list_insert(list, -1, record, static_cast<uint16_t>(sort->record_size)) != 0 || list_status != list_ok) {
      return false;
    }
  }
  sort->held = 0;
  return true;
}

// Merge runs first..first+count-1 (released as they are used up) by
// appending to `output`.
static bool merge_runs(memo_run_sort* sort, int first, int count, int16_t output) {
  assert(count >= 1 && count <= memo_run_sort_fan_in);
  uint8_t heads[memo_run_sort_fan_in][memo_run_sort_record_most];
  int32_t next[memo_run_sort_fan_in];
  int32_t sizes[memo_run_sort_fan_in];
  bool ok = true;
  const int size = sort->record_size;
  auto fetch_head = [&](int k) {
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(sort->runs[first + k], next[k], &length);
    if (stored == nullptr || list_status != list_ok || length != size) return false;
    std::memcpy(heads[k], stored, static_cast<size_t>(size));
    ++next[k];
    return true;
  };
  int live = 0;
  bool has[memo_run_sort_fan_in];
  for (int k = 0; k < count && ok; ++k) {
    next[k] = 0;
    sizes[k] = list_count(sort->runs[first + k]);
    if (sizes[k] < 0 || list_status != list_ok) ok = false;
    has[k] = ok && sizes[k] > 0 && fetch_head(k);
    if (ok && sizes[k] > 0 && !has[k]) ok = false;
    if (has[k]) ++live;
  }
  while (ok && live > 0) {
    int best = -1;
    for (int k = 0; k < count; ++k) {
      if (has[k] && (best == -1 || sort->compare(heads[k], heads[best], sort->context) < 0)) best = k;
    }
    if (list_insert(output, -1, heads[best], static_cast<uint16_t>(size)) != 0 || list_status != list_ok) {
      ok = false;
      break;
    }
    if (next[best] < sizes[best]) {
      if (!fetch_head(best)) ok = false;
    } else {
      has[best] = false;
      --live;
    }
  }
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
  if (!merge_runs(sort, sort->run_count - count, count, run)) {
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
  if (!append_buffer(sort, run)) return false;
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
  assert(sort != nullptr && sort->buffer != nullptr && record != nullptr);
  if (sort->failed) return false;
  if (sort->held == sort->capacity && !flush_buffer(sort)) {
    sort->failed = true;
    return false;
  }
  std::memcpy(sort->buffer + static_cast<size_t>(sort->held) * sort->record_size, record,
              static_cast<size_t>(sort->record_size));
  ++sort->held;
  return true;
}

bool memo_run_sort_finish(memo_run_sort* sort, int16_t output) {
  assert(sort != nullptr && sort->buffer != nullptr);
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
    if (ok) ok = merge_runs(sort, 0, sort->run_count, output);
  }
  if (!ok) sort->failed = true;
  return ok;
}

void memo_run_sort_end(memo_run_sort* sort) {
  assert(sort != nullptr);
  for (int k = 0; k < sort->run_count; ++k) list_release(sort->runs[k]);
  sort->run_count = 0;
  allocator.release(sort->buffer);
  allocator.release(sort->order);
  sort->buffer = nullptr;
  sort->order = nullptr;
  sort->held = 0;
}
