#include "app/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "env/terminal_text.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "ops/condense.h"
#include "ops/dos_line_splitter.h"
#include "ops/file_listing.h"
#include "ops/memo_information.h"
#include "ops/record_delete.h"
#include "ops/record_export.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/leftover_files.h"
#include "store/list_store.h"

static const char command_line_version[] = "qj7memo 1.10\n";

static const char command_line_help[] =
    "Usage: qj7memo [MEMOFILE]\n"
    "       qj7memo COMMAND MEMOFILE [ARGUMENT...] [OPTION...]\n"
    "Keep memo files: the full-screen program, or one command without a terminal.\n"
    "\n"
    "Commands:\n"
    "  ls FILE [--tsv]                  one line per record: name, lines, bytes, remark\n"
    "  cat FILE NAME...                 the records' lines, one LF each\n"
    "  extract FILE [NAME...] [-C DIR] [--lf] [--preserve-remarks]\n"
    "                                   the records (or all) as text files named after them\n"
    "  add FILE TEXTFILE... [--name N] [--remark R] [--replace] [--create]\n"
    "                                   text files (- for standard input) into records\n"
    "  rm FILE NAME...                  delete records\n"
    "  condense FILE                    rewrite the file without deleted space\n"
    "  info FILE                        the file's figures\n"
    "  check FILE                       test the file's integrity, tell space to reclaim\n"
    "\n"
    "  --raw        names, remarks and contents as stored bytes (no conversion\n"
    "               between UTF-8 and code page 437)\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (check: damaged), 2 usage (check: unreadable).\n"
    "See qj7memo(1).\n";

// What the callbacks of the operations (the text reader, the export's
// writer, and the memo results they tell) hand to the command line while
// one step runs: the first message, or -1.  Only the first is told, so
// that a failure is one line.
constinit int command_line_heard = -1;

static void command_line_hear(int message) {
  if (command_line_heard == -1) command_line_heard = message;
}

// ---------------------------------------------------------------------------
// Output.

// What became of standard output: a reader that went away (a closed pipe,
// as `| head` leaves) ends the output quietly; any other failure (a full
// disk, an I/O error) is told once the command is done, and fails it.
struct command_line_output_state {
  bool reader_gone;
  int error;   // errno of the first failed write of standard output, or 0
};

constinit command_line_output_state command_line_output = {false, 0};

static void command_line_write(int fd, const std::string& text) {
  if (fd == 1 && (command_line_output.reader_gone || command_line_output.error != 0)) return;
  size_t done = 0;
  while (done < text.size()) {
    errno = 0;
    const long put = file_io.write(fd, text.data() + done, static_cast<long>(text.size() - done));
    if (put <= 0) {
      if (fd == 1) {
        if (errno == EPIPE) command_line_output.reader_gone = true;
        else command_line_output.error = errno != 0 ? errno : EIO;
      }
      return;
    }
    done += static_cast<size_t>(put);
  }
}

// After a command: a failure to write standard output (or to close it)
// told with the system's reason; the status then fails.
static int command_line_finish_output(int status) {
  // A close reports what a write could not (a file system that writes on
  // close): a second descriptor of the output is closed, so the output
  // itself stays open for whoever called the command line.
  if (!command_line_output.reader_gone && command_line_output.error == 0) {
    const int copy = ::dup(1);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) command_line_output.error = errno;
  }
  if (command_line_output.error == 0) return status;
  command_line_write(2, std::string("qj7memo: write error: ") + std::strerror(command_line_output.error) + "\n");
  return command_line_failed;
}

