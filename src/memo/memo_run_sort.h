// Sorting many fixed-size records in bounded memory: records gather in a
// buffer of fixed size; each full buffer is sorted and kept as a sorted run
// in a list of the list store (whose pages swap), as many records to an
// entry as fit, so that a run costs one list store call per entry and not
// per record; runs are merged sixteen
// at a time, and the last merge appends every record, in order, to the
// caller's list.  The memory used is the buffer and a few records, however
// many records pass; the list store holds the rest.  Every list store call
// reads or appends in order, so the merge keeps few pages resident.
#pragma once

#include <cstdint>

// -1, 0 or 1: the order of two records.
using memo_run_compare = int (*)(const uint8_t* a, const uint8_t* b, const void* context);

inline constexpr int memo_run_sort_record_most = 80;   // bytes of one record
inline constexpr int memo_run_sort_fan_in = 16;        // runs one merge takes
inline constexpr int memo_run_sort_runs_most = 128;    // runs waiting at once

inline constexpr int32_t memo_run_sort_segment_records = 4096;   // records of one piece of the buffer
inline constexpr int memo_run_sort_segments_most = 16;
inline constexpr int32_t memo_run_sort_capacity_most = memo_run_sort_segment_records * memo_run_sort_segments_most;

// A record's place in the sort: fourteen of its ordering bytes, read
// big-endian (so that comparing them as integers compares them as unsigned
// bytes), eight in `high` and six in the top 48 bits of `low`, whose low
// 16 bits are the record's index in the buffer.
struct memo_run_key {
  uint64_t high;
  uint64_t low;
};

struct memo_run_sort {
  int record_size;
  memo_run_compare compare;
  const void* context;
  int prefix_offset;    // where the ordering bytes start, or -1
  int prefix_end;       // where they end
  bool prefix_reversed; // the order is descending in them
  // The buffer, in pieces of memo_run_sort_segment_records records that
  // are allocated as records come: no piece is ever copied to a larger one,
  // so the memory taken is the records held and never more.
  uint8_t* segments[memo_run_sort_segments_most];
  int segment_count;
  // The sort's order of the buffer: per record, a key (memo_run_key);
  // allocated for `capacity`.
  memo_run_key* order;
  int32_t capacity;
  int32_t held;         // records in buffer
  int16_t runs[memo_run_sort_runs_most];   // sorted runs, oldest first
  uint8_t levels[memo_run_sort_runs_most]; // merges each run has been through
  int run_count;
  bool failed;          // a list store call failed: the sort is of no use
};

// Start a sort of records of `record_size` bytes, up to `capacity` records
// (at most memo_run_sort_capacity_most) to a buffer, which takes memory as
// records come.  False when
// the buffer cannot be had (nothing to end then).
bool memo_run_sort_begin(memo_run_sort* sort, int record_size, int32_t capacity, memo_run_compare compare,
                         const void* context);

// Tell the sort that `compare` orders first by the `prefix_length` bytes
// from prefix_offset as unsigned bytes (reversed: descending), so that
// they decide, fourteen at a time as integers, before `compare` is called.
void memo_run_sort_prefix(memo_run_sort* sort, int prefix_offset, int prefix_length, bool reversed);

// Add one record.  False once a list store call has failed.
bool memo_run_sort_add(memo_run_sort* sort, const uint8_t* record);

// Append every record added, in order, to `output` (records of equal
// order in no defined order among themselves).  When there are runs, the
// buffer's memory goes before their last merge.  False when a list store
// call failed (`output` then holds a part).
bool memo_run_sort_finish(memo_run_sort* sort, int16_t output);

// Let the buffer and every run go.
void memo_run_sort_end(memo_run_sort* sort);
