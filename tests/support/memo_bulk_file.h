// Memo files of many records written straight in their layout
// (memo/memo_format.h), without the memo layer's write paths: one directory
// block, the content blocks of its 30 records, the next directory block,
// and so on, as records appended one after another leave a file.  For the
// tests and benchmarks that need files of hundreds of thousands of records
// in seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct memo_bulk_plan {
  int32_t records = 0;
  // Blocks of record i's content chain (at least 1).
  std::function<int32_t(int32_t)> blocks;
  // The 16 name bytes and 44 remark bytes of record i, space-filled.
  std::function<void(int32_t, uint8_t*, uint8_t*)> names;
  // Content block k of record i: the lines from offset 4 on (the link and
  // the 0x1A filler are set by the writer).  Gives the bytes used, at most
  // memo_line_room.
  std::function<int(int32_t, int32_t, uint8_t*)> lines;
  // The file is flushed to the disk before the writer returns.
  bool flush = false;
};

// Write the file the plan describes at `path` (created or emptied), with a
// fresh header (today's date, free_head -1).  "" when it was written whole,
// else what went wrong (a file past the format's 2^31 - 1 bytes is not
// begun).
std::string memo_bulk_file_write(const std::string& path, const memo_bulk_plan& plan);

// Bytes of the file the plan describes.
int64_t memo_bulk_file_size(const memo_bulk_plan& plan);