// A catalogue text as UTF-8, trimmed of the blanks around it.
static std::string command_line_message(int message) {
  const message_text text = fetch_message(message);
  std::string out;
  terminal_text_to_utf8(terminal_text_encoding_in_force(), text.text, std::strlen(text.text), &out);
  const size_t first = out.find_first_not_of(' ');
  const size_t last = out.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// "qj7memo: SUBJECT: TEXT" on standard error.
static void command_line_fail(const std::string& subject, const std::string& text) {
  std::string line = "qj7memo: ";
  if (!subject.empty()) line += subject + ": ";
  command_line_write(2, line + text + "\n");
}

// The first message of `result`, or `fallback` when it has none.
static void command_line_fail_result(const std::string& subject, const memo_result& result, int fallback) {
  if (result.error == EFBIG) {
    command_line_fail(subject, "the memo file is full (a memo file holds at most 2 GB)");
    return;
  }
  const int message = memo_result_message(result);
  command_line_fail(subject, command_line_message(message != 0 ? message : fallback));
}

// The first message the callbacks handed over, or `fallback`.
static void command_line_fail_heard(const std::string& subject, int fallback) {
  command_line_fail(subject, command_line_message(command_line_heard != -1 ? command_line_heard : fallback));
}

static int command_line_usage_error(const std::string& text) {
  command_line_write(2, "qj7memo: " + text + " (qj7memo --help tells the usage)\n");
  return command_line_usage;
}

// ---------------------------------------------------------------------------
// Arguments.

enum command_line_option_bit : unsigned {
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
  option_wait = 1u << 10,
};

struct command_line_arguments {
  std::vector<std::string> positional;   // after the command name
  unsigned given = 0;
  std::string name;
  std::string remark;
  std::string directory;
  int wait_seconds = 0;   // --wait: file_lock_wait_forever, --wait=N: N
};

struct command_line_option {
  const char* spelling;
  unsigned bit;
  bool takes_value;
};

static const command_line_option command_line_options[] = {
    {"--tsv", option_tsv, false},
    {"--lf", option_lf, false},
    {"--raw", option_raw, false},
    {"--replace", option_replace, false},
    {"--create", option_create, false},
    {"--preserve-remarks", option_preserve, false},
    {"--name", option_name, true},
    {"--remark", option_remark, true},
    {"-C", option_directory, true},
    {"--directory", option_directory, true},
    {"-k", option_keep_old, false},
    {"--keep-old-files", option_keep_old, false},
    {"--wait", option_wait, false},
};

// Split argv[first..] into options (those in `allowed`) and positional
// arguments.  "--" ends the options; "-" alone is positional.  0, or the
// usage status after its message.
static int command_line_parse(int argc, char** argv, int first, unsigned allowed, command_line_arguments* out) {
  bool options_end = false;
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options_end || argument == "-" || argument.empty() || argument[0] != '-') {
      out->positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    const std::string spelling = argument.substr(0, argument.find('='));
    const command_line_option* found = nullptr;
    for (const command_line_option& option : command_line_options) {
      if (spelling == option.spelling) found = &option;
    }
    if (found == nullptr || (found->bit & allowed) == 0) {
      return command_line_usage_error("unknown option '" + spelling + "'");
    }
    std::string value;
    if (found->takes_value) {
      if (spelling.size() < argument.size()) {
        value = argument.substr(spelling.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return command_line_usage_error("option '" + spelling + "' needs a value");
      }
    } else if (found->bit == option_wait) {
      // --wait alone, or --wait=SECONDS.
      out->wait_seconds = file_lock_wait_forever;
      if (spelling.size() < argument.size()) {
        value = argument.substr(spelling.size() + 1);
        if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
          return command_line_usage_error("option '--wait' takes a number of seconds");
        }
        out->wait_seconds = std::stoi(value);
      }
    } else if (spelling.size() < argument.size()) {
      return command_line_usage_error("option '" + spelling + "' takes no value");
    }
    out->given |= found->bit;
    if (found->bit == option_name) out->name = value;
    if (found->bit == option_remark) out->remark = value;
    if (found->bit == option_directory) out->directory = value;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Texts between the command line and the file.

static int command_line_encoding(const command_line_arguments& arguments) {
  return (arguments.given & option_raw) != 0 ? terminal_text_raw : terminal_text_encoding_in_force();
}

// `text` (UTF-8) as the bytes of a field of `width` bytes, blank-filled,
// with a zero after it.  False after a message: a character without a code,
// empty (a name), or longer than the field.
static bool command_line_field(const std::string& text, int encoding, int width, const char* what, uint8_t* out) {
  std::string bytes;
  if (!terminal_text_from_utf8(encoding, text.data(), text.size(), &bytes)) {
    command_line_fail(text, std::string("the ") + what + " is not UTF-8 or has a character with no code in " +
                                terminal_text_encoding_name(encoding));
    return false;
  }
  if (bytes.size() > static_cast<size_t>(width)) {
    command_line_fail(text, std::string("the ") + what + " does not fit " + std::to_string(width) + " bytes");
    return false;
  }
  if (bytes.find('\0') != std::string::npos || (width == memo_name_size && bytes.empty())) {
    command_line_fail(text, command_line_message(message_parameter_error));
    return false;
  }
  memo_pad_field(bytes.c_str(), out, width);
  return true;
}

// A stored field as UTF-8 without the blanks that fill it.
static bool command_line_shown(const uint8_t* bytes, int width, int encoding, std::string* out) {
  int length = width;
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return terminal_text_to_utf8(encoding, reinterpret_cast<const char*>(bytes), static_cast<size_t>(length), out);
}

// ---------------------------------------------------------------------------
// The memo file of a command.

// Creations that another creator may come before, one after the other,
// before `add --create` gives up on a name.
static const int command_line_create_attempts = 4;

// True when `path` is a regular file itself (no link) of fewer bytes than
// a header: what a creation killed half way leaves, and --create may
// replace.
static bool command_line_short_file(const std::string& path) {
  const int fd = file_io.open(path.c_str(), file_read_only);
  if (fd < 0) return false;
  file_identity opened;
  file_identity named;
  const int64_t size = file_io.length(fd);
  const bool itself = file_io.identify(fd, &opened) == 0 && file_io.identify_name(path.c_str(), &named) == 0 &&
                      opened.device == named.device && opened.inode == named.inode;
  file_io.close(fd);
  return itself && size >= 0 && size < memo_header_size;
}

// "in use by another qj7memo (pid N)", the pid left out when it cannot be
// told.
static std::string command_line_in_use(long holder) {
  return "in use by another qj7memo" + (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
}

// Open `path` as the memo file for `use` (memo_open_for): a writer locked
// as the full-screen program locks it, refused while another writer has
// it unless `wait_seconds` lets it wait; a reader read only, beside any
// writer.  With `create`, a missing file (or one shorter than a header)
// is made first, by memo_create, which never replaces a file another
// creator made meanwhile: that one is then opened as it is.  False after
// a message.
static bool command_line_open(const std::string& path, bool create, int use, int wait_seconds) {
  if (path.size() >= static_cast<size_t>(memo_path_size)) {
    command_line_fail(path, command_line_message(message_cannot_open) + " (the name is longer than " +
                                std::to_string(memo_path_size - 1) + " bytes)");
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    const int tag = memo_check_tag(path.c_str());
    const bool short_file = create && tag != -1 && command_line_short_file(path);
    if (tag == 1 && !short_file) break;
    if (tag == 0 && !short_file) {
      command_line_fail(path, command_line_message(message_not_memo_file));
      return false;
    }
    if (tag == -1) {
      if (file_io.kind(path.c_str()) != file_kind_missing) {
        command_line_fail(path, command_line_message(message_cannot_open));
        return false;
      }
      if (!create) {
        command_line_fail(path, command_line_message(message_file_not_found));
        return false;
      }
    }
    if (attempt > command_line_create_attempts) {
      command_line_fail(path, command_line_message(message_cannot_open));
      return false;
    }
    // Made, or another file has the name now: it is looked at again.
    const memo_result created = memo_create(path.c_str(), memo_create_take_short);
    if (!memo_ok(created)) {
      command_line_fail_result(path, created, message_cannot_open);
      return false;
    }
  }
  long holder = -1;
  if (use == memo_use_writer && wait_seconds == 0 && memo_file_in_use(path.c_str(), &holder)) {
    command_line_fail(path, command_line_in_use(holder));
    return false;
  }
  // A file whose directory could not be loaded whole is open, but no
  // command works on part of it.
  const memo_result opened = memo_open_for(path.c_str(), use, wait_seconds);
  if (!memo_ok(opened) && use == memo_use_writer && memo_file_in_use(path.c_str(), &holder)) {
    command_line_fail(path, command_line_in_use(holder));
    return false;
  }
  if (!memo_ok(opened) || opened.count > 0) {
    command_line_fail_result(path, opened, message_cannot_open);
    return false;
  }
  std::memcpy(memo.path, path.c_str(), path.size() + 1);
  return true;
}

// The directory entry of the record `name` (16 padded bytes and a zero):
// true with *entry, or false after a message.
static bool command_line_find(const std::string& shown, const uint8_t* name, memo_entry* entry) {
  const memo_result found = memo_find_record(name);
  if (!memo_ok(found)) {
    command_line_fail_result(memo.path, found, message_disk_error);
    return false;
  }
  if (found.value == 0) {
    command_line_fail(shown, command_line_message(message_record_not_found));
    return false;
  }
  const memo_result read = memo_read_entry(found.value, entry);
  if (!memo_ok(read)) {
    command_line_fail_result(memo.path, read, message_disk_error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// ls

struct command_line_counts {
  int64_t lines;
  int64_t bytes;
};

static int command_line_count_line(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)line;
  (void)first_in_block;
  command_line_counts* counts = static_cast<command_line_counts*>(context);
  ++counts->lines;
  counts->bytes += length;
  return memo_read_go_on;
}

static int command_line_ls(const command_line_arguments& arguments) {
  const int encoding = command_line_encoding(arguments);
  const bool tsv = (arguments.given & option_tsv) != 0;
  int status = command_line_done;
  std::string out;
  const int32_t count = memo_record_count();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_line_fail(memo.path, command_line_message(message_no_list_memory));
      return command_line_failed;
    }
    command_line_counts counts = {0, 0};
    const memo_result read =
        memo_read_lines(memo_get_i32(image + memo_image_first_block), command_line_count_line, &counts);
    if (!memo_ok(read)) {
      command_line_fail_result(memo.path, read, message_disk_error);
      status = command_line_failed;
    }
    std::string name;
    std::string remark;
    if (!command_line_shown(image + memo_image_name, memo_name_size, encoding, &name) ||
        !command_line_shown(image + memo_image_remark, memo_remark_size, encoding, &remark)) {
      command_line_fail(memo.path, "a record's name or remark has no UTF-8 form (--raw shows its bytes)");
      status = command_line_failed;
      continue;
    }
    char numbers[64];
    if (tsv) {
      std::snprintf(numbers, sizeof numbers, "\t%" PRId64 "\t%" PRId64, counts.lines, counts.bytes);
      out += name + "\t" + remark + numbers + "\n";
    } else {
      // The name in its 16 columns (one byte, one column, in either
      // encoding), then the figures, then the remark.
      const size_t columns = static_cast<size_t>(memo_name_size);
      std::string padded;
      command_line_shown(image + memo_image_name, memo_name_size, encoding, &padded);
      int shown_bytes = memo_name_size;
      while (shown_bytes > 0 && image[memo_image_name + shown_bytes - 1] == ' ') --shown_bytes;
      padded.append(columns - static_cast<size_t>(shown_bytes), ' ');
      std::snprintf(numbers, sizeof numbers, " %7" PRId64 " %9" PRId64, counts.lines, counts.bytes);
      out += padded + numbers + (remark.empty() ? "" : "  " + remark) + "\n";
    }
  }
  command_line_write(1, out);
  return status;
}

// ---------------------------------------------------------------------------
// cat

struct command_line_cat_context {
  int encoding;
  std::string out;
  bool refused;
};

static int command_line_cat_line(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)first_in_block;
  command_line_cat_context* c = static_cast<command_line_cat_context*>(context);
  if (!terminal_text_to_utf8(c->encoding, reinterpret_cast<const char*>(line), static_cast<size_t>(length), &c->out)) {
    c->refused = true;
    return memo_read_stop;
  }
  c->out += '\n';
  // Written as it grows, so that a long record is not held whole.
  if (c->out.size() >= 65536) {
    command_line_write(1, c->out);
    c->out.clear();
  }
  return memo_read_go_on;
}

static int command_line_cat(const command_line_arguments& arguments) {
  if (arguments.positional.size() < 2) return command_line_usage_error("cat needs a memo file and a record name");
  const int encoding = command_line_encoding(arguments);
  int status = command_line_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    const std::string& shown = arguments.positional[k];
    uint8_t name[memo_name_size + 1];
    memo_entry entry;
    if (!command_line_field(shown, encoding, memo_name_size, "record name", name) ||
        !command_line_find(shown, name, &entry)) {
      status = command_line_failed;
      continue;
    }
    command_line_cat_context context = {encoding, std::string(), false};
    const memo_result read = memo_read_lines(entry.first_block, command_line_cat_line, &context);
    command_line_write(1, context.out);
    if (context.refused) {
      command_line_fail(shown, "a line has no UTF-8 form (--raw gives its bytes)");
      status = command_line_failed;
    } else if (!memo_ok(read)) {
      command_line_fail_result(memo.path, read, message_disk_error);
      status = command_line_failed;
    }
  }
  return status;
}

// ---------------------------------------------------------------------------
// extract

static bool command_line_extract_convert(const uint8_t* line, int length, std::string* out, void* context) {
  const int encoding = *static_cast<const int*>(context);
  return terminal_text_to_utf8(encoding, reinterpret_cast<const char*>(line), static_cast<size_t>(length), out);
}

// Write one record to a text file named after it in `directory`.
// Files written by extract and waiting to take their names, and how many
// go into place in one group (each waits under a name of its own that a
// signal removes: platform/leftover_files.h holds so many).
static std::vector<file_replacement> command_line_extracted;
static const size_t command_line_extract_group = 64;

static bool command_line_extract_commit() {
  if (command_line_extracted.empty()) return true;
  const std::string first = command_line_extracted.front().target;
  if (file_replace_commit(&command_line_extracted) != 0) {
    command_line_fail(first, std::string("cannot be put in place: ") + std::strerror(errno));
    return false;
  }
  return true;
}

static bool command_line_extract_one(const uint8_t* stored_name, int32_t first_block,
                                     const command_line_arguments& arguments) {
  const int encoding = command_line_encoding(arguments);
  std::string name;
  if (!command_line_shown(stored_name, memo_name_size, encoding, &name)) {
    command_line_fail(memo.path, "a record's name has no UTF-8 form (--raw uses its bytes)");
    return false;
  }
  // The name becomes one file name in the directory asked for, never a
  // path that leads elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    command_line_fail(name, "the record name cannot be a file name");
    return false;
  }
  const std::string path = arguments.directory.empty() ? name : arguments.directory + "/" + name;
  if (memo_file_is_protected(path.c_str())) {
    command_line_fail(path, "is the memo file itself, or one another qj7memo holds");
    return false;
  }
  // A new file beside the target, put in its place once the command's
  // files are written: the old one stays whole until then, and a link or
  // any other non-directory at the name is replaced, never followed.
  file_replacement file;
  const file_replace_refusal refusal = file_replace_begin(&file, path, (arguments.given & option_keep_old) != 0);
  if (refusal == file_replace_directory) {
    command_line_fail(path, "is a directory");
    return false;
  }
  if (refusal == file_replace_exists) {
    command_line_fail(path, "exists (without -k it is replaced)");
    return false;
  }
  if (refusal != file_replace_ok) {
    command_line_fail(path, std::string("cannot be written: ") + std::strerror(errno));
    return false;
  }
  const int fd = file.fd;
  const bool lf = (arguments.given & option_lf) != 0;
  const record_export_style style = {
      (arguments.given & option_preserve) != 0 ? export_preserve_remark : export_delete_remark,
      lf ? "\n" : "\r\n",
      encoding == terminal_text_raw ? nullptr : command_line_extract_convert,
      const_cast<int*>(&encoding),
      command_line_hear,
  };
  command_line_heard = -1;
  errno = 0;
  const int written = record_export_write_lines(fd, first_block, &style);
  int reason = errno;
  // The DOS end byte, as the menu's export writes it; a LF file has none.
  static const uint8_t dos_end_of_file = 0x1A;
  bool failed = written != 0;
  if (!failed && !lf && file_io.write(fd, &dos_end_of_file, 1) != 1) {
    failed = true;
    reason = errno;
  }
  if (failed) {
    file_replace_abandon(&file);
  } else if (file_replace_finish(&file) != 0) {
    failed = true;
    reason = errno;
  }
  if (written == -2) {
    command_line_fail(path, "a line has no UTF-8 form (--raw writes its bytes)");
  } else if (failed) {
    command_line_fail(path, reason != 0 ? std::string("cannot be written: ") + std::strerror(reason)
                                        : command_line_message(command_line_heard != -1 ? command_line_heard : message_disk_error));
  }
  if (failed) return false;
  command_line_extracted.push_back(file);
  // A group of files goes into place together; a long extract in groups.
  if (command_line_extracted.size() >= command_line_extract_group) return command_line_extract_commit();
  return true;
}

