#include "app/cmd_add.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "env/terminal_text.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "ops/dos_line_splitter.h"
#include "ops/file_listing.h"
#include "platform/file_io.h"

// More than a memo file can address (its positions are signed 32-bit)
// never fits: a longer text is refused (a file by its size, before any of
// it is read).
static const uint64_t cmd_add_text_limit = uint64_t{1} << 31;

// Bytes of a text read at a time: what `add` holds of a text, whatever its
// size, is about this much read and this much converted.
static const long cmd_add_text_piece = 64 * 1024;

// Bytes looked back from the end of what was read for a place to cut it.
static const size_t cmd_add_text_cut_room = 16;

// What refuses a text, lowest first.  A text is told by the highest it
// has (the first of that kind): a text that cannot be read whole, then one
// that is not UTF-8 or has a character with no code, then a byte a memo
// file cannot keep, then a line too long, as when the text was read and
// converted whole before its lines were looked at.
enum cmd_add_text_problem : int {
  text_fine = 0,
  text_line_too_long = 1,
  text_unkept_byte = 2,
  text_no_code = 3,
  text_unreadable = 4,
  text_too_large = 5,
};

// A text file, or standard input, read in pieces and converted to the
// memo file's encoding as it comes.
struct cmd_add_text {
  std::string path;           // as given ("-": standard input), for messages
  int fd = -1;                // 0 for standard input
  int encoding = 0;
  uint64_t read = 0;          // bytes read so far
  int64_t lines_before = 0;   // line ends in the bytes converted so far
  std::string raw;            // read, not converted yet; starts with a whole character
  std::string stored;         // converted, not given to the splitter yet (under a DOS piece but for one read's worth)
  bool at_end = false;        // nothing more to read, or the reading stopped
  int problem = text_fine;
  int64_t problem_line = 0;   // the line (1-based) of text_no_code and text_unkept_byte
  bool problem_zero = false;  // text_unkept_byte: a zero byte (else a 0x1A starting a line)
  // The bytes a memo file cannot keep, looked for in the bytes read, in
  // their order: the line (1-based) of the next byte, whether it starts a
  // line (only CR bytes, which are dropped, since the last line end), and
  // the line of a 0x1A that started one, while only more 0x1A bytes came
  // after it (0: none): at the end of the text it is the DOS end mark.
  int64_t scan_line = 1;
  bool scan_at_line_start = true;
  int64_t scan_end_mark_line = 0;
};

// A text that is closed when it goes out of scope.
struct cmd_add_text_guard {
  cmd_add_text text;
  cmd_add_text_guard() = default;
  ~cmd_add_text_guard() {
    if (text.fd > 0) file_io.close(text.fd);
  }
  cmd_add_text_guard(const cmd_add_text_guard&) = delete;
  cmd_add_text_guard& operator=(const cmd_add_text_guard&) = delete;
};

// Open the text file `path` (standard input for "-").  False after a
// message, with the menu's refusals: not a regular file ("File Not
// Found"), a memo file ("File Type Error !"); and a file too large for a
// memo file.
static bool cmd_add_text_open(const std::string& path, int encoding, cmd_add_text* text) {
  text->path = path;
  text->encoding = encoding;
  text->raw.reserve(static_cast<size_t>(cmd_add_text_piece) + cmd_add_text_cut_room);
  text->stored.reserve(static_cast<size_t>(cmd_add_text_piece) + cmd_add_text_cut_room + memo_block_size);
  if (path == "-") {
    text->fd = 0;
    return true;
  }
  if (file_io.kind(path.c_str()) != file_kind_regular) {
    command_core_fail(path, command_core_message(message_file_not_found));
    return false;
  }
  if (is_listable_file(path.c_str(), file_listing_not_memo) != 0) {
    command_core_fail(path, command_core_message(message_file_type_error));
    return false;
  }
  text->fd = file_io.open(path.c_str(), file_read_only);
  if (text->fd < 0) {
    command_core_fail(path, command_core_message(message_cannot_open));
    return false;
  }
  const int64_t size = file_io.length(text->fd);
  if (size > static_cast<int64_t>(cmd_add_text_limit)) {
    command_core_fail(path, "too large for a memo file");
    return false;
  }
  return true;
}

