// What the commands of the command line share: their arguments once
// parsed, their output and messages, the texts between the command line
// and the memo file, and the memo file a command works on.  Each command
// is a module of its own (cmd_*.h); command_line.h holds their table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_result.h"

inline constexpr int command_core_done = 0;
inline constexpr int command_core_failed = 1;
inline constexpr int command_core_usage = 2;

// The options a command may take, one bit each.
enum command_core_option_bit : unsigned {
  option_tsv = 1u << 0,
  option_lf = 1u << 1,
  option_raw = 1u << 2,
  option_replace = 1u << 3,
  option_create = 1u << 4,
  option_preserve = 1u << 5,
  option_name = 1u << 6,
  option_remark = 1u << 7,
  option_directory = 1u << 8,
  option_keep_old = 1u << 9,
  option_help = 1u << 10,
  option_wait = 1u << 11,
  option_deleted = 1u << 12,
  option_partial = 1u << 13,
  option_drop_remarks = 1u << 14,
  option_null = 1u << 15,
};

struct command_core_arguments {
  std::vector<std::string> positional;   // after the command name; the memo file first
  unsigned given = 0;                    // command_core_option_bit of the options given
  std::string name;
  std::string remark;
  std::string directory;
  int wait_seconds = 0;   // --wait: file_lock_wait_forever; --wait=N: N
};

// ---------------------------------------------------------------------------
// Output and messages.

// The first message the callbacks of the operations (the text reader, the
// export's writer, the memo results they tell) handed over while one step
// ran, or -1.  Only the first is told, so that a failure is one line.
extern int command_core_heard;
void command_core_hear(int message);

// A new run: nothing heard, nothing failed on standard output.
void command_core_start();

// Write `text` to `fd` whole.  On standard output, a reader that went away
// (a closed pipe, as `| head` leaves) ends the output quietly; any other
// failure is kept for command_core_finish_output.
void command_core_write(int fd, const std::string& text);

// After a command: a failure to write standard output (or to close it)
// told with the system's reason; the status then fails.
int command_core_finish_output(int status);

// A catalogue text as UTF-8, trimmed of the blanks around it.
std::string command_core_message(int message);

// `text` as it is shown.  With `controls`, the bytes 0x00-0x1F and 0x7F
// (which would act on a terminal, or break a line apart) are written as
// \t, \n, \r, or \xHH (ESC: \x1b).  With `fields`, a TAB is written
// as \t and a backslash as \\, so that TAB only separates fields and
// every escape reads back one way.  Every other byte is left as it is.
std::string command_core_escaped(const std::string& text, bool controls, bool fields);

// True when `text` has no byte 0x00-0x1F or 0x7F; else false after the
// message "SUBJECT: the WHAT holds a control character (\xHH)".
bool command_core_control_free(const std::string& text, const char* what);

// "qj7memo: SUBJECT: TEXT" on standard error (no subject: "qj7memo: TEXT");
// the subject with its control characters escaped (command_core_escaped).
void command_core_fail(const std::string& subject, const std::string& text);

// The first message of `result` (`fallback` when it has none), with the
// system's reason when the result carries one.
void command_core_fail_result(const std::string& subject, const memo_result& result, int fallback);

// As command_core_fail_result for a result of a change: a failed write
// is told by the system's reason ("cannot write: No space left on device").
void command_core_fail_write(const std::string& subject, const memo_result& result);

// The first message the callbacks handed over, or `fallback`.
void command_core_fail_heard(const std::string& subject, int fallback);

// "qj7memo: TEXT (qj7memo --help tells the usage)"; the usage status.
int command_core_usage_error(const std::string& text);

// ---------------------------------------------------------------------------
// Texts between the command line and the file.

// The encoding of the file's texts: raw bytes with --raw, else the one in force.
int command_core_encoding(const command_core_arguments& arguments);

// `text` (UTF-8) as the bytes of a field of `width` bytes, blank-filled,
// with a zero after it.  False after a message: a character without a code,
// empty (a name), or longer than the field.
bool command_core_field(const std::string& text, int encoding, int width, const char* what, uint8_t* out);

// A stored field as UTF-8 without the blanks that fill it.
bool command_core_shown(const uint8_t* bytes, int width, int encoding, std::string* out);

// The name and remark of a directory image as UTF-8 (command_core_shown);
// false after the message that one of them has no UTF-8 form.
bool command_core_image_texts(const uint8_t* image, int encoding, std::string* name, std::string* remark);

// ---------------------------------------------------------------------------
// The memo file of a command.

// Open `path` as the memo file for `use` (memo_open_for): a writer locked
// as the full-screen program locks it, refused while another writer has
// it unless `wait_seconds` lets it wait; a reader read only, beside any
// writer.  With `create`, a missing file (or one shorter than a header)
// is made first, by memo_create, which never replaces a file another
// creator made meanwhile: that one is then opened as it is.  False after
// a message.
bool command_core_open(const std::string& path, bool create, int use, int wait_seconds);

// The directory entry of the record `name` (16 padded bytes and a zero):
// true with *entry, or false after a message.
bool command_core_find(const std::string& shown, const uint8_t* name, memo_entry* entry);

// A record a name of the command line selects: its stored name (16 padded
// bytes and a zero) and its first content block.
struct command_core_record {
  uint8_t name[memo_name_size + 1];
  int32_t first_block;
};

// True when `text` has a character of a shell pattern: * ? [ or \.
bool command_core_is_pattern(const std::string& text);

// The records that `shown` (a name as given, UTF-8) selects, added to
// *out: a plain name the one record of that name, as the memo file looks
// names up (a-z as A-Z); a shell pattern (fnmatch: *, ?, [...], \ quoting
// the next character) every record whose stored name, without the blanks
// that fill it, it matches, the letters a-z again as A-Z, in directory
// order.  False after a message: no record of the name, or none that the
// pattern matches.
bool command_core_select(const std::string& shown, int encoding, std::vector<command_core_record>* out);