static int command_line_extract(const command_line_arguments& arguments) {
  if (!arguments.directory.empty() && file_io.kind(arguments.directory.c_str()) != file_kind_directory) {
    command_line_fail(arguments.directory, "not a directory");
    return command_line_failed;
  }
  const int encoding = command_line_encoding(arguments);
  int status = command_line_done;
  if (arguments.positional.size() > 1) {
    for (size_t k = 1; k < arguments.positional.size(); ++k) {
      const std::string& shown = arguments.positional[k];
      uint8_t name[memo_name_size + 1];
      memo_entry entry;
      if (!command_line_field(shown, encoding, memo_name_size, "record name", name) ||
          !command_line_find(shown, name, &entry) || !command_line_extract_one(entry.name, entry.first_block, arguments)) {
        status = command_line_failed;
      }
    }
    if (!command_line_extract_commit()) status = command_line_failed;
    return status;
  }
  const int32_t count = memo_record_count();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_line_fail(memo.path, command_line_message(message_no_list_memory));
      command_line_extract_commit();
      return command_line_failed;
    }
    if (!command_line_extract_one(image + memo_image_name, memo_get_i32(image + memo_image_first_block), arguments)) {
      status = command_line_failed;
    }
  }
  if (!command_line_extract_commit()) status = command_line_failed;
  return status;
}

