/*
 * Walks the layout of a memo file and collects what breaks its rules in a report instead of
 * stopping at the first fault. memo_check_file opens the file and hands a check_state to
 * check_file, which reads the header, then the directory chain, then the content chain of each
 * entry in use, then the free chain. The walks share one block buffer and one owner table: a block
 * is claimed for the first chain that reaches it, so loops and crossings show up as a second
 * claim. Blocks nobody claimed are counted last, so that count must follow the walks.
 */
#include "memo/memo_check.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/file_io.h"

// The module's state: the text of the first problem of the last check.
struct memo_check_state {
  // Room for a whole problem: the text is at most 199 characters and the "I10 at <position>: "
  // before it at most 29.
  char first_problem[256] = {};
};

constinit static memo_check_state memo_check_last;

// Chain numbers kept per block: which chain reached it first.
static constexpr int32_t chain_none = 0;
static constexpr int32_t chain_directory = 1;
static constexpr int32_t chain_free = 2;
// Record chains are numbered from here in the order of report->records: the first record is 3, the
// second 4.
static constexpr int32_t chain_first_record = 3;

namespace {

struct check_state {
  int fd;
  int mode;
  memo_check_report* report;
  int64_t readable_end;            // blocks must end at or below this (file_length and the file's size)
  std::vector<int32_t> owner;      // chain number per block below readable_end
  // The block read last. Each read overwrites it, so whatever is needed later must be copied out
  // first.
  uint8_t block[memo_block_size];
};

}  // namespace

// Counts a problem and keeps its text, cut to 199 characters. Past the limit only problems_found
// goes on rising, so the first problems found are the ones kept.
static void add_problem(check_state* s, int invariant, int64_t position, const char* format, ...) {
  memo_check_report* r = s->report;
  ++r->problems_found;
  if (static_cast<int>(r->problems.size()) >= memo_check_max_problems) return;
  char text[200];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  r->problems.push_back(memo_check_problem{invariant, position, text});
}

// Turns a chain number back into words, counting records from 1: chain 5 is record 5 - 3 + 1 = 3.
static std::string chain_name(int32_t chain) {
  if (chain == chain_directory) return "the directory chain";
  if (chain == chain_free) return "the free chain";
  return "the content chain of record " + std::to_string(chain - chain_first_record + 1);
}

// I4: `position` (stored at byte `stored_at`) is a block the check can read.
static bool position_valid(check_state* s, int32_t position, int64_t stored_at, const char* what) {
  if (!memo_is_block_position(position, s->report->file_length)) {
    add_problem(s, 4, stored_at, "%s %d is not a block position below file_length %d", what, position,
                s->report->file_length);
    return false;
  }
  // A position can be below file_length and still not be in the file. With file_length 6272 and a
  // file of 5000 bytes, the block at 4224 would end at 6272 and is refused, while the one at 2176
  // ends at 4224 and passes. The sum is made in 64 bits so that a position near the top of int32_t
  // cannot overflow.
  if (static_cast<int64_t>(position) + memo_block_size > s->readable_end) {
    add_problem(s, 4, stored_at, "%s %d: the block passes the end of the file", what, position);
    return false;
  }
  return true;
}

static bool read_block(check_state* s, int32_t position) {
  if (file_io_pread(s->fd, position, s->block, memo_block_size) == memo_block_size) return true;
  add_problem(s, 1, position, "the block at %d cannot be read", position);
  return false;
}

// I10 for the block in s->block at `position`; the lines a reader sees are
// appended to `lines` when not null.
static void check_content_block(check_state* s, int32_t position, std::vector<std::string>* lines) {
  int offset = memo_block_lines;
  // Each pass takes one line. A zero where a line would start is an empty line, not the end: 'A',
  // 0, 0, 0x1A gives "A" and "", and then the filler ends the lines.
  while (offset < memo_block_size && s->block[offset] != memo_block_filler) {
    int end = offset;
    while (end < memo_block_size && s->block[end] != 0) ++end;
    // Appended before the check for the closing zero, so a line cut by the block end is still in
    // the report.
    if (lines != nullptr) lines->emplace_back(reinterpret_cast<const char*>(s->block + offset), end - offset);
    if (end == memo_block_size) {
      add_problem(s, 10, position + offset, "a line at offset %d of block %d has no zero before the block end",
                  offset, position);
      return;
    }
    // When the zero is the last byte of the block, offset becomes 2048 and both loops end: a full
    // block needs no filler.
    offset = end + 1;
  }
  // Only the first wrong byte is reported, so one damaged block cannot fill the problem list.
  for (int b = offset; b < memo_block_size; ++b) {
    if (s->block[b] != memo_block_filler) {
      add_problem(s, 10, position + b, "byte %d of block %d after the last line is 0x%02X, not 0x1A", b, position,
                  s->block[b]);
      return;
    }
  }
}