// Tell what refused the text.
static void cmd_add_text_tell(const cmd_add_text& text) {
  switch (text.problem) {
    case text_too_large: command_core_fail(text.path, "too large for a memo file"); break;
    case text_unreadable: command_core_fail(text.path, command_core_message(message_disk_error)); break;
    case text_unkept_byte:
      command_core_fail(text.path, "line " + std::to_string(text.problem_line) +
                                       (text.problem_zero ? ": a zero byte, which a memo file cannot keep"
                                                          : ": a 0x1A byte starting the line, which a memo file cannot keep"));
      break;
    case text_no_code:
      command_core_fail(text.path, "line " + std::to_string(text.problem_line) +
                                       ": not UTF-8, or a character with no code in " +
                                       terminal_text_encoding_name(text.encoding));
      break;
    default:
      command_core_fail(text.path, "a line is longer than 2037 bytes, or " + command_core_message(message_no_list_memory));
      break;
  }
}

// The text has `problem` (at `line`): kept when it outranks what was found
// before.  The first problem ends the record's content: nothing of the
// text is stored.
static void cmd_add_text_refuse(cmd_add_text* text, dos_line_splitter* splitter, int problem, int64_t line) {
  if (text->problem == text_fine && splitter != nullptr && splitter->writer != nullptr) {
    memo_content_abandon(splitter->writer);
  }
  if (problem > text->problem) {
    text->problem = problem;
    text->problem_line = line;
  }
  text->stored.clear();
}

// Line ends in `count` bytes from `bytes`.
static int64_t cmd_add_line_ends(const char* bytes, size_t count) {
  return static_cast<int64_t>(std::count(bytes, bytes + count, '\n'));
}

// Where the bytes read so far may be cut for converting without splitting
// a character: before a byte below 0x80 or the first byte of a character,
// looked for back from the end, but never between U+00CA or U+00EA and a
// combining mark after it (Big5 gives some such pairs one code).  Every
// cut converts as the whole text would.  In bytes that are no UTF-8 at all
// (no such place near the end) everything goes: it is refused anyway.
static size_t cmd_add_text_cut(const std::string& raw) {
  const size_t n = raw.size();
  for (size_t back = 1; back <= cmd_add_text_cut_room && back <= n; ++back) {
    const size_t at = n - back;
    const uint8_t b = static_cast<uint8_t>(raw[at]);
    if (b >= 0x80 && b < 0xC0) continue;   // inside a character
    const bool mark = b == 0xCC || b == 0xCD;
    const bool after_pair_base = at >= 2 && static_cast<uint8_t>(raw[at - 2]) == 0xC3 &&
                                 (static_cast<uint8_t>(raw[at - 1]) == 0x8A || static_cast<uint8_t>(raw[at - 1]) == 0xAA);
    if (!mark || !after_pair_base) return at;
  }
  return n <= cmd_add_text_cut_room ? 0 : n;
}

// Give the converted bytes to `splitter` in the pieces the menu reads a DOS
// file in (2048 bytes; at the end, what is left, and the end of the text).
static void cmd_add_text_feed(cmd_add_text* text, dos_line_splitter* splitter, bool last) {
  if (splitter == nullptr || text->problem != text_fine) {
    text->stored.clear();
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text->stored.data());
  size_t fed = 0;
  bool kept = true;
  while (kept && (text->stored.size() - fed >= static_cast<size_t>(memo_block_size) || (last && fed < text->stored.size()))) {
    const size_t piece = std::min(text->stored.size() - fed, static_cast<size_t>(memo_block_size));
    kept = dos_line_splitter_piece(splitter, bytes + fed, static_cast<long>(piece)) == 0;
    fed += piece;
  }
  if (kept && last) kept = dos_line_splitter_end(splitter) == 0;
  if (!kept) {
    cmd_add_text_refuse(text, splitter, text_line_too_long, 0);
    return;
  }
  text->stored.erase(0, fed);
}

