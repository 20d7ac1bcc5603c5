// The states a power cut can leave, from the log of one operation
// (support/crash_recorder.h), as real files; docs/crash_states.md.
//
// The model.  At a crash point, events [0, point) of the log had been
// issued.  For each file, everything written before its last sync (or
// sync_data) is on the disk; of the writes, cuts and extensions after it,
// any subset may have landed, each applied in program order on top of the
// durable bytes.  A create, rename or removal of a name is durable only
// after a sync of its folder; before that it may have landed or not, each
// on its own, in program order.  With torn sectors each write is split at
// the 512-byte boundaries of the file's offsets, and each piece lands or
// not on its own; a write that makes the file longer also gives a piece
// of its own for the new size (the size landed, the bytes not: zeros).
//
// The crash points are the points just before each sync of a file or of
// the folder, and the end of the log.  A crash anywhere between two of
// them leaves a state that a crash at the next one leaves too (the same
// durable bytes, a subset of its pending pieces) with no fewer
// acknowledgements, so checking these points checks every point.  Where
// the pending pieces are few every subset is tried; otherwise a seeded
// sample: every prefix in program order (a crash at each event with
// everything before it landed) or as many as the sample holds, each piece
// alone left out, each piece alone landed, and random subsets by piece and
// by write.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/crash_recorder.h"

// The unit a disk writes whole.
inline constexpr int crash_sector_size = 512;

struct crash_plan {
  int full_up_to = 12;   // pending pieces up to which every subset is tried
  int sample = 300;      // subsets tried at a crash point with more
  uint64_t seed = 1;
  bool torn = true;      // writes split at sector boundaries; else each write lands whole or not
};

enum crash_piece_kind : int {
  crash_piece_bytes = 0,   // bytes [begin, end) of the file, from a write
  crash_piece_size = 1,    // the file grown to `end` bytes by a write, without its bytes
  crash_piece_whole = 2,   // a cut or extension, or a name change, whole
};

// Something that may or may not have reached the disk at a crash point.
struct crash_piece {
  int event = 0;     // in the log
  int kind = crash_piece_bytes;
  int64_t begin = 0;
  int64_t end = 0;
};

struct crash_state {
  int point = 0;                           // events [0, point) had been issued
  std::vector<crash_piece> pending;        // in program order
  std::vector<bool> landed;                // which of the pending pieces reached the disk
  std::vector<std::string> acknowledged;   // what the operation had told done before the point
  std::map<std::string, int> names;        // each name of the folder (absolute) and its file
  std::map<int, std::string> bytes;        // the bytes of each file a name leads to
};

// Called for each state; gives false to end the enumeration there.
using crash_states_visit = std::function<bool(const crash_state&)>;

// Every state `plan` asks for, at every crash point of `log`, in order.
// Gives the number of states visited.
int64_t crash_states_enumerate(const crash_log& log, const crash_plan& plan, const crash_states_visit& visit);

// Make `folder` (created when missing) hold exactly the files of the
// state, each under the last part of its name.  False when a file cannot
// be written.
bool crash_states_build(const crash_state& state, const std::string& folder);

// Each name of the folder and its file once every event of the log has
// landed.
std::map<std::string, int> crash_states_final_names(const crash_log& log);

// One line for event `index`: its number, what it did, to which file, and
// the first bytes of a write ("#7 pwrite notes.mem [2184, 2252) 68 bytes: 40 0A 00 00 ...").
std::string crash_states_describe_event(const crash_log& log, int index);

// Every event, one line each.
std::string crash_states_describe_log(const crash_log& log);

// The crash point and which pending pieces landed and which did not.
std::string crash_states_describe(const crash_log& log, const crash_state& state);