// Walk the chain from `first` (stored at `stored_at`) as chain number
// `chain`, putting its blocks in `blocks`; `visit` runs on each block read.
// Gives false when the walk stopped at a problem.  Ends after at most one
// step per block of the file: a block seen before stops it.
template <typename visit_block>
static bool walk_chain(check_state* s, int32_t first, int64_t stored_at, int32_t chain, const char* what,
                       std::vector<int32_t>* blocks, visit_block visit) {
  int32_t position = first;
  while (position != memo_no_block) {
    if (!position_valid(s, position, stored_at, what)) return false;
    // The block at 4224 has index (4224 - 128) / 2048 = 2. position_valid has to come first: it
    // keeps the index inside the owner table.
    size_t k = static_cast<size_t>((position - memo_header_size) / memo_block_size);
    assert(k < s->owner.size());
    // Looked up before the block is read, so a loop ends here, and a block wanted by two chains
    // stays with the one that came first.
    if (s->owner[k] != chain_none) {
      if (s->owner[k] == chain) {
        add_problem(s, 5, stored_at, "%s loops back to block %d", chain_name(chain).c_str(), position);
      } else {
        add_problem(s, 5, stored_at, "block %d is on %s and on %s", position, chain_name(s->owner[k]).c_str(),
                    chain_name(chain).c_str());
      }
      return false;
    }
    s->owner[k] = chain;
    blocks->push_back(position);
    if (!read_block(s, position)) return false;
    visit(position);
    // From here on a fault is reported at the link that holds the bad position, no longer at the
    // header field or entry the chain started from.
    stored_at = position + memo_block_next;
    // The link is taken from the shared buffer after the visit, so a visitor must neither change
    // s->block nor read another block into it.
    position = memo_get_i32(s->block + memo_block_next);
    what = "link";
  }
  // Reached through a link of -1, or at once when `first` is -1: an empty chain is no problem
  // here.
  return true;
}

static bool has_zero(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == 0) return true;
  }
  return false;
}