// ---------------------------------------------------------------------------
// add

// More than a memo file can address (its positions are signed 32-bit)
// never fits: a longer text is refused (a file by its size, before any of
// it is read).
static const uint64_t command_line_text_limit = uint64_t{1} << 31;

// Bytes of a text read at a time: what `add` holds of a text, whatever its
// size, is about this much read and this much converted.
static const long command_line_text_piece = 64 * 1024;

// Bytes looked back from the end of what was read for a place to cut it.
static const size_t command_line_text_cut_room = 16;

// What refuses a text, lowest first.  A text is told by the highest it
// has (the first of that kind): a text that cannot be read whole, then one
// that is not UTF-8 or has a character with no code, then a line too
// long, as when the text was read and converted whole before its lines
// were looked at.
enum command_line_text_problem : int {
  text_fine = 0,
  text_line_too_long = 1,
  text_no_code = 2,
  text_unreadable = 3,
  text_too_large = 4,
};

// A text file, or standard input, read in pieces and converted to the
// memo file's encoding as it comes.
struct command_line_text {
  std::string path;           // as given ("-": standard input), for messages
  int fd = -1;                // 0 for standard input
  int encoding = 0;
  uint64_t read = 0;          // bytes read so far
  int64_t lines_before = 0;   // line ends in the bytes converted so far
  std::string raw;            // read, not converted yet; starts with a whole character
  std::string stored;         // converted, not given to the splitter yet (under a DOS piece but for one read's worth)
  bool at_end = false;        // nothing more to read, or the reading stopped
  int problem = text_fine;
  int64_t problem_line = 0;   // the line (1-based) of text_no_code
};