// A byte `b` of the text, read in order: a zero byte anywhere (a stored
// line ends at it), or a 0x1A where a line starts (readers take it for the
// end of the block's lines) that is not the end mark of the text (0x1A
// bytes with nothing after them), refuses the text.
static void cmd_add_text_scan_byte(cmd_add_text* text, dos_line_splitter* splitter, uint8_t b) {
  if (text->scan_end_mark_line != 0 && b != 0x1A) {
    text->problem_zero = false;
    cmd_add_text_refuse(text, splitter, text_unkept_byte, text->scan_end_mark_line);
    text->scan_end_mark_line = 0;
  }
  if (b == 0) {
    if (text->problem < text_unkept_byte) text->problem_zero = true;
    cmd_add_text_refuse(text, splitter, text_unkept_byte, text->scan_line);
  } else if (b == 0x1A && text->scan_at_line_start) {
    if (text->scan_end_mark_line == 0) text->scan_end_mark_line = text->scan_line;
  }
  if (b == '\n') {
    ++text->scan_line;
    text->scan_at_line_start = true;
  } else if (b != '\r' && b != 0) {
    text->scan_at_line_start = false;
  }
}

static void cmd_add_text_scan(cmd_add_text* text, dos_line_splitter* splitter, size_t count) {
  if (text->problem >= text_unkept_byte) return;
  for (size_t k = 0; k < count && text->problem < text_unkept_byte; ++k) {
    cmd_add_text_scan_byte(text, splitter, static_cast<uint8_t>(text->raw[k]));
  }
}

// Convert the first `count` bytes read, the converted bytes to the end of
// text->stored.  Once the text is known not to convert, nothing more is.
static void cmd_add_text_convert(cmd_add_text* text, dos_line_splitter* splitter, size_t count) {
  if (text->problem < text_no_code) {
    cmd_add_text_scan(text, splitter, count);
    const size_t before = text->stored.size();
    size_t bad = 0;
    if (!terminal_text_from_utf8(text->encoding, text->raw.data(), count, &text->stored, &bad)) {
      text->stored.resize(before);
      cmd_add_text_refuse(text, splitter, text_no_code,
                               text->lines_before + cmd_add_line_ends(text->raw.data(), bad) + 1);
    } else {
      text->lines_before += cmd_add_line_ends(text->raw.data(), count);
    }
  }
  text->raw.erase(0, count);
}

// One piece of the text: read, converted and given to `splitter` (null:
// only looked at).  False once the text has ended.
static bool cmd_add_text_step(cmd_add_text* text, dos_line_splitter* splitter) {
  if (text->at_end) return false;
  const size_t kept = text->raw.size();
  text->raw.resize(kept + static_cast<size_t>(cmd_add_text_piece));
  const long got = file_io.read(text->fd, text->raw.data() + kept, cmd_add_text_piece);
  text->raw.resize(kept + static_cast<size_t>(got > 0 ? got : 0));
  if (got < 0) {
    text->at_end = true;
    cmd_add_text_refuse(text, splitter, text_unreadable, 0);
    return false;
  }
  text->read += static_cast<uint64_t>(got);
  if (text->read > cmd_add_text_limit) {
    text->at_end = true;
    cmd_add_text_refuse(text, splitter, text_too_large, 0);
    return false;
  }
  if (got == 0) {
    text->at_end = true;
    cmd_add_text_convert(text, splitter, text->raw.size());
    cmd_add_text_feed(text, splitter, true);
    return false;
  }
  cmd_add_text_convert(text, splitter, cmd_add_text_cut(text->raw));
  cmd_add_text_feed(text, splitter, false);
  return true;
}

// The rest of the text, given to `splitter` (null: only looked at, for
// what refuses it before a line too long).
static void cmd_add_text_run(cmd_add_text* text, dos_line_splitter* splitter) {
  while (cmd_add_text_step(text, splitter)) {
  }
}

