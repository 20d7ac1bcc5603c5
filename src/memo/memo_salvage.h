// Salvage: a new memo file holding every record of a damaged one that can
// still be read.  The damaged file is opened read-only and never written;
// it is read by this module's own bounded walks (every block at most once
// per chain, only whole blocks inside the file's real size), not through
// the open memo file, which is the new one.
//
// Where the records come from:
//  - the directory chain from the header's directory_head, while the
//    header holds its tag and every directory block on the way can be read
//    and has a zero reserved word; a loop, a link out of the file, a short
//    block or a block that is no directory block ends the chain there;
//  - then every block of the file is scanned (the scan rule): a block is
//    taken for a directory block when its reserved word is zero, its link
//    is -1 or a block of the file, it holds an entry in use, every entry in
//    use has a name and remark without zero bytes and first and last
//    blocks inside the file on block boundaries, and at least one of them
//    has a chain that reads whole to its last block.  Its entries in use
//    are taken unless their first block lies on a chain already reached
//    (the directory chain, the free chain, a record taken before): so an
//    entry found twice, or a stale copy of a directory block, adds nothing.
// A file whose directory chain reads whole gives nothing more to the scan.
//
// Each record's chain is read from its first block: whole when it reads to
// -1 at its last block.  A loop, a link out of the file or a short block
// breaks it; with `partial` the lines of the blocks before the break are
// saved, else the record is lost.  A chain that ends at -1 elsewhere than
// its last block is saved (in part) only with `partial` as well.  Zero
// bytes of a remark become spaces.  Two entries whose names are equal
// after folding a-z to A-Z: the first keeps its name, the others are saved
// as NAME~1, NAME~2... (the name cut so that the whole fits 16 bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "memo/memo_format.h"
#include "memo/memo_result.h"

enum memo_salvage_outcome : int {
  memo_salvage_whole = 0,   // every line saved
  memo_salvage_part = 1,    // saved up to the break (partial)
  memo_salvage_lost = 2,    // not saved
};

// Why a record is not saved whole.
enum memo_salvage_reason : int {
  memo_salvage_sound = 0,
  memo_salvage_loop = 1,          // its chain comes back to a block
  memo_salvage_out_of_file = 2,   // a link (or its first block) names no block of the file
  memo_salvage_short_block = 3,   // a block the file holds only in part, or a read failed
  memo_salvage_wrong_end = 4,     // the chain ends at -1 before or after its last block
  memo_salvage_not_written = 5,   // the new file could not take it
};

struct memo_salvage_record {
  char name[memo_name_size + 1];         // as the damaged file holds it
  char saved_name[memo_name_size + 1];   // as the new file holds it (NAME~n when renamed)
  int outcome;                           // memo_salvage_outcome
  int reason;                            // memo_salvage_reason
  int32_t blocks_read;                   // blocks of its chain read before the end or the break
  bool from_scan;                        // found by the scan, not on the directory chain
};

// Overall status.
inline constexpr int memo_salvage_all_whole = 0;   // every record reached saved whole, directory sound
inline constexpr int memo_salvage_some_lost = 1;   // something lost or in part, or the directory damaged
inline constexpr int memo_salvage_unreadable = 2;  // the damaged file cannot be read at all

struct memo_salvage_report {
  int status = memo_salvage_unreadable;
  bool header_damaged = false;       // short, or wrong tag: the directory chain not followed
  bool directory_broken = false;     // the directory chain ended at a fault
  int32_t scanned_blocks_taken = 0;  // directory blocks the scan added
  std::vector<memo_salvage_record> records;   // in the order found
};

// Write OUT, a new memo file, with every record of DAMAGED that can be
// read (see above).  OUT is made by memo_create (a new file under a
// temporary name, renamed into place without replacing anything), opened
// as the memo file (the one open before is closed) and closed again at the
// end; records are added with memo_save_record_fed in groups.  Fails:
//  - message_cannot_open: DAMAGED cannot be opened or read (status 2);
//  - message_file_existing: OUT exists (nothing made; the caller words
//    the refusal);
//  - memo_create's and memo_open's failures for OUT.
// Done otherwise, the report telling each record (its save's failures are
// in the result, the record marked not written).
memo_result memo_salvage_file(const char* damaged_path, const char* out_path, bool partial,
                              memo_salvage_report* report);