// A text that is closed when it goes out of scope.
struct command_line_text_guard {
  command_line_text text;
  command_line_text_guard() = default;
  ~command_line_text_guard() {
    if (text.fd > 0) file_io.close(text.fd);
  }
  command_line_text_guard(const command_line_text_guard&) = delete;
  command_line_text_guard& operator=(const command_line_text_guard&) = delete;
};

// Open the text file `path` (standard input for "-").  False after a
// message, with the menu's refusals: not a regular file ("File Not
// Found"), a memo file ("File Type Error !"); and a file too large for a
// memo file.
static bool command_line_text_open(const std::string& path, int encoding, command_line_text* text) {
  text->path = path;
  text->encoding = encoding;
  text->raw.reserve(static_cast<size_t>(command_line_text_piece) + command_line_text_cut_room);
  text->stored.reserve(static_cast<size_t>(command_line_text_piece) + command_line_text_cut_room + memo_block_size);
  if (path == "-") {
    text->fd = 0;
    return true;
  }
  if (file_io.kind(path.c_str()) != file_kind_regular) {
    command_line_fail(path, command_line_message(message_file_not_found));
    return false;
  }
  if (is_listable_file(path.c_str(), file_listing_not_memo) != 0) {
    command_line_fail(path, command_line_message(message_file_type_error));
    return false;
  }
  text->fd = file_io.open(path.c_str(), file_read_only);
  if (text->fd < 0) {
    command_line_fail(path, command_line_message(message_cannot_open));
    return false;
  }
  const int64_t size = file_io.length(text->fd);
  if (size > static_cast<int64_t>(command_line_text_limit)) {
    command_line_fail(path, "too large for a memo file");
    return false;
  }
  return true;
}

// Tell what refused the text.
static void command_line_text_tell(const command_line_text& text) {
  switch (text.problem) {
    case text_too_large: command_line_fail(text.path, "too large for a memo file"); break;
    case text_unreadable: command_line_fail(text.path, command_line_message(message_disk_error)); break;
    case text_no_code:
      command_line_fail(text.path, "line " + std::to_string(text.problem_line) +
                                       ": not UTF-8, or a character with no code in " +
                                       terminal_text_encoding_name(text.encoding));
      break;
    default:
      command_line_fail(text.path, "a line is longer than 2037 bytes, or " + command_line_message(message_no_list_memory));
      break;
  }
}

// The text has `problem` (at `line`): kept when it outranks what was found
// before.  The first problem ends the record's content: nothing of the
// text is stored.
static void command_line_text_refuse(command_line_text* text, dos_line_splitter* splitter, int problem, int64_t line) {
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
static int64_t command_line_line_ends(const char* bytes, size_t count) {
  return static_cast<int64_t>(std::count(bytes, bytes + count, '\n'));
}

// Where the bytes read so far may be cut for converting without splitting
// a character: before a byte below 0x80 or the first byte of a character,
// looked for back from the end, but never between U+00CA or U+00EA and a
// combining mark after it (Big5 gives some such pairs one code).  Every
// cut converts as the whole text would.  In bytes that are no UTF-8 at all
// (no such place near the end) everything goes: it is refused anyway.
static size_t command_line_text_cut(const std::string& raw) {
  const size_t n = raw.size();
  for (size_t back = 1; back <= command_line_text_cut_room && back <= n; ++back) {
    const size_t at = n - back;
    const uint8_t b = static_cast<uint8_t>(raw[at]);
    if (b >= 0x80 && b < 0xC0) continue;   // inside a character
    const bool mark = b == 0xCC || b == 0xCD;
    const bool after_pair_base = at >= 2 && static_cast<uint8_t>(raw[at - 2]) == 0xC3 &&
                                 (static_cast<uint8_t>(raw[at - 1]) == 0x8A || static_cast<uint8_t>(raw[at - 1]) == 0xAA);
    if (!mark || !after_pair_base) return at;
  }
  return n <= command_line_text_cut_room ? 0 : n;
}

// Give the converted bytes to `splitter` in the pieces the menu reads a DOS
// file in (2048 bytes; at the end, what is left, and the end of the text).
static void command_line_text_feed(command_line_text* text, dos_line_splitter* splitter, bool last) {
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
    command_line_text_refuse(text, splitter, text_line_too_long, 0);
    return;
  }
  text->stored.erase(0, fed);
}

