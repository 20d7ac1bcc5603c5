#include "ops/dos_line_splitter.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "store/list_store.h"

static constexpr uint8_t byte_cr = 0x0D;
static constexpr uint8_t byte_lf = 0x0A;
static constexpr uint8_t byte_eof = 0x1A;

void dos_line_splitter_start(dos_line_splitter* splitter, int16_t lines, void (*report)(int message)) {
  assert(splitter != nullptr && report != nullptr);
  splitter->lines = lines;
  splitter->writer = nullptr;
  splitter->report = report;
  splitter->length = 0;
  splitter->stopped = false;
}

void dos_line_splitter_start_writer(dos_line_splitter* splitter, memo_content_writer* writer,
                                    void (*report)(int message)) {
  assert(writer != nullptr);
  dos_line_splitter_start(splitter, -1, report);
  splitter->writer = writer;
}

void dos_line_splitter_start_check(dos_line_splitter* splitter, void (*report)(int message)) {
  dos_line_splitter_start(splitter, -1, report);
}

// Append the line held so far to the list (or the content); false after
// reporting 16.
static bool dos_line_splitter_keep_line(dos_line_splitter* splitter) {
  if (splitter->writer != nullptr || splitter->lines == -1) {
    if (splitter->writer != nullptr) {
      memo_content_line(splitter->writer, reinterpret_cast<const uint8_t*>(splitter->line), splitter->length);
    }
    splitter->length = 0;
    return true;
  }
  splitter->line[splitter->length] = '\0';
  list_insert(splitter->lines, -1, splitter->line, static_cast<uint16_t>(splitter->length + 1));
  if (list_status != list_ok) {
    splitter->report(message_no_list_memory);
    splitter->stopped = true;
    return false;
  }
  splitter->length = 0;
  return true;
}

// Bytes from `from` up to `to` before the first CR, LF or zero byte.
static long dos_line_splitter_ordinary_run(const uint8_t* from, const uint8_t* to) {
  const void* lf = std::memchr(from, byte_lf, static_cast<size_t>(to - from));
  const uint8_t* end = lf != nullptr ? static_cast<const uint8_t*>(lf) : to;
  const void* cr = std::memchr(from, byte_cr, static_cast<size_t>(end - from));
  if (cr != nullptr) end = static_cast<const uint8_t*>(cr);
  const void* zero = std::memchr(from, 0, static_cast<size_t>(end - from));
  if (zero != nullptr) end = static_cast<const uint8_t*>(zero);
  return end - from;
}

int dos_line_splitter_piece(dos_line_splitter* splitter, const uint8_t* piece, long length) {
  assert(splitter != nullptr && (piece != nullptr || length == 0));
  if (splitter->stopped) return -1;
  long i = 0;
  while (i < length) {
    const uint8_t b = piece[i];
    // A stored line cannot start with 0x1A (readers take it for the end
    // of the block's lines): one where a line starts skips the rest of the
    // piece.
    if (splitter->length == 0 && b == byte_eof) break;
    if (b == byte_cr || b == 0) {  // a stored line ends at its zero byte
      ++i;
      continue;
    }
    if (b == byte_lf) {
      if (!dos_line_splitter_keep_line(splitter)) return -1;
      ++i;
      continue;
    }
    // The bytes up to the next CR, LF or zero byte all belong to the line.
    const long run = dos_line_splitter_ordinary_run(piece + i, piece + length);
    const long room = dos_line_splitter_longest - splitter->length;
    const long taken = run < room ? run : room;
    std::memcpy(splitter->line + splitter->length, piece + i, static_cast<size_t>(taken));
    splitter->length += static_cast<int>(taken);
    i += taken;
    if (taken < run) {
      splitter->report(message_no_list_memory);
      splitter->stopped = true;
      return -1;
    }
  }
  return 0;
}

int dos_line_splitter_end(dos_line_splitter* splitter) {
  assert(splitter != nullptr);
  if (splitter->stopped) return -1;
  if (splitter->length > 0 && !dos_line_splitter_keep_line(splitter)) return -1;
  return 0;
}