// The splitter's own reports are not told: what stopped it is told once
// the text has ended.
static void cmd_add_text_unheard(int message) { (void)message; }

// The lines of the text, as they are read, into the record's content.
static void cmd_add_feed_text(memo_content_writer* writer, void* context) {
  cmd_add_text* text = static_cast<cmd_add_text*>(context);
  dos_line_splitter splitter;
  dos_line_splitter_start_writer(&splitter, writer, cmd_add_text_unheard);
  cmd_add_text_run(text, &splitter);
}

// Refuse the record for `why` (told by `tell`), unless the text itself is
// refused, which is told first: the text is read to its end for it.
template <typename refusal>
static bool cmd_add_refused(cmd_add_text* text, refusal tell) {
  cmd_add_text_run(text, nullptr);
  if (text->problem != text_fine) {
    cmd_add_text_tell(*text);
  } else {
    tell();
  }
  return false;
}

// One text file into a record, as the menu's import does it.  The text is
// read in pieces, converted and split into lines as it comes, and its
// lines go straight into the record's content; a text refused on the way
// (a line too long, a character with no code, not UTF-8, a failed read)
// leaves nothing stored (memo_content_abandon), an existing record whole.
static bool cmd_add_one(const std::string& path, const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  std::string name_text = arguments.name;
  if ((arguments.given & option_name) == 0) {
    if (path == "-") {
      command_core_fail(path, "standard input needs --name");
      return false;
    }
    name_text = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  }
  uint8_t name[memo_name_size + 1];
  uint8_t remark[memo_remark_size + 1];
  if (!command_core_control_free(name_text, "record name") || !command_core_control_free(arguments.remark, "remark")) {
    return false;
  }
  if (!command_core_field(name_text, encoding, memo_name_size, "record name", name) ||
      !command_core_field(arguments.remark, encoding, memo_remark_size, "remark", remark)) {
    return false;
  }
  cmd_add_text_guard source;
  cmd_add_text* text = &source.text;
  if (!cmd_add_text_open(path, encoding, text)) return false;

  const memo_result found = memo_find_record(name);
  if (!memo_ok(found)) {
    return cmd_add_refused(text, [&] { command_core_fail_result(memo.path, found, message_disk_error); });
  }
  const int32_t existing = found.value;
  if (existing > 0 && (arguments.given & option_replace) == 0) {
    return cmd_add_refused(text, [&] { command_core_fail(name_text, "Record existing (--replace replaces it)"); });
  }
  // Anything told on the way (a content cut short, a directory that
  // could not follow) fails the text, saved or not.
  command_core_heard = -1;
  const memo_result saved =
      memo_save_record_fed(name, remark, existing, cmd_add_feed_text, text, memo_save_no_flush);
  // A save that stopped before its lines still reads the text: what refuses
  // the text is told before what stopped the save.
  if (!text->at_end) {
    dos_line_splitter check;
    dos_line_splitter_start_check(&check, cmd_add_text_unheard);
    cmd_add_text_run(text, &check);
  }
  if (text->problem != text_fine) {
    cmd_add_text_tell(*text);
    return false;
  }
  if (!memo_ok(saved) || saved.count > 0) {
    command_core_fail_write(memo.path, saved);
    return false;
  }
  if (command_core_heard != -1) {
    command_core_fail_heard(memo.path, message_disk_error);
    return false;
  }
  return true;
}

int cmd_add_run(const command_core_arguments& arguments) {
  if ((arguments.given & (option_name | option_remark)) != 0 && arguments.positional.size() > 2) {
    return command_core_usage_error("--name and --remark go with one text file");
  }
  int status = command_core_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    if (!cmd_add_one(arguments.positional[k], arguments)) status = command_core_failed;
  }
  // As the menu's import form does when it is left; this also flushes the
  // file once for all the texts added.
  const memo_result written = memo_write_header(memo.fd, memo.header);
  if (!memo_ok(written)) {
    command_core_fail_write(memo.path, written);
    status = command_core_failed;
  }
  return status;
}