// Convert the first `count` bytes read, the converted bytes to the end of
// text->stored.  Once the text is known not to convert, nothing more is.
static void command_line_text_convert(command_line_text* text, dos_line_splitter* splitter, size_t count) {
  if (text->problem < text_no_code) {
    const size_t before = text->stored.size();
    size_t bad = 0;
    if (!terminal_text_from_utf8(text->encoding, text->raw.data(), count, &text->stored, &bad)) {
      text->stored.resize(before);
      command_line_text_refuse(text, splitter, text_no_code,
                               text->lines_before + command_line_line_ends(text->raw.data(), bad) + 1);
    } else {
      text->lines_before += command_line_line_ends(text->raw.data(), count);
    }
  }
  text->raw.erase(0, count);
}

// One piece of the text: read, converted and given to `splitter` (null:
// only looked at).  False once the text has ended.
static bool command_line_text_step(command_line_text* text, dos_line_splitter* splitter) {
  if (text->at_end) return false;
  const size_t kept = text->raw.size();
  text->raw.resize(kept + static_cast<size_t>(command_line_text_piece));
  const long got = file_io.read(text->fd, text->raw.data() + kept, command_line_text_piece);
  text->raw.resize(kept + static_cast<size_t>(got > 0 ? got : 0));
  if (got < 0) {
    text->at_end = true;
    command_line_text_refuse(text, splitter, text_unreadable, 0);
    return false;
  }
  text->read += static_cast<uint64_t>(got);
  if (text->read > command_line_text_limit) {
    text->at_end = true;
    command_line_text_refuse(text, splitter, text_too_large, 0);
    return false;
  }
  if (got == 0) {
    text->at_end = true;
    command_line_text_convert(text, splitter, text->raw.size());
    command_line_text_feed(text, splitter, true);
    return false;
  }
  command_line_text_convert(text, splitter, command_line_text_cut(text->raw));
  command_line_text_feed(text, splitter, false);
  return true;
}

// The rest of the text, given to `splitter` (null: only looked at, for
// what refuses it before a line too long).
static void command_line_text_run(command_line_text* text, dos_line_splitter* splitter) {
  while (command_line_text_step(text, splitter)) {
  }
}

// The splitter's own reports are not told: what stopped it is told once
// the text has ended.
static void command_line_text_unheard(int message) { (void)message; }

// The lines of the text, as they are read, into the record's content.
static void command_line_feed_text(memo_content_writer* writer, void* context) {
  command_line_text* text = static_cast<command_line_text*>(context);
  dos_line_splitter splitter;
  dos_line_splitter_start_writer(&splitter, writer, command_line_text_unheard);
  command_line_text_run(text, &splitter);
}

// Refuse the record for `why` (told by `tell`), unless the text itself is
// refused, which is told first: the text is read to its end for it.
template <typename refusal>
static bool command_line_add_refused(command_line_text* text, refusal tell) {
  command_line_text_run(text, nullptr);
  if (text->problem != text_fine) {
    command_line_text_tell(*text);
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
static bool command_line_add_one(const std::string& path, const command_line_arguments& arguments) {
  const int encoding = command_line_encoding(arguments);
  std::string name_text = arguments.name;
  if ((arguments.given & option_name) == 0) {
    if (path == "-") {
      command_line_fail(path, "standard input needs --name");
      return false;
    }
    name_text = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  }
  uint8_t name[memo_name_size + 1];
  uint8_t remark[memo_remark_size + 1];
  if (!command_line_field(name_text, encoding, memo_name_size, "record name", name) ||
      !command_line_field(arguments.remark, encoding, memo_remark_size, "remark", remark)) {
    return false;
  }
  command_line_text_guard source;
  command_line_text* text = &source.text;
  if (!command_line_text_open(path, encoding, text)) return false;

  const memo_result found = memo_find_record(name);
  if (!memo_ok(found)) {
    return command_line_add_refused(text, [&] { command_line_fail_result(memo.path, found, message_disk_error); });
  }
  const int32_t existing = found.value;
  if (existing > 0 && (arguments.given & option_replace) == 0) {
    return command_line_add_refused(text, [&] { command_line_fail(name_text, "Record existing (--replace replaces it)"); });
  }
  // Anything told on the way (a content cut short, a directory that
  // could not follow) fails the text, saved or not.
  command_line_heard = -1;
  const memo_result saved =
      memo_save_record_fed(name, remark, existing, command_line_feed_text, text, memo_save_no_flush);
  // A save that stopped before its lines still reads the text: what refuses
  // the text is told before what stopped the save.
  if (!text->at_end) {
    dos_line_splitter check;
    dos_line_splitter_start_check(&check, command_line_text_unheard);
    command_line_text_run(text, &check);
  }
  if (text->problem != text_fine) {
    command_line_text_tell(*text);
    return false;
  }
  if (!memo_ok(saved) || saved.count > 0) {
    command_line_fail_result(memo.path, saved, message_disk_error);
    return false;
  }
  if (command_line_heard != -1) {
    command_line_fail_heard(memo.path, message_disk_error);
    return false;
  }
  return true;
}

static int command_line_add(const command_line_arguments& arguments) {
  if (arguments.positional.size() < 2) return command_line_usage_error("add needs a memo file and a text file");
  if ((arguments.given & (option_name | option_remark)) != 0 && arguments.positional.size() > 2) {
    return command_line_usage_error("--name and --remark go with one text file");
  }
  int status = command_line_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    if (!command_line_add_one(arguments.positional[k], arguments)) status = command_line_failed;
  }
  // As the menu's import form does when it is left; this also flushes the
  // file once for all the texts added.
  const memo_result written = memo_write_header(memo.fd, memo.header);
  if (!memo_ok(written)) {
    command_line_fail_result(memo.path, written, message_disk_error);
    status = command_line_failed;
  }
  return status;
}

// ---------------------------------------------------------------------------
// rm, condense, info

static int command_line_rm(const command_line_arguments& arguments) {
  if (arguments.positional.size() < 2) return command_line_usage_error("rm needs a memo file and a record name");
  const int encoding = command_line_encoding(arguments);
  int status = command_line_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    const std::string& shown = arguments.positional[k];
    uint8_t name[memo_name_size + 1];
    if (!command_line_field(shown, encoding, memo_name_size, "record name", name)) {
      status = command_line_failed;
      continue;
    }
    const memo_result deleted = record_delete_named(name);
    if (!memo_ok(deleted) || deleted.count > 0) {
      command_line_fail_result(memo.path, deleted, message_disk_error);
      status = command_line_failed;
    } else if (deleted.value == 0) {
      command_line_fail(shown, command_line_message(message_record_not_found));
      status = command_line_failed;
    }
  }
  return status;
}

