/*
 * Replays a recorded log of file operations and produces the folder contents a power cut could
 * have left. The enumeration walks the log once, moving a durable baseline forward at each sync.
 * At a crash point it lists the pieces still pending, picks subsets of them, lays each subset over
 * a copy of the baseline and hands the result to the caller's visitor. A visitor can pass that
 * state to the build function, which writes it out as real files, and to the describe functions,
 * which turn it and the log into text for a failure message.
 */
#include "support/crash_states.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <utility>

namespace {

// What the enumeration keeps while it walks the log: the durable bytes of
// each file and the durable names, as of the syncs passed so far.
struct durable_state {
  std::vector<std::string> bytes;                // by file
  // With -1 no event index is below it, so the whole history of a file never synced counts as
  // pending.
  std::vector<int> last_sync;                    // by file: event index of its last sync, or -1
  std::vector<std::vector<int>> data_events;     // by file: its writes and cuts, in order
  // A cursor that only moves forward: the baseline is shared by all crash points, so each write or
  // cut must enter `bytes` exactly once.
  std::vector<size_t> applied;                   // by file: data_events applied to bytes
  std::map<std::string, int> names;
  int last_directory_sync = -1;
  std::vector<int> name_events;
  size_t names_applied = 0;
};

}  // namespace

static std::string crash_states_leaf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `event` (a write or a cut) or the piece of it applied to `bytes`.
static void crash_states_apply(const crash_event& event, const crash_piece& piece, std::string* bytes) {
  // A cut is never split, so the piece's range is ignored and the new size comes from the event;
  // growing this way fills with zeros.
  if (event.kind == crash_event_truncate) {
    bytes->resize(static_cast<size_t>(event.offset), '\0');
    return;
  }
  const size_t end = static_cast<size_t>(piece.end);
  // Growth comes before the return below because it is all a size piece does. A bytes piece that
  // lands beyond the current end also lengthens the file, and any gap before it reads as zeros.
  if (bytes->size() < end) bytes->resize(end, '\0');
  if (piece.kind == crash_piece_size) return;
  // The piece is placed by file offset, but `event.bytes` starts at the event's offset. For a
  // write of 100 bytes at 500, the piece [512, 600) takes its 88 bytes from position 12.
  const size_t from = static_cast<size_t>(piece.begin - event.offset);
  bytes->replace(static_cast<size_t>(piece.begin), static_cast<size_t>(piece.end - piece.begin), event.bytes, from,
                 static_cast<size_t>(piece.end - piece.begin));
}

static crash_piece crash_states_whole(const crash_event& event, int index) {
  if (event.kind == crash_event_write) {
    return crash_piece{index, crash_piece_bytes, event.offset, event.offset + static_cast<int64_t>(event.bytes.size())};
  }
  return crash_piece{index, crash_piece_whole, 0, 0};
}

// The changes of one event go in together, so a rename is never half done. Erasing a name that is
// absent does nothing, which happens when the create before a rename did not land but the rename
// did.
static void crash_states_apply_names(const crash_event& event, std::map<std::string, int>* names) {
  for (const crash_name_change& c : event.names) {
    if (c.file == -1) names->erase(c.path);
    else (*names)[c.path] = c.file;
  }
}

std::map<std::string, int> crash_states_final_names(const crash_log& log) {
  std::map<std::string, int> names;
  for (const crash_name_change& c : log.initial_names) names[c.path] = c.file;
  for (const crash_event& e : log.events) {
    if (e.kind == crash_event_name) crash_states_apply_names(e, &names);
  }
  return names;
}

