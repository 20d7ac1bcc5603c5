// Salvage of a damaged memo file into a new one: the damaged file read by
// its own descriptor along bounded walks, the new one written as the open
// memo file.
#include "memo/memo_salvage.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "env/message_catalogue.h"
#include "memo/memo_deleted.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"

namespace {

// Records saved between two flushes of the new file.
constexpr int32_t group_records = 1024;

struct damaged_file {
  // The destructor closes fd, so every early return of memo_salvage_file lets the damaged file go;
  // -1 marks one that was never opened.
  int fd = -1;
  int64_t size = 0;
  int32_t blocks = 0;                 // whole blocks the file holds
  std::vector<int32_t> stamp;         // per block: the walk that visited it last
  // Number of the walk under way. Raising it starts a new walk and makes every older stamp stale
  // without clearing the vector; stamps start at 0, so the first walk has to be number 1.
  int32_t walk = 0;
  std::vector<uint8_t> reached;       // per block: on a chain taken already
  ~damaged_file() {
    if (fd >= 0) file_io.close(fd);
  }
};

// Blocks follow the header directly: with a header of 128 bytes and blocks of 2048, position 128
// is block 0 and 4224 is block 2. The result indexes stamp and reached, so the position must have
// passed inside() first.
int32_t block_index(int32_t position) { return (position - memo_header_size) / memo_block_size; }

bool inside(const damaged_file& f, int32_t position) {
  return position >= memo_header_size && (position - memo_header_size) % memo_block_size == 0 &&
         block_index(position) < f.blocks;
}

bool aligned(int32_t position) {
  return position >= memo_header_size && (position - memo_header_size) % memo_block_size == 0;
}

// Block `position` read whole into `block`: a reason.
int read_block(const damaged_file& f, int32_t position, uint8_t* block) {
  // The order of the tests picks the reason. In a file of 5000 bytes, which holds two whole
  // blocks, position 6272 lies past the end and is out of file, while 4224 starts within it but is
  // cut off, so it is a short block.
  if (!aligned(position)) return memo_salvage_out_of_file;
  if (static_cast<int64_t>(position) >= f.size) return memo_salvage_out_of_file;
  if (!inside(f, position)) return memo_salvage_short_block;
  if (file_io_pread(f.fd, position, block, memo_block_size) != memo_block_size) return memo_salvage_short_block;
  return memo_salvage_sound;
}

// The chain from `first`, its blocks into *blocks up to the end or the
// break: a reason (memo_salvage_wrong_end when it reads to -1 elsewhere than `last`).
int read_chain(damaged_file* f, int32_t first, int32_t last, std::vector<int32_t>* blocks) {
  ++f->walk;
  uint8_t block[memo_block_size];
  int32_t position = first;
  while (position != memo_no_block) {
    const int reason = read_block(*f, position, block);
    if (reason != memo_salvage_sound) return reason;
    int32_t& seen = f->stamp[static_cast<size_t>(block_index(position))];
    // Tested before the block is stored, so no block enters *blocks twice. On this return, as on a
    // failed read, *blocks keeps what came before the break, which a partial salvage saves.
    if (seen == f->walk) return memo_salvage_loop;
    seen = f->walk;
    blocks->push_back(position);
    position = memo_get_i32(block + memo_block_next);
  }
  if (blocks->empty() || blocks->back() != last) return memo_salvage_wrong_end;
  return memo_salvage_sound;
}

// An entry that may name a record: name without zero bytes, first and last
// blocks on block boundaries inside the file.
bool entry_plausible(const damaged_file& f, const uint8_t* bytes) {
  if (bytes[memo_entry_name] == 0) return false;
  if (std::memchr(bytes + memo_entry_name, 0, memo_name_size) != nullptr) return false;
  return inside(f, memo_get_i32(bytes + memo_entry_first_block)) &&
         inside(f, memo_get_i32(bytes + memo_entry_last_block));
}

struct candidate {
  uint8_t entry[memo_entry_size];
  std::vector<int32_t> blocks;
  int reason;
  bool from_scan;
};

struct salvage_state {
  damaged_file file;
  std::vector<candidate> found;
  bool partial = false;
};

void mark_reached(damaged_file* f, const std::vector<int32_t>& blocks) {
  for (int32_t position : blocks) f->reached[static_cast<size_t>(block_index(position))] = 1;
}

// Take the entry: its chain read, its blocks marked reached.  Entries whose
// first block is reached already add nothing.
void take_entry(salvage_state* s, const uint8_t* bytes, bool from_scan) {
  // The first block is used as an index unchecked, so the caller must have passed the entry
  // through entry_plausible.
  const int32_t first = memo_get_i32(bytes + memo_entry_first_block);
  if (s->file.reached[static_cast<size_t>(block_index(first))] != 0) return;
  candidate c;
  std::memcpy(c.entry, bytes, memo_entry_size);
  c.reason = read_chain(&s->file, first, memo_get_i32(bytes + memo_entry_last_block), &c.blocks);
  c.from_scan = from_scan;
  // Blocks of a broken chain are marked too, so the scan does not try a record's content as a
  // directory block.
  mark_reached(&s->file, c.blocks);
  s->found.push_back(std::move(c));
}

// Directory blocks by their content (see the scan rule in the header).
bool looks_like_directory(damaged_file* f, const uint8_t* block) {
  if (memo_get_i32(block + memo_block_reserved) != 0) return false;
  const int32_t next = memo_get_i32(block + memo_block_next);
  if (next != memo_no_block && !inside(*f, next)) return false;
  bool any = false;
  bool one_whole = false;
  for (int j = 0; j < memo_entries_per_block; ++j) {
    const uint8_t* e = block + memo_first_entry_offset + j * memo_entry_size;
    if (e[memo_entry_name] == 0) continue;
    if (!entry_plausible(*f, e)) return false;
    // Stricter than the directory chain, where a remark with zero bytes is accepted and mended
    // when saved: here the content is the only evidence that this is a directory block.
    if (std::memchr(e + memo_entry_remark, 0, memo_remark_size) != nullptr) return false;
    any = true;
    // One whole chain is proof enough, so later entries get only the cheap checks. The chain read
    // here starts a new walk, so this must not be called in the middle of another one.
    if (!one_whole) {
      std::vector<int32_t> blocks;
      one_whole = read_chain(f, memo_get_i32(e + memo_entry_first_block), memo_get_i32(e + memo_entry_last_block),
                             &blocks) == memo_salvage_sound;
    }
  }
  return any && one_whole;
}

void take_directory_block(salvage_state* s, const uint8_t* block, bool from_scan) {
  for (int j = 0; j < memo_entries_per_block; ++j) {
    const uint8_t* e = block + memo_first_entry_offset + j * memo_entry_size;
    if (e[memo_entry_name] == 0) continue;
    if (entry_plausible(s->file, e)) {
      take_entry(s, e, from_scan);
    } else {
      // Its block list stays empty, so it ends as lost even with `partial`. Only the directory
      // chain leads here, as looks_like_directory refuses a block that holds such an entry.
      candidate c;   // reported lost: it names no chain of the file
      std::memcpy(c.entry, e, memo_entry_size);
      c.reason = memo_salvage_out_of_file;
      c.from_scan = from_scan;
      s->found.push_back(std::move(c));
    }
  }
}

// The directory chain (and the free chain, to be marked reached) from a
// sound header.  False when the chain ends at a fault.
bool follow_directory(salvage_state* s, const uint8_t* header) {
  damaged_file& f = s->file;
  uint8_t block[memo_block_size];
  // The free chain first: its blocks are no record's.
  ++f.walk;
  // A fault here just ends the marking and does not count against the directory. Free blocks
  // beyond it stay unmarked, and the scan looks at them like others.
  for (int32_t position = memo_get_i32(header + memo_header_free_head); position != memo_no_block;) {
    if (read_block(f, position, block) != memo_salvage_sound) break;
    int32_t& seen = f.stamp[static_cast<size_t>(block_index(position))];
    if (seen == f.walk) break;
    seen = f.walk;
    f.reached[static_cast<size_t>(block_index(position))] = 1;
    position = memo_get_i32(block + memo_block_next);
  }
  // Positions are gathered first and entries taken after the walk: take_entry reads chains, which
  // raises f.walk, and the loop test below would then compare against the wrong number.
  std::vector<int32_t> directory;
  ++f.walk;
  int32_t position = memo_get_i32(header + memo_header_directory_head);
  bool whole = true;
  while (position != memo_no_block) {
    if (read_block(f, position, block) != memo_salvage_sound) {
      whole = false;
      break;
    }
    int32_t& seen = f.stamp[static_cast<size_t>(block_index(position))];
    // A nonzero reserved word means the link led to something other than a directory block. The
    // block is left unmarked and its entries are not taken.
    if (seen == f.walk || memo_get_i32(block + memo_block_reserved) != 0) {
      whole = false;
      break;
    }
    seen = f.walk;
    f.reached[static_cast<size_t>(block_index(position))] = 1;
    directory.push_back(position);
    position = memo_get_i32(block + memo_block_next);
  }
  for (int32_t p : directory)   // the blocks before a fault give their entries all the same
    if (read_block(f, p, block) == memo_salvage_sound) take_directory_block(s, block, false);
  return whole;
}

struct feed_context {
  const damaged_file* file;
  const std::vector<int32_t>* blocks;
  memo_content_writer* writer;
};

int feed_line(const uint8_t* line, int length, int, void* context) {
  feed_context* c = static_cast<feed_context*>(context);
  return memo_content_line(c->writer, line, length) ? memo_read_go_on : memo_read_stop;
}

// Called back by memo_save_record_fed, which supplies the writer; feed_line finds it through the
// context. The candidate holds only positions, so each block is read from the damaged file a
// second time, and a read that fails now is passed on as a cut.
void feed_blocks(memo_content_writer* writer, void* context) {
  feed_context* c = static_cast<feed_context*>(context);
  c->writer = writer;
  uint8_t block[memo_block_size];
  for (int32_t position : *c->blocks) {
    if (read_block(*c->file, position, block) != memo_salvage_sound) {
      memo_content_cut(writer);
      return;
    }
    if (memo_deleted_block_lines(block, feed_line, c) != memo_read_go_on) return;
  }
}

// Takes the full width of the field, padding included, and folds only a-z, so other bytes must
// match exactly.
std::string folded(const uint8_t* name) {
  std::string s(reinterpret_cast<const char*>(name), memo_name_size);
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// A name not yet in `names`: the entry's own, else NAME~1, NAME~2...
void unique_name(const uint8_t* name, std::unordered_set<std::string>* names, uint8_t* out) {
  std::memcpy(out, name, memo_name_size);
  out[memo_name_size] = 0;
  // Trailing spaces are left out so that the suffix follows the last letter: AB becomes AB~1, not
  // AB, spaces and ~1.
  int base = memo_name_size;
  while (base > 0 && name[base - 1] == ' ') --base;
  for (int k = 1; names->count(folded(out)) != 0; ++k) {
    char suffix_text[16];
    std::snprintf(suffix_text, sizeof suffix_text, "~%d", k);
    const std::string suffix = suffix_text;
    // Each try starts from the original name, not from the last try. With 16 bytes, a name of 15
    // letters keeps 14 before ~1 and 13 before ~10.
    const int keep = std::min(base, memo_name_size - static_cast<int>(suffix.size()));
    std::string text(reinterpret_cast<const char*>(name), static_cast<size_t>(keep));
    text += suffix;
    memo_pad_field(text.c_str(), out, memo_name_size);
  }
  // The folded form of the name given is stored, so a later entry that is really called NAME~1
  // also gives way to a renamed one.
  names->insert(folded(out));
}

}  // namespace

memo_result memo_salvage_file(const char* damaged_path, const char* out_path, bool partial,
                              memo_salvage_report* report) {
  assert(damaged_path != nullptr && out_path != nullptr && report != nullptr);
  *report = memo_salvage_report{};
  salvage_state s;
  s.partial = partial;
  s.file.fd = file_io.open(damaged_path, file_read_only);
  if (s.file.fd < 0) return memo_system_failure(message_cannot_open);
  s.file.size = file_io.length(s.file.fd);
  if (s.file.size < 0) return memo_system_failure(message_cannot_open);
  // The block count stops at memo_max_file_length even when the file is longer, while size keeps
  // the real length.
  const int64_t addressable = std::min<int64_t>(s.file.size, memo_max_file_length);
  s.file.blocks = memo_blocks_below(addressable);
  s.file.stamp.assign(static_cast<size_t>(s.file.blocks), 0);
  s.file.reached.assign(static_cast<size_t>(s.file.blocks), 0);

  uint8_t header[memo_header_size] = {};
  const long got = s.file.size > 0 ? file_io_pread(s.file.fd, 0, header, memo_header_size) : 0;
  // Fewer bytes than a header with no whole block leaves nothing to salvage. The status is still
  // memo_salvage_unreadable from the fresh report.
  if (got < 0 || (got < memo_header_size && s.file.blocks == 0)) return memo_system_failure(message_cannot_open, got);
  report->header_damaged = got < memo_header_size || std::memcmp(header, memo_tag, sizeof memo_tag) != 0;
  if (!report->header_damaged) report->directory_broken = !follow_directory(&s, header);

  // The scan: every block not on a chain reached, in file order.
  uint8_t block[memo_block_size];
  // Runs after the directory chain so that sound entries win over stale copies. Chains taken
  // during the scan mark blocks further on, which are then passed over as well.
  for (int32_t k = 0; k < s.file.blocks; ++k) {
    if (s.file.reached[static_cast<size_t>(k)] != 0) continue;
    const int32_t position = memo_header_size + k * memo_block_size;
    if (read_block(s.file, position, block) != memo_salvage_sound) continue;
    if (!looks_like_directory(&s.file, block)) continue;
    // A block counts as taken only when it added a candidate. A stale copy whose entries are all
    // reached already adds none and so does not turn the status to some_lost.
    const size_t before = s.found.size();
    take_directory_block(&s, block, true);
    if (s.found.size() > before) ++report->scanned_blocks_taken;
    s.file.reached[static_cast<size_t>(k)] = 1;
  }

  // Made only once the damaged file has been walked, so a file that cannot be read leaves no new
  // one behind.
  const memo_result made = memo_create(out_path);
  if (!memo_ok(made)) return made;
  if (made.value == memo_create_found) return memo_failure(message_file_existing);
  memo_result result = memo_open(out_path);
  if (!memo_ok(result)) return result;

  std::unordered_set<std::string> names;
  int32_t in_group = 0;
  // Entries found by the scan were missing from the directory chain, so even if each is saved
  // whole the status tells of damage.
  bool some_lost = report->header_damaged || report->directory_broken || report->scanned_blocks_taken > 0;
  for (const candidate& c : s.found) {
    memo_salvage_record r{};
    std::memcpy(r.name, c.entry + memo_entry_name, memo_name_size);
    r.reason = c.reason;
    r.blocks_read = static_cast<int32_t>(c.blocks.size());
    r.from_scan = c.from_scan;
    // A chain that loops after three good blocks is a part with `partial` and lost without it. A
    // chain with no block read is lost either way.
    r.outcome = c.reason == memo_salvage_sound ? memo_salvage_whole
                : (partial && !c.blocks.empty()) ? memo_salvage_part
                                                 : memo_salvage_lost;
    // Lost records never reach unique_name, so they take no name from a later record that can be
    // saved.
    if (r.outcome != memo_salvage_lost) {
      uint8_t name[memo_name_size + 1];
      uint8_t remark[memo_remark_size + 1];
      unique_name(c.entry + memo_entry_name, &names, name);
      std::memcpy(remark, c.entry + memo_entry_remark, memo_remark_size);
      for (int i = 0; i < memo_remark_size; ++i)
        if (remark[i] == 0) remark[i] = ' ';
      remark[memo_remark_size] = 0;
      std::memcpy(r.saved_name, name, sizeof r.saved_name);
      feed_context feed{&s.file, &c.blocks, nullptr};
      const memo_result saved = memo_save_record_fed(name, remark, 0, feed_blocks, &feed, memo_save_no_flush);
      memo_result_merge(&result, saved);
      // A failed save marks this record alone and the loop goes on to the next; the failure stays
      // in the merged result.
      if (!memo_ok(saved)) {
        r.outcome = memo_salvage_lost;
        r.reason = memo_salvage_not_written;
      } else if (++in_group == group_records) {
        memo_result_merge(&result, memo_flush());
        in_group = 0;
      }
    }
    if (r.outcome != memo_salvage_whole) some_lost = true;
    report->records.push_back(r);
  }
  // Writes out the last, incomplete group: of 2500 records saved, flushes come after 1024 and
  // 2048, and this one covers the other 452.
  memo_result_merge(&result, memo_flush());
  memo_close();
  report->status = some_lost ? memo_salvage_some_lost : memo_salvage_all_whole;
  return result;
}