static int command_line_condense(const command_line_arguments& arguments) {
  (void)arguments;
  // A file that never held a record is as small as it can be.
  if (memo_record_count() < 0) return command_line_done;
  // The file it would replace is refused with the reason (a link that
  // leads nowhere, a file of several names), which the screen cannot tell.
  condense_place place;
  if (condense_find_place(memo.path, memo.fd, &place) != 0) {
    char reason[condense_place_size + 64];
    condense_place_reason(&place, reason, sizeof reason);
    command_line_fail(arguments.positional[0], reason);
    return command_line_failed;
  }
  const condense_hooks hooks = {nullptr, nullptr, nullptr, nullptr};
  const memo_result condensed = condense_memo_file_with(&hooks);
  if (!memo_ok(condensed) || condensed.count > 0) {
    command_line_fail_result(arguments.positional[0], condensed, message_disk_error);
    return command_line_failed;
  }
  return command_line_done;
}

static std::string command_line_trimmed(const char* text) {
  std::string s = text;
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

static int command_line_info(const command_line_arguments& arguments) {
  const int encoding = command_line_encoding(arguments);
  memo_information_facts facts;
  memo_information_gather(&facts);
  char number[64];
  std::string out;
  auto line = [&out](int label, const std::string& value) { out += command_line_message(label) + " " + value + "\n"; };
  line(message_info_file_name, facts.path);
  line(message_info_date, facts.date);
  std::snprintf(number, sizeof number, "%" PRId32, facts.records);
  line(message_info_amount, number);
  line(message_info_sort, command_line_message(facts.sort_descending == 0 ? message_ascending : message_descending));
  std::snprintf(number, sizeof number, "%" PRId32 " Bytes", facts.file_length);
  line(message_info_disk_space, number);
  line(message_info_efficiency, command_line_trimmed(facts.efficiency));
  line(message_info_path, facts.current_path);
  std::snprintf(number, sizeof number, "%" PRId64 " Bytes", facts.free_bytes);
  line(message_info_free_space, number);
  int status = command_line_done;
  for (int32_t i = 0; i < facts.records; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_line_fail(memo.path, command_line_message(message_no_list_memory));
      status = command_line_failed;
      break;
    }
    std::string name;
    std::string remark;
    if (!command_line_shown(image + memo_image_name, memo_name_size, encoding, &name) ||
        !command_line_shown(image + memo_image_remark, memo_remark_size, encoding, &remark)) {
      command_line_fail(memo.path, "a record's name or remark has no UTF-8 form (--raw shows its bytes)");
      status = command_line_failed;
      continue;
    }
    char share[32];
    memo_information_share(image, share, sizeof share);
    line(message_info_record_name, name);
    line(message_info_remark, remark);
    line(message_info_record_space, command_line_trimmed(share));
  }
  command_line_write(1, out);
  return status;
}

// ---------------------------------------------------------------------------
// check

// Problems printed one a line; past these, only their count.
static const int command_line_problems_shown = 20;

// "1 block", "2 blocks": a count and its noun.
static std::string command_line_counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The leftovers of a sound file's report (see memo/memo_check.h), as two
// lines: what they are, and the bytes they take.
static std::string command_line_leftovers(const std::string& path, const memo_check_report& report) {
  std::string parts;
  const auto part = [&parts](const std::string& text) { parts += (parts.empty() ? "" : ", ") + text; };
  if (report.unreached_blocks > 0) part(command_line_counted(report.unreached_blocks, "block", "blocks") + " on no chain");
  if (report.bytes_past_file_length > 0) {
    part(command_line_counted(report.bytes_past_file_length, "byte", "bytes") + " past file_length");
  }
  if (report.missing_blocks > 0) {
    part(command_line_counted(report.missing_blocks, "block", "blocks") + " missing below file_length");
  }
  if (report.stale_free_entries > 0) {
    part(command_line_counted(report.stale_free_entries, "free entry", "free entries") + " not all zero");
  }
  return path + ": leftovers of an interrupted change: " + parts + "\n" + path + ": " +
         command_line_counted(report.reclaimable_bytes, "byte", "bytes") + " of leftovers, which condense reclaims\n";
}