// The pieces of the writes, cuts and name changes in (durable, point),
// in program order.  `size_before` is each file's size before each event
// when every event before it landed.
static std::vector<crash_piece> crash_states_pending(const crash_log& log, const durable_state& d, int point,
                                                     const std::vector<int64_t>& size_before, bool torn) {
  std::vector<crash_piece> pending;
  for (int i = 0; i < point; ++i) {
    const crash_event& e = log.events[static_cast<size_t>(i)];
    if (e.kind == crash_event_name) {
      // A name change waits for a sync of the folder; syncing the file it leads to does not settle
      // it here.
      if (i > d.last_directory_sync) pending.push_back(crash_piece{i, crash_piece_whole, 0, 0});
      continue;
    }
    if (e.kind != crash_event_write && e.kind != crash_event_truncate) continue;
    // The index of a sync is never that of a write or cut, so this skips exactly the events
    // already taken into the durable bytes.
    if (i < d.last_sync[static_cast<size_t>(e.file)]) continue;
    if (e.kind == crash_event_truncate || !torn) {
      pending.push_back(crash_states_whole(e, i));
      continue;
    }
    const int64_t end = e.offset + static_cast<int64_t>(e.bytes.size());
    // The size piece goes ahead of the write's byte pieces. Whether the write grows the file is
    // judged as if all earlier events had landed, so the list of pieces is the same for every
    // subset.
    if (end > size_before[static_cast<size_t>(i)]) pending.push_back(crash_piece{i, crash_piece_size, end, end});
    for (int64_t at = e.offset; at < end;) {
      // Steps to the next sector boundary of the file, not of the write. A write covering [500,
      // 1100) gives [500, 512), [512, 1024) and [1024, 1100).
      const int64_t next = std::min(end, (at / crash_sector_size + 1) * crash_sector_size);
      pending.push_back(crash_piece{i, crash_piece_bytes, at, next});
      at = next;
    }
  }
  return pending;
}

// The subsets of `count` pending pieces to try at one crash point.
static std::vector<std::vector<bool>> crash_states_subsets(const std::vector<crash_piece>& pending,
                                                           const crash_plan& plan, uint64_t seed) {
  const size_t n = pending.size();
  std::vector<std::vector<bool>> subsets;
  if (static_cast<int64_t>(n) <= plan.full_up_to) {
    // Each number is one subset, bit k standing for piece k. Twelve pieces give 4096 states, and
    // none pending gives one empty subset, so the point is still visited. The shift needs n below
    // 64, which bounds how far `full_up_to` may be raised.
    for (uint64_t bits = 0; bits < (uint64_t{1} << n); ++bits) {
      std::vector<bool> s(n);
      for (size_t k = 0; k < n; ++k) s[k] = ((bits >> k) & 1) != 0;
      subsets.push_back(std::move(s));
    }
    return subsets;
  }
  std::set<std::vector<bool>> seen;
  // At least two, so that the empty and the full prefix always have room.
  const size_t budget = static_cast<size_t>(std::max(plan.sample, 2));
  auto add = [&](std::vector<bool> s) {
    // Duplicates and anything past the budget are dropped here, so the order of the calls below is
    // the order of priority.
    if (subsets.size() < budget && seen.insert(s).second) subsets.push_back(std::move(s));
  };
  // Seeded by the caller, so the same log and plan give the same subsets again with the same
  // standard library.
  std::mt19937_64 random(seed);
  // Prefixes: every one, or as many as a quarter of the sample, evenly
  // spread and always with none and all.
  const size_t prefixes = std::min(n + 1, std::max<size_t>(2, budget / 4));
  for (size_t k = 0; k < prefixes; ++k) {
    // Rounds to the nearest even step. With n = 200 and 75 prefixes, k = 1 gives (200 + 37) / 74 =
    // 3 and k = 74 gives 200; when all n + 1 prefixes fit, cut is simply k. A single prefix occurs
    // only for n = 0 and would otherwise divide by zero.
    const size_t cut = prefixes == 1 ? n : (k * n + (prefixes - 1) / 2) / (prefixes - 1);
    std::vector<bool> s(n, false);
    for (size_t j = 0; j < cut; ++j) s[j] = true;
    add(std::move(s));
  }
  // Each piece alone left out, and each piece alone landed: all of them
  // when they fit, else a random choice.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  // For a sample of 300 this is at most 37 of each kind, which with at most 75 prefixes leaves at
  // least half of the budget to the random subsets.
  const size_t singles = std::min(n, budget / 8);
  if (singles < n) std::shuffle(order.begin(), order.end(), random);
  for (size_t k = 0; k < singles; ++k) {
    std::vector<bool> s(n, true);
    s[order[k]] = false;
    add(std::move(s));
  }
  // Shuffled again so that the pieces landed alone are chosen separately from those left out
  // alone.
  if (singles < n) std::shuffle(order.begin(), order.end(), random);
  for (size_t k = 0; k < singles; ++k) {
    std::vector<bool> s(n, false);
    s[order[k]] = true;
    add(std::move(s));
  }
  // Random subsets: by piece with even odds, by write (the pieces of one
  // event together), and by piece with odds of their own.
  for (size_t attempt = 0; subsets.size() < budget && attempt < budget * 8; ++attempt) {
    std::vector<bool> s(n);
    const int mode = static_cast<int>(attempt % 3);
    // Mode 2 draws its odds once per subset, which yields some subsets nearly empty and some
    // nearly full; fair coins on many pieces would cluster around half.
    const double odds = mode == 2 ? std::uniform_real_distribution<double>(0.05, 0.95)(random) : 0.5;
    std::bernoulli_distribution coin(odds);
    int event = -1;
    bool event_landed = false;
    for (size_t k = 0; k < n; ++k) {
      if (mode == 1) {
        // Pieces of one event are adjacent in `pending`, so comparing with the previous event is
        // enough to toss one coin per event.
        if (pending[k].event != event) {
          event = pending[k].event;
          event_landed = coin(random);
        }
        s[k] = event_landed;
      } else {
        s[k] = coin(random);
      }
    }
    add(std::move(s));
  }
  return subsets;
}

