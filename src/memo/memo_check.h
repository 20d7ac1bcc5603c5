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
//      with the tag "QJ7x".
//  I2  The fixed header fields: `created` is "dddd/dd/dd", then 8 zero
//      bytes, the layout words 4 16 44 68 30 and 84 bytes of 0x1A.
//  I3  file_length is 128 + 2048*n and equals the size of the file.
//      memo_check_interrupted: the file may be longer than file_length (an
//      append whose header was never written back); nothing past
//      file_length is looked at.
//  I4  Every stored position (directory_head, free_head, every link, every
//      entry's first_block and last_block) is -1 or 128 + 2048*k with its
//      block wholly below file_length.
//  I5  No chain reaches a block twice (no loop), and no block is on two
//      chains (directory chain, the content chains, the free chain).
//  I6  Every block below file_length is on exactly one chain.
//      memo_check_interrupted: blocks on no chain are allowed (appended by
//      a write that was stopped before a link or entry named them); they
//      are counted in unreached_blocks.
//  I7  A directory block's reserved word (bytes 4..7) is zero; a free entry
//      (first name byte zero) is all 68 bytes zero.
//  I8  An entry in use has no zero byte in its name or remark, a first_block
//      other than -1, and its content chain ends at its last_block.
//  I9  No two entries in use have names equal after folding a-z to A-Z.
//  I10 A content block (of a record or on the free chain) holds, from
//      offset 4, lines that each end with a zero byte before offset 2048;
//      where a line would start with 0x1A the lines end, and every byte from
//      there to offset 2047 is 0x1A.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memo/memo_format.h"

// What the check lets pass besides a file exactly as a completed operation
// leaves it.
enum memo_check_mode : int {
  memo_check_exact = 0,         // every byte of the file belongs to the header or a chain
  memo_check_interrupted = 1,   // also what a stopped write leaves (I3, I6 above)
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
  int32_t unreached_blocks;                  // blocks below file_length on no chain
  int64_t bytes_past_file_length;
  std::vector<memo_check_problem> problems;  // in the order found; at most memo_check_max_problems
  int32_t problems_found;                    // all problems found, also those past the limit
};

inline constexpr int memo_check_max_problems = 100;

// Check the memo file at `path` in `mode`; fill *report when not null.
// Null when every invariant holds, else a text naming the first problem
// found ("I<n> at <position>: ..."; valid until the next call).
const char* memo_check_file(const char* path, int mode, memo_check_report* report);