static int command_line_check(const command_line_arguments& arguments) {
  if (arguments.positional.size() != 1) return command_line_usage_error("check needs one memo file");
  const std::string& path = arguments.positional[0];
  const int kind = file_io.kind(path.c_str());
  if (kind != file_kind_regular) {
    command_line_fail(path, command_line_message(kind == file_kind_missing ? message_file_not_found : message_cannot_open));
    return command_line_usage;
  }
  // Read only, under a reader's shared lock of the contents (memo_open_for),
  // so that no change is made while the file is walked.
  const int fd = file_io.open(path.c_str(), file_read_only);
  if (fd < 0) {
    command_line_fail(path, command_line_message(message_cannot_open));
    return command_line_usage;
  }
  if (file_io.lock_contents(fd, file_lock_shared) != 0) {
    file_io.close(fd);
    command_line_fail(path, command_line_message(message_cannot_open));
    return command_line_usage;
  }
  // What a stopped change leaves (bytes and blocks nothing reaches, free
  // entries not cleared) is no damage: it is told as space to reclaim.
  memo_check_report report;
  const char* first = memo_check_file(path.c_str(), memo_check_interrupted, &report);
  file_io.close(fd);
  std::string out;
  if (first == nullptr) {
    // The blocks the file holds whole below file_length.
    const int64_t held = report.file_size < report.file_length ? report.file_size : report.file_length;
    out = path + ": sound: " + std::to_string(report.records.size()) + " records, " +
          std::to_string(memo_blocks_below(held)) + " blocks, " + std::to_string(report.free_blocks.size()) + " free\n";
    if (memo_check_has_leftovers(report)) out += command_line_leftovers(path, report);
    command_line_write(1, out);
    return command_line_done;
  }
  if (report.problems.size() == 1 && report.problems[0].invariant == 1 && report.problems[0].position == -1) {
    command_line_fail(path, command_line_message(message_cannot_open));
    return command_line_usage;
  }
  int shown = 0;
  for (const memo_check_problem& p : report.problems) {
    if (shown == command_line_problems_shown) break;
    out += path + ": I" + std::to_string(p.invariant) + (p.position >= 0 ? " at " + std::to_string(p.position) : "") +
           ": " + p.text + "\n";
    ++shown;
  }
  if (report.problems_found > shown) {
    out += path + ": " + std::to_string(report.problems_found - shown) + " more problems\n";
  }
  out += path + ": damaged: " + std::to_string(report.problems_found) +
         (report.problems_found == 1 ? " problem\n" : " problems\n");
  command_line_write(1, out);
  return command_line_failed;
}

// ---------------------------------------------------------------------------
// Dispatch.

using command_line_command = int (*)(const command_line_arguments& arguments);

struct command_line_entry {
  const char* name;
  command_line_command run;
  unsigned options;
  bool writes;   // opens a missing file with --create
};

static const command_line_entry command_line_commands[] = {
    {"ls", command_line_ls, option_tsv | option_raw, false},
    {"cat", command_line_cat, option_raw, false},
    {"extract", command_line_extract, option_raw | option_lf | option_directory | option_preserve | option_keep_old, false},
    {"add", command_line_add, option_raw | option_name | option_remark | option_replace | option_create | option_wait,
     true},
    {"rm", command_line_rm, option_raw | option_wait, false},
    {"condense", command_line_condense, option_wait, false},
    {"info", command_line_info, option_raw, false},
    {"check", command_line_check, 0, false},
};

static int command_line_command_run(const command_line_entry& command, int argc, char** argv) {
  command_line_arguments arguments;
  const int parsed = command_line_parse(argc, argv, 2, command.options, &arguments);
  if (parsed != 0) return parsed;
  if (arguments.positional.empty()) return command_line_usage_error(std::string(command.name) + " needs a memo file");
  if (command.run == command_line_check) return command_line_check(arguments);
  if (arguments.positional.size() > 1 && (command.run == command_line_ls || command.run == command_line_condense ||
                                          command.run == command_line_info)) {
    return command_line_usage_error(std::string(command.name) + " takes one memo file");
  }
  if (list_store_setup(list_store_page_size, list_store_buffer_count) == -1) {
    command_line_fail("", command_line_message(message_no_list_memory));
    return command_line_failed;
  }
  memo_report_connect(command_line_hear);
  // A file of this run's own that a signal finds (a memo file being
  // created, condense's new file, the list store's) goes with the run.
  leftover_files_catch_signals();
  int status = command_line_failed;
  // ls, cat, extract and info only read the file.
  const bool reads = command.run == command_line_ls || command.run == command_line_cat ||
                     command.run == command_line_extract || command.run == command_line_info;
  if (command_line_open(arguments.positional[0], (arguments.given & option_create) != 0,
                        reads ? memo_use_reader : memo_use_writer, arguments.wait_seconds)) {
    status = command.run(arguments);
  }
  memo_close();
  memo_report_connect(nullptr);
  list_store_shutdown();
  leftover_files_release_signals();
  return status;
}

static int command_line_run_words(int argc, char** argv, const char** memo_file);

int command_line_run(int argc, char** argv, const char** memo_file) {
  command_line_output = command_line_output_state{false, 0};
  // A reader that goes away makes writes fail with EPIPE instead of
  // ending the program in the middle of a command.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  const int status = command_line_run_words(argc, argv, memo_file);
  ::sigaction(SIGPIPE, &before, nullptr);
  if (status == command_line_full_screen) return status;
  return command_line_finish_output(status);
}

static int command_line_run_words(int argc, char** argv, const char** memo_file) {
  assert(argc >= 1 && argv != nullptr && memo_file != nullptr);
  *memo_file = nullptr;
  command_line_heard = -1;
  if (argc < 2) return command_line_full_screen;
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    command_line_write(1, command_line_help);
    return command_line_done;
  }
  if (first == "--version") {
    command_line_write(1, command_line_version);
    return command_line_done;
  }
  for (const command_line_entry& command : command_line_commands) {
    if (first == command.name) {
      // The same rule for texts as the full-screen program.
      detect_display_environment();
      return command_line_command_run(command, argc, argv);
    }
  }
  if (first == "--") {
    if (argc == 3) {
      *memo_file = argv[2];
      return command_line_full_screen;
    }
    if (argc == 2) return command_line_full_screen;
    return command_line_usage_error("the full-screen program takes one memo file");
  }
  if (!first.empty() && first[0] == '-') return command_line_usage_error("unknown option '" + first + "'");
  if (argc > 2) return command_line_usage_error("unknown command '" + first + "'");
  *memo_file = argv[1];
  return command_line_full_screen;
}