int64_t crash_states_enumerate(const crash_log& log, const crash_plan& plan, const crash_states_visit& visit) {
  const size_t files = log.files.size();
  durable_state d;
  d.bytes.resize(files);
  d.last_sync.assign(files, -1);
  d.data_events.resize(files);
  d.applied.assign(files, 0);
  for (size_t f = 0; f < files; ++f) d.bytes[f] = log.files[f].initial;
  for (const crash_name_change& c : log.initial_names) d.names[c.path] = c.file;

  // Each file's size before each event, every event before it landed.
  std::vector<int64_t> size_before(log.events.size(), 0);
  std::vector<int64_t> size(files, 0);
  for (size_t f = 0; f < files; ++f) size[f] = static_cast<int64_t>(log.files[f].initial.size());
  std::vector<int> points;
  for (size_t i = 0; i < log.events.size(); ++i) {
    const crash_event& e = log.events[i];
    // Taken before the event changes the size. Events that carry no file number keep 0, which is
    // never read.
    if (e.file >= 0) size_before[i] = size[static_cast<size_t>(e.file)];
    if (e.kind == crash_event_write) {
      d.data_events[static_cast<size_t>(e.file)].push_back(static_cast<int>(i));
      int64_t& s = size[static_cast<size_t>(e.file)];
      s = std::max(s, e.offset + static_cast<int64_t>(e.bytes.size()));
    } else if (e.kind == crash_event_truncate) {
      d.data_events[static_cast<size_t>(e.file)].push_back(static_cast<int>(i));
      size[static_cast<size_t>(e.file)] = e.offset;
    } else if (e.kind == crash_event_name) {
      d.name_events.push_back(static_cast<int>(i));
    }
    if (e.kind == crash_event_sync || e.kind == crash_event_sync_directory) points.push_back(static_cast<int>(i));
  }
  // The end is a point of its own even when the last event is a sync, since only there has that
  // sync taken effect.
  points.push_back(static_cast<int>(log.events.size()));

  int64_t visited = 0;
  // The points ascend, so `done` never goes back and the durable state needs no rebuilding. The
  // sync standing at a point is not taken in until the next round: at its own point it has not yet
  // happened.
  int done = 0;   // events [0, done) taken into the durable state
  for (size_t p = 0; p < points.size(); ++p) {
    const int point = points[p];
    // The syncs before the point make what they cover durable.
    for (; done < point; ++done) {
      const crash_event& e = log.events[static_cast<size_t>(done)];
      if (e.kind == crash_event_sync) {
        const size_t f = static_cast<size_t>(e.file);
        const std::vector<int>& events = d.data_events[f];
        // `data_events` already holds the whole log, so the comparison with `done` keeps later
        // writes out. With events 2, 5 and 9 and a sync at 6, events 2 and 5 are applied and 9
        // waits.
        for (; d.applied[f] < events.size() && events[d.applied[f]] < done; ++d.applied[f]) {
          const crash_event& w = log.events[static_cast<size_t>(events[d.applied[f]])];
          crash_states_apply(w, crash_states_whole(w, events[d.applied[f]]), &d.bytes[f]);
        }
        d.last_sync[f] = done;
      } else if (e.kind == crash_event_sync_directory) {
        for (; d.names_applied < d.name_events.size() && d.name_events[d.names_applied] < done; ++d.names_applied) {
          crash_states_apply_names(log.events[static_cast<size_t>(d.name_events[d.names_applied])], &d.names);
        }
        d.last_directory_sync = done;
      }
    }
    // One object is reused for all subsets of the point and the visitor sees it by reference, so a
    // visitor that wants to keep a state must copy it.
    crash_state state;
    state.point = point;
    state.pending = crash_states_pending(log, d, point, size_before, plan.torn);
    for (int i = 0; i < point; ++i) {
      const crash_event& e = log.events[static_cast<size_t>(i)];
      if (e.kind == crash_event_acknowledged) state.acknowledged.push_back(e.text);
    }
    // Mixing in the point's position gives each crash point its own random sequence; the unsigned
    // arithmetic may wrap, which is well defined.
    const uint64_t seed = plan.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(p) * 0xBF58476D1CE4E5B9ull;
    for (std::vector<bool>& landed : crash_states_subsets(state.pending, plan, seed)) {
      state.landed = std::move(landed);
      // Each subset starts again from the durable names, and the landed changes are replayed in
      // program order so that a later one wins.
      state.names = d.names;
      for (size_t k = 0; k < state.pending.size(); ++k) {
        const crash_event& e = log.events[static_cast<size_t>(state.pending[k].event)];
        if (state.landed[k] && e.kind == crash_event_name) crash_states_apply_names(e, &state.names);
      }
      state.bytes.clear();
      for (const auto& [path, file] : state.names) {
        // Two names can lead to the same file, whose bytes are then worked out once. A file that
        // no name leads to is left out altogether.
        if (state.bytes.count(file) != 0) continue;
        // A copy, so that pieces landed in one subset do not leak into the baseline used by the
        // next.
        std::string bytes = d.bytes[static_cast<size_t>(file)];
        for (size_t k = 0; k < state.pending.size(); ++k) {
          const crash_event& e = log.events[static_cast<size_t>(state.pending[k].event)];
          if (state.landed[k] && e.file == file && e.kind != crash_event_name) {
            crash_states_apply(e, state.pending[k], &bytes);
          }
        }
        state.bytes[file] = std::move(bytes);
      }
      // Counted before the visit, so the state at which the visitor stops is included in the
      // result.
      ++visited;
      if (!visit(state)) return visited;
    }
  }
  return visited;
}