// The key for finding equal names: all 16 bytes count, padding included, and only the bytes a-z
// change.
static std::string folded(const uint8_t* name) {
  std::string out(reinterpret_cast<const char*>(name), memo_name_size);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// I1 to I3: the header.  False when the file is no memo file to look into.
static bool check_header(check_state* s) {
  memo_check_report* r = s->report;
  int64_t size = file_io.length(s->fd);
  r->file_size = size;
  if (size < 0) {
    add_problem(s, 1, -1, "the size of the file cannot be found");
    return false;
  }
  uint8_t header[memo_header_size];
  // A file shorter than the header is read as far as it goes, so that it is first judged by its
  // tag and only then by its length.
  long wanted = size < memo_header_size ? static_cast<long>(size) : memo_header_size;
  if (file_io_pread(s->fd, 0, header, wanted) != wanted) {
    add_problem(s, 1, 0, "the header cannot be read");
    return false;
  }
  if (size < static_cast<int64_t>(sizeof memo_tag) || std::memcmp(header, memo_tag, sizeof memo_tag) != 0) {
    add_problem(s, 1, 0, "no \"QJ7x\" tag: not a memo file");
    return false;
  }
  if (size < memo_header_size) {
    add_problem(s, 1, 0, "%lld bytes, shorter than the %d-byte header", static_cast<long long>(size),
                memo_header_size);
    return false;
  }
  r->file_length = memo_get_i32(header + memo_header_file_length);
  r->free_head = memo_get_i32(header + memo_header_free_head);
  r->directory_head = memo_get_i32(header + memo_header_directory_head);
  r->created.assign(reinterpret_cast<const char*>(header + memo_header_created), memo_date_size);

  // Only the form is tested, digits with '/' at index 4 and 7: "1993/99/99" passes.
  for (int i = 0; i < memo_date_size; ++i) {
    uint8_t c = header[memo_header_created + i];
    bool ok = (i == 4 || i == 7) ? c == '/' : (c >= '0' && c <= '9');
    if (!ok) {
      add_problem(s, 2, memo_header_created + i, "created is not a date of the form dddd/dd/dd");
      break;
    }
  }
  for (int i = 0; i < memo_header_reserved_size; ++i) {
    if (header[memo_header_reserved + i] != 0) {
      add_problem(s, 2, memo_header_reserved + i, "reserved header byte %d is not zero", memo_header_reserved + i);
      break;
    }
  }
  const struct {
    int offset;
    int value;
  } words[] = {
      {memo_header_link_size, memo_link_size},       {memo_header_name_size, memo_name_size},
      {memo_header_remark_size, memo_remark_size},   {memo_header_entry_size, memo_entry_size},
      {memo_header_entries_per_block, memo_entries_per_block},
  };
  // A wrong word is only reported. The walks go on using the constants of memo_format.h, not the
  // values in the file.
  for (const auto& w : words) {
    int16_t value = memo_get_i16(header + w.offset);
    if (value != w.value) add_problem(s, 2, w.offset, "layout word at %d is %d, not %d", w.offset, value, w.value);
  }
  for (int i = 0; i < memo_header_tail_size; ++i) {
    if (header[memo_header_tail + i] != memo_header_filler) {
      add_problem(s, 2, memo_header_tail + i, "header byte %d is not 0x1A", memo_header_tail + i);
      break;
    }
  }

  int32_t length = r->file_length;
  // 6272 is valid, as 6272 - 128 = 3 * 2048, and so is 128, a file without blocks. A negative
  // length fails the first test.
  const bool length_valid = length >= memo_header_size && (length - memo_header_size) % memo_block_size == 0;
  if (!length_valid) {
    add_problem(s, 3, memo_header_file_length, "file_length %d is not 128 + 2048*n", length);
  }
  if (length > size) {
    // A short file is a leftover as long as nothing reaches past its end:
    // every position is held to the blocks the file holds whole (I4).
    if (s->mode == memo_check_exact || !length_valid) {
      add_problem(s, 3, memo_header_file_length, "file_length %d passes the end of the file (%lld bytes)", length,
                  static_cast<long long>(size));
    }
    // With file_length 6272 and 5000 bytes on disk, 3 blocks are promised and 2 are there whole,
    // so 1 is missing.
    if (length_valid) r->missing_blocks = memo_blocks_below(length) - memo_blocks_below(size);
  } else if (length < size) {
    // In interrupted mode a tail is only counted, but a file_length inside the header is a problem
    // in both modes.
    if (s->mode == memo_check_exact || length < memo_header_size) {
      add_problem(s, 3, memo_header_file_length, "file_length %d, but the file has %lld bytes", length,
                  static_cast<long long>(size));
    }
    if (length >= memo_header_size) r->bytes_past_file_length = size - length;
  }
  s->readable_end = length < size ? length : size;
  // A file_length below 128, or a negative one, leaves no blocks to walk and an empty owner table.
  if (s->readable_end < memo_header_size) s->readable_end = memo_header_size;
  s->owner.assign(static_cast<size_t>(memo_blocks_below(s->readable_end)), chain_none);
  // Faults in the fields after the tag do not stop the check; the chains are still walked.
  return true;
}

static void check_file(check_state* s) {
  memo_check_report* r = s->report;
  if (!check_header(s)) return;

  // The directory chain, its entries kept for the content chains.
  std::vector<uint8_t> entries;   // 68 bytes per entry, in chain order
  walk_chain(s, r->directory_head, memo_header_directory_head, chain_directory, "directory_head",
             &r->directory_blocks, [&](int32_t position) {
               if (memo_get_i32(s->block + memo_block_reserved) != 0) {
                 add_problem(s, 7, position + memo_block_reserved, "reserved word of directory block %d is not zero",
                             position);
               }
               // Copied because the content walks reuse s->block. The 30 entries of 68 bytes fill
               // the 2040 bytes after the link and the reserved word.
               entries.insert(entries.end(), s->block + memo_first_entry_offset, s->block + memo_block_size);
             });

  std::set<std::string> names;
  for (size_t d = 0; d < r->directory_blocks.size(); ++d) {
    for (int j = 0; j < memo_entries_per_block; ++j) {
      const uint8_t* bytes = entries.data() + (d * memo_entries_per_block + j) * memo_entry_size;
      int32_t at = r->directory_blocks[d] + memo_first_entry_offset + j * memo_entry_size;
      memo_entry entry;
      memo_entry_unpack(bytes, &entry);
      if (entry.name[0] == 0) {
        // The break counts a stale entry once, however many of its bytes are not zero.
        for (int b = 0; b < memo_entry_size; ++b) {
          if (bytes[b] != 0) {
            ++r->stale_free_entries;
            if (s->mode == memo_check_exact) add_problem(s, 7, at + b, "free entry at %d is not all zero", at);
            break;
          }
        }
        continue;
      }
      memo_check_record record{at, entry.first_block, entry.last_block,
                               std::string(reinterpret_cast<const char*>(entry.name), memo_name_size),
                               std::string(reinterpret_cast<const char*>(entry.remark), memo_remark_size),
                               {}, {}};
      if (has_zero(entry.name, memo_name_size) || has_zero(entry.remark, memo_remark_size)) {
        add_problem(s, 8, at, "entry at %d has a zero byte in its name or remark", at);
      }
      // The later of two equal names gets the problem; both entries stay in the report as records.
      if (!names.insert(folded(entry.name)).second) {
        add_problem(s, 9, at + memo_entry_name, "entry at %d repeats the name \"%s\"", at, record.name.c_str());
      }
      // The record is pushed only after its walk, so the size is still this record's own index.
      int32_t chain = chain_first_record + static_cast<int32_t>(r->records.size());
      if (entry.first_block == memo_no_block) {
        add_problem(s, 8, at + memo_entry_first_block, "entry at %d has no content block", at);
      } else if (walk_chain(s, entry.first_block, at + memo_entry_first_block, chain, "first_block", &record.blocks,
                            [&](int32_t position) { check_content_block(s, position, &record.lines); })) {
        // Compared only after a walk that reached its end. first_block is not -1 here, so the
        // chain has at least one block and back() is valid.
        if (record.blocks.back() != entry.last_block) {
          add_problem(s, 8, at + memo_entry_last_block, "entry at %d: last_block %d, but its chain ends at %d", at,
                      entry.last_block, record.blocks.back());
        }
      }
      // Kept even when its chain is faulty, with the blocks and lines found up to the fault.
      r->records.push_back(std::move(record));
    }
  }

  // Walked after the content chains, so a block that is both in use and free is reported against
  // the free chain. Its lines are checked but not kept.
  walk_chain(s, r->free_head, memo_header_free_head, chain_free, "free_head", &r->free_blocks,
             [&](int32_t position) { check_content_block(s, position, nullptr); });

  // I6: blocks on no chain.
  int32_t first_unreached = -1;
  // Blocks behind a link where a walk stopped are counted too, since nothing claimed them.
  for (size_t k = 0; k < s->owner.size(); ++k) {
    if (s->owner[k] != chain_none) continue;
    ++r->unreached_blocks;
    if (first_unreached == -1) first_unreached = memo_header_size + static_cast<int32_t>(k) * memo_block_size;
  }
  if (r->unreached_blocks > 0 && s->mode == memo_check_exact) {
    add_problem(s, 6, first_unreached, "%d blocks on no chain, the first at %d", r->unreached_blocks,
                first_unreached);
  }
}

// Not the same as reclaimable_bytes > 0: missing blocks and stale free entries are leftovers that
// take no bytes.
bool memo_check_has_leftovers(const memo_check_report& report) {
  return report.unreached_blocks > 0 || report.bytes_past_file_length > 0 || report.missing_blocks > 0 ||
         report.stale_free_entries > 0;
}

const char* memo_check_file(const char* path, int mode, memo_check_report* report) {
  assert(path != nullptr);
  assert(mode == memo_check_exact || mode == memo_check_interrupted);
  memo_check_report local;
  // The check needs a report to work in, even when the caller wants only the text.
  memo_check_report* r = report != nullptr ? report : &local;
  *r = memo_check_report{-1, 0, memo_no_block, memo_no_block, {}, {}, {}, {}, 0, 0, 0, 0, 0, {}, 0};
  check_state s{-1, mode, r, 0, {}, {}};
  s.fd = file_io.open(path, file_read_only);
  if (s.fd < 0) {
    add_problem(&s, 1, -1, "the file cannot be opened for reading");
  } else {
    check_file(&s);
    file_io.close(s.fd);
  }
  // A tail of 500 bytes and 2 unreached blocks give 500 + 2 * 2048 = 4596.
  r->reclaimable_bytes = r->bytes_past_file_length + static_cast<int64_t>(r->unreached_blocks) * memo_block_size;
  // Leftovers let through in interrupted mode add no problem, so null can come with counts above
  // zero in the report.
  if (r->problems.empty()) return nullptr;
  const memo_check_problem& p = r->problems.front();
  // Copied into the module's buffer because `local` and its strings are gone after the return.
  std::snprintf(memo_check_last.first_problem, sizeof memo_check_last.first_problem, "I%d at %lld: %s", p.invariant,
                static_cast<long long>(p.position), p.text.c_str());
  return memo_check_last.first_problem;
}
