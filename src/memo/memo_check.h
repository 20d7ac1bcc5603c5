// Independent check of a memo file on disk, for tests and for an integrity
// check of the command line.  It reads the file by path with plain reads
// through `file_io` and its own walk of the layout in memo/memo_format.h; it
// never uses the loading and reading code of the memo module, so that it
// catches faults in that code.  It never crashes, loops or reads without
// bound on a damaged file: every walk is bounded by the blocks the file
// holds, and each block is read at most once per chain.
//
// Invariants checked (numbers used in memo_check_problem::invariant):
//  I1  The file opens for reading, is at least 128 bytes long and starts
//      with the tag "QJ7x"; every block a chain reaches can be read.
//  I2  The fixed header fields: `created` is "dddd/dd/dd", then 8 zero
//      bytes, the layout words 4 16 44 68 30 and 84 bytes of 0x1A.
//  I3  file_length is 128 + 2048*n and equals the size of the file.
//      Leftover, when file_length is 128 + 2048*n: bytes past file_length,
//      whatever they hold (an append whose header never reached the disk);
//      a file shorter than file_length (a header that reached the disk
//      before the blocks appended under it), its missing blocks counted
//      with a block the file holds only in part.
//  I4  Every stored position (directory_head, free_head, every link, every
//      entry's first_block and last_block) is -1 or 128 + 2048*k with its
//      block wholly below file_length and wholly inside the file.  Never a
//      leftover: this is what makes a tail past file_length, or the missing
//      blocks of a short file, damage the moment anything reaches them.
//  I5  No chain reaches a block twice (no loop), and no block is on two
//      chains (directory chain, the content chains, the free chain).
//  I6  Every block below file_length is on exactly one chain.
//      Leftover: blocks on no chain.
//  I7  A directory block's reserved word (bytes 4..7) is zero; a free entry
//      (first name byte zero) is all 68 bytes zero.
//      Leftover: a free entry whose other bytes are not all zero (nothing
//      reads a free entry but its first name byte).
//  I8  An entry in use has no zero byte in its name or remark, a first_block
//      other than -1, and its content chain ends at its last_block.
//  I9  No two entries in use have names equal after folding a-z to A-Z.
//  I10 A content block (of a record or on the free chain) holds, from
//      offset 4, lines that each end with a zero byte before offset 2048;
//      where a line would start with 0x1A the lines end, and every byte from
//      there to offset 2047 is 0x1A.
//
// Leftovers are what a change of the file stopped at any point (a power
// cut, a kill) can leave behind, because every writer makes durable what
// is pointed at before what points at it: bytes and blocks that nothing
// reaches, and the rest of an entry whose first name byte says free.  They
// never change what a reader of the file sees.  memo_check_exact takes
// them for problems (a file exactly as a finished operation leaves it);
// memo_check_interrupted counts them in the report instead (the check of
// the command line, and tests of stopped writes).  Whatever the mode, a
// leftover is counted in the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memo/memo_format.h"

// What the check lets pass besides a file exactly as a completed operation
// leaves it.
enum memo_check_mode : int {
  memo_check_exact = 0,         // every byte of the file belongs to the header or a chain
  memo_check_interrupted = 1,   // also the leftovers of a stopped change (I3, I6, I7 above)
};

struct memo_check_problem {
  int invariant;      // 1..10, as numbered above
  int64_t position;   // byte offset the problem was found at, or -1
  std::string text;
};

// One entry in use, as read from the file.
struct memo_check_record {
  int32_t entry_position;
  int32_t first_block;
  int32_t last_block;
  std::string name;                 // the 16 stored bytes
  std::string remark;               // the 44 stored bytes
  std::vector<int32_t> blocks;      // the content chain, in order (up to a fault)
  std::vector<std::string> lines;   // the lines a reader sees, in order
};

struct memo_check_report {
  int64_t file_size;
  int32_t file_length;
  int32_t free_head;
  int32_t directory_head;
  std::string created;                       // the 10 stored bytes
  std::vector<int32_t> directory_blocks;     // in chain order
  std::vector<int32_t> free_blocks;          // in chain order
  std::vector<memo_check_record> records;    // in directory order
  // Leftovers, in either mode.
  int32_t unreached_blocks;                  // whole blocks below file_length and the file's end on no chain
  int64_t bytes_past_file_length;            // the file's size past a file_length of at least 128
  int32_t missing_blocks;                    // blocks below a valid file_length the file lacks, wholly or in part
  int32_t stale_free_entries;                // free entries not all zero
  // Bytes the leftovers take: bytes_past_file_length + 2048 * unreached_blocks
  // (missing blocks and free entries take none).
  int64_t reclaimable_bytes;
  std::vector<memo_check_problem> problems;  // in the order found; at most memo_check_max_problems
  int32_t problems_found;                    // all problems found, also those past the limit
};

inline constexpr int memo_check_max_problems = 100;

// Check the memo file at `path` in `mode`; fill *report when not null.
// Null when every invariant holds, else a text naming the first problem
// found ("I<n> at <position>: ..."; valid until the next call).
const char* memo_check_file(const char* path, int mode, memo_check_report* report);

// True when `report` counts any leftover.
bool memo_check_has_leftovers(const memo_check_report& report);