static bool crash_states_write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An error or a write of nothing ends the loop, and the length check below then reports the
    // failure.
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // The close stands first so that the descriptor is released even after a short write; an error
  // from it also counts as failure.
  return ::close(fd) == 0 && done == bytes.size();
}

bool crash_states_build(const crash_state& state, const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  std::set<std::string> wanted;
  for (const auto& [path, file] : state.names) wanted.insert(crash_states_leaf(path));
  // Whatever the state before left that this one does not have goes.
  if (DIR* d = ::opendir(folder.c_str())) {
    // Names are gathered first and unlinked after the listing is closed, because changing a folder
    // while reading it can affect what readdir gives.
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && wanted.count(name) == 0) stale.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : stale) ::unlink((folder + "/" + name).c_str());
  } else {
    return false;
  }
  for (const auto& [path, file] : state.names) {
    const auto bytes = state.bytes.find(file);
    // Enumerated states have bytes for each name, so this catches a state put together otherwise.
    // On failure the folder may be left partly built.
    if (bytes == state.bytes.end()) return false;
    if (!crash_states_write_file(folder + "/" + crash_states_leaf(path), bytes->second)) return false;
  }
  return true;
}

// Shows the name the file was first known by, which a rename may have made stale; the number is
// what identifies it across the log.
static std::string crash_states_file_name(const crash_log& log, int file) {
  if (file < 0 || static_cast<size_t>(file) >= log.files.size()) return "(no file)";
  return crash_states_leaf(log.files[static_cast<size_t>(file)].path) + " (file " + std::to_string(file) + ")";
}

std::string crash_states_describe_event(const crash_log& log, int index) {
  // `index` is not checked and must lie within the log's events.
  const crash_event& e = log.events[static_cast<size_t>(index)];
  std::string line = std::string("#") + std::to_string(index) + " " + e.text;
  char buffer[64];
  switch (e.kind) {
    case crash_event_write: {
      const int64_t end = e.offset + static_cast<int64_t>(e.bytes.size());
      line += std::string(" ") + crash_states_file_name(log, e.file) + " [" + std::to_string(e.offset) + ", " +
              std::to_string(end) + ") " + std::to_string(e.bytes.size()) + " bytes:";
      for (size_t k = 0; k < e.bytes.size() && k < 8; ++k) {
        // The cast keeps bytes from 80 up at two digits; a negative char would print as FFFFFF80.
        std::snprintf(buffer, sizeof buffer, " %02X", static_cast<unsigned char>(e.bytes[k]));
        line += buffer;
      }
      if (e.bytes.size() > 8) line += " ...";
      break;
    }
    case crash_event_truncate:
      line += std::string(" ") + crash_states_file_name(log, e.file) + " to " + std::to_string(e.offset) + " bytes";
      break;
    case crash_event_sync: line += std::string(" ") + crash_states_file_name(log, e.file); break;
    case crash_event_name:
      for (const crash_name_change& c : e.names) {
        line += std::string(" ") + crash_states_leaf(c.path) +
                (c.file == -1 ? " -> gone" : std::string(" -> file ") + std::to_string(c.file));
      }
      break;
    case crash_event_sync_directory: line += " " + log.folder; break;
    // Replaces the line begun above, because here `text` is what was acknowledged and not the name
    // of a call.
    case crash_event_acknowledged: line = std::string("#") + std::to_string(index) + " acknowledged: " + e.text; break;
    default: break;
  }
  return line;
}

std::string crash_states_describe_log(const crash_log& log) {
  std::string text;
  for (size_t i = 0; i < log.events.size(); ++i) text += crash_states_describe_event(log, static_cast<int>(i)) + "\n";
  return text;
}

std::string crash_states_describe(const crash_log& log, const crash_state& state) {
  std::string text = std::string("crash before event #") + std::to_string(state.point);
  // A point equal to the number of events is the end of the log and has no event to describe.
  if (static_cast<size_t>(state.point) < log.events.size()) {
    text += std::string(" (") + crash_states_describe_event(log, state.point) + ")";
  } else {
    text += " (the end of the log)";
  }
  text += "\n";
  for (size_t k = 0; k < state.pending.size(); ++k) {
    const crash_piece& piece = state.pending[k];
    text += state.landed[k] ? "  landed     " : "  not landed ";
    text += std::string("#") + std::to_string(piece.event);
    // A whole piece adds no range; its event number leads to the matching line of the described
    // log.
    if (piece.kind == crash_piece_bytes) {
      text += std::string(" bytes [") + std::to_string(piece.begin) + ", " + std::to_string(piece.end) + ")";
    } else if (piece.kind == crash_piece_size) {
      text += std::string(" size ") + std::to_string(piece.end);
    }
    text += "\n";
  }
  return text;
}
