#include "app/command_core.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "env/message_catalogue.h"
#include "env/terminal_text.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"

constinit int command_core_heard = -1;

void command_core_hear(int message) {
  if (command_core_heard == -1) command_core_heard = message;
}

// ---------------------------------------------------------------------------
// Output.

// What became of standard output: a reader that went away (a closed pipe,
// as `| head` leaves) ends the output quietly; any other failure (a full
// disk, an I/O error) is told once the command is done, and fails it.
struct command_core_output_state {
  bool reader_gone;
  int error;   // errno of the first failed write of standard output, or 0
};

constinit command_core_output_state command_core_output = {false, 0};

void command_core_start() {
  command_core_output = command_core_output_state{false, 0};
  command_core_heard = -1;
}

void command_core_write(int fd, const std::string& text) {
  if (fd == 1 && (command_core_output.reader_gone || command_core_output.error != 0)) return;
  size_t done = 0;
  while (done < text.size()) {
    errno = 0;
    const long put = file_io.write(fd, text.data() + done, static_cast<long>(text.size() - done));
    if (put <= 0) {
      if (fd == 1) {
        if (errno == EPIPE) command_core_output.reader_gone = true;
        else command_core_output.error = errno != 0 ? errno : EIO;
      }
      return;
    }
    done += static_cast<size_t>(put);
  }
}

// After a command: a failure to write standard output (or to close it)
// told with the system's reason; the status then fails.
int command_core_finish_output(int status) {
  // A close reports what a write could not (a file system that writes on
  // close): a second descriptor of the output is closed, so the output
  // itself stays open for whoever called the command line.
  if (!command_core_output.reader_gone && command_core_output.error == 0) {
    const int copy = ::dup(1);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) command_core_output.error = errno;
  }
  if (command_core_output.error == 0) return status;
  command_core_write(2, std::string("qj7memo: write error: ") + std::strerror(command_core_output.error) + "\n");
  return command_core_failed;
}

// A catalogue text as UTF-8, trimmed of the blanks around it.
std::string command_core_message(int message) {
  const message_text text = fetch_message(message);
  std::string out;
  terminal_text_to_utf8(terminal_text_encoding_in_force(), text.text, std::strlen(text.text), &out);
  const size_t first = out.find_first_not_of(' ');
  const size_t last = out.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

static bool command_core_is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

std::string command_core_escaped(const std::string& text, bool controls, bool fields) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (fields && b == '\\') {
      out += "\\\\";
    } else if ((fields || controls) && b == '\t') {
      out += "\\t";
    } else if (controls && command_core_is_control(b)) {
      if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(b));
        out += hex;
      }
    } else {
      out += c;
    }
  }
  return out;
}

bool command_core_control_free(const std::string& text, const char* what) {
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!command_core_is_control(b)) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(b));
    command_core_fail(text, std::string("the ") + what + " holds a control character (" + hex + ")");
    return false;
  }
  return true;
}

// "qj7memo: SUBJECT: TEXT" on standard error, the subject escaped: a name
// or a path with control characters cannot act on the terminal.
void command_core_fail(const std::string& subject, const std::string& text) {
  std::string line = "qj7memo: ";
  if (!subject.empty()) line += command_core_escaped(subject, true, false) + ": ";
  command_core_write(2, line + text + "\n");
}

// The first message of `result`, or `fallback` when it has none.
// The text of `result`: a system's reason with the catalogue's message,
// or for a failed transfer the reason alone, after `transfer` ("cannot
// read", "cannot write").
static std::string command_core_result_text(const memo_result& result, int fallback, const char* transfer) {
  const int message = memo_result_message(result) != 0 ? memo_result_message(result) : fallback;
  if (result.error == 0) return command_core_message(message);
  // A lock another holder has (one that let go again before its pid could
  // be asked for): said as a holder that is still there is.
  if (result.error == EWOULDBLOCK) return "in use by another qj7memo";
  if (message == message_disk_error) return std::string(transfer) + ": " + std::strerror(result.error);
  return command_core_message(message) + " (" + std::strerror(result.error) + ")";
}

void command_core_fail_result(const std::string& subject, const memo_result& result, int fallback) {
  if (result.error == EFBIG) {
    command_core_fail(subject, "the memo file is full (a memo file holds at most 2 GB)");
    return;
  }
  command_core_fail(subject, command_core_result_text(result, fallback, "cannot read"));
}

void command_core_fail_write(const std::string& subject, const memo_result& result) {
  if (result.error == EFBIG) {
    command_core_fail(subject, "the memo file is full (a memo file holds at most 2 GB)");
    return;
  }
  command_core_fail(subject, command_core_result_text(result, message_disk_error, "cannot write"));
}

// The first message the callbacks handed over, or `fallback`.
void command_core_fail_heard(const std::string& subject, int fallback) {
  command_core_fail(subject, command_core_message(command_core_heard != -1 ? command_core_heard : fallback));
}

int command_core_usage_error(const std::string& text) {
  command_core_write(2, "qj7memo: " + text + " (qj7memo --help tells the usage)\n");
  return command_core_usage;
}

// ---------------------------------------------------------------------------
// Texts between the command line and the file.

int command_core_encoding(const command_core_arguments& arguments) {
  return (arguments.given & option_raw) != 0 ? terminal_text_raw : terminal_text_encoding_in_force();
}

// `text` (UTF-8) as the bytes of a field of `width` bytes, blank-filled,
// with a zero after it.  False after a message: a character without a code,
// empty (a name), or longer than the field.
bool command_core_field(const std::string& text, int encoding, int width, const char* what, uint8_t* out) {
  std::string bytes;
  if (!terminal_text_from_utf8(encoding, text.data(), text.size(), &bytes)) {
    command_core_fail(text, std::string("the ") + what + " is not UTF-8 or has a character with no code in " +
                                terminal_text_encoding_name(encoding));
    return false;
  }
  if (bytes.size() > static_cast<size_t>(width)) {
    command_core_fail(text, std::string("the ") + what + " does not fit " + std::to_string(width) + " bytes");
    return false;
  }
  if (bytes.find('\0') != std::string::npos || (width == memo_name_size && bytes.empty())) {
    command_core_fail(text, command_core_message(message_parameter_error));
    return false;
  }
  memo_pad_field(bytes.c_str(), out, width);
  return true;
}

// A stored field as UTF-8 without the blanks that fill it.
bool command_core_shown(const uint8_t* bytes, int width, int encoding, std::string* out) {
  int length = width;
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return terminal_text_to_utf8(encoding, reinterpret_cast<const char*>(bytes), static_cast<size_t>(length), out);
}

bool command_core_image_texts(const uint8_t* image, int encoding, std::string* name, std::string* remark) {
  if (command_core_shown(image + memo_image_name, memo_name_size, encoding, name) &&
      command_core_shown(image + memo_image_remark, memo_remark_size, encoding, remark)) {
    return true;
  }
  command_core_fail(memo.path, "a record's name or remark has no UTF-8 form (--raw shows its bytes)");
  return false;
}

// ---------------------------------------------------------------------------
// The memo file of a command.

// Creations that another creator may come before, one after the other,
// before `add --create` gives up on a name.
static const int command_core_create_attempts = 4;

// True when `path` is a regular file itself (no link) of fewer bytes than
// a header: what a creation killed half way leaves, and --create may
// replace.
static bool command_core_short_file(const std::string& path) {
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

// " (REASON)": why the system does not open `path` for reading, or "".
static std::string command_core_open_reason(const std::string& path) {
  errno = 0;
  const int fd = file_io.open(path.c_str(), file_read_only);
  if (fd >= 0) {
    file_io.close(fd);
    return std::string();
  }
  return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string();
}

// Open `path` as the memo file, locked as the full-screen program locks
// it; with `create`, a missing file (or one shorter than a header) is made
// first, by memo_create, which never replaces a file another creator made
// meanwhile: that one is then opened as it is.  False after a message.
// "in use by another qj7memo (pid N)", the pid left out when it cannot be
// told.
static std::string command_core_in_use(long holder) {
  return "in use by another qj7memo" + (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
}

bool command_core_open(const std::string& path, bool create, int use, int wait_seconds) {
  if (path.size() >= static_cast<size_t>(memo_path_capacity)) {
    command_core_fail(path, command_core_message(message_cannot_open) + " (" + std::strerror(ENAMETOOLONG) + ")");
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    const int tag = memo_check_tag(path.c_str());
    const bool short_file = create && tag != -1 && command_core_short_file(path);
    if (tag == 1 && !short_file) break;
    if (tag == 0 && !short_file) {
      command_core_fail(path, command_core_message(message_not_memo_file));
      return false;
    }
    if (tag == -1) {
      if (file_io.kind(path.c_str()) != file_kind_missing) {
        command_core_fail(path, command_core_message(message_cannot_open) + command_core_open_reason(path));
        return false;
      }
      if (!create) {
        command_core_fail(path, command_core_message(message_file_not_found));
        return false;
      }
    }
    if (attempt > command_core_create_attempts) {
      command_core_fail(path, command_core_message(message_cannot_open));
      return false;
    }
    // Made, or another file has the name now: it is looked at again.
    const memo_result created = memo_create(path.c_str(), memo_create_take_short);
    if (!memo_ok(created)) {
      command_core_fail_result(path, created, message_cannot_open);
      return false;
    }
  }
  long holder = -1;
  if (use == memo_use_writer && wait_seconds == 0 && memo_file_in_use(path.c_str(), &holder)) {
    command_core_fail(path, command_core_in_use(holder));
    return false;
  }
  // A file whose directory could not be loaded whole is open, but no
  // command works on part of it.
  const memo_result opened = memo_open_for(path.c_str(), use, wait_seconds);
  if (!memo_ok(opened) && use == memo_use_writer && memo_file_in_use(path.c_str(), &holder)) {
    command_core_fail(path, command_core_in_use(holder));
    return false;
  }
  if (!memo_ok(opened) || opened.count > 0) {
    command_core_fail_result(path, opened, message_cannot_open);
    return false;
  }
  std::memcpy(memo.path, path.c_str(), path.size() + 1);
  return true;
}

// The directory entry of the record `name` (16 padded bytes and a zero):
// true with *entry, or false after a message.
bool command_core_find(const std::string& shown, const uint8_t* name, memo_entry* entry) {
  const memo_result found = memo_find_record(name);
  if (!memo_ok(found)) {
    command_core_fail_result(memo.path, found, message_disk_error);
    return false;
  }
  if (found.value == 0) {
    command_core_fail(shown, command_core_message(message_record_not_found));
    return false;
  }
  const memo_result read = memo_read_entry(found.value, entry);
  if (!memo_ok(read)) {
    command_core_fail_result(memo.path, read, message_disk_error);
    return false;
  }
  return true;
}


// ---------------------------------------------------------------------------
// Names and patterns.

bool command_core_is_pattern(const std::string& text) { return text.find_first_of("*?[\\") != std::string::npos; }

// The letters a-z as A-Z, as the memo file compares names; the name of a
// character class ([:lower:]) stays as it is.
static std::string command_core_folded(const std::string& text) {
  std::string out = text;
  bool in_class_name = false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!in_class_name && out.compare(i, 2, "[:") == 0) {
      in_class_name = true;
      ++i;
      continue;
    }
    if (in_class_name) {
      if (out.compare(i, 2, ":]") == 0) {
        in_class_name = false;
        ++i;
      }
      continue;
    }
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

bool command_core_select(const std::string& shown, int encoding, std::vector<command_core_record>* out) {
  command_core_record record;
  if (!command_core_is_pattern(shown)) {
    memo_entry entry;
    if (!command_core_field(shown, encoding, memo_name_size, "record name", record.name) ||
        !command_core_find(shown, record.name, &entry)) {
      return false;
    }
    std::memcpy(record.name, entry.name, sizeof record.name);
    record.first_block = entry.first_block;
    out->push_back(record);
    return true;
  }
  // The pattern in the stored bytes, so that ? is one stored character.
  std::string bytes;
  if (!terminal_text_from_utf8(encoding, shown.data(), shown.size(), &bytes) || bytes.find('\0') != std::string::npos) {
    command_core_fail(shown, std::string("the pattern is not UTF-8 or has a character with no code in ") +
                                 terminal_text_encoding_name(encoding));
    return false;
  }
  const std::string pattern = command_core_folded(bytes);
  const size_t before = out->size();
  const int32_t count = memo_record_count();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_core_fail(memo.path, command_core_message(message_no_list_memory));
      return false;
    }
    int length = memo_name_size;
    while (length > 0 && image[memo_image_name + length - 1] == ' ') --length;
    const std::string name(reinterpret_cast<const char*>(image + memo_image_name), static_cast<size_t>(length));
    if (::fnmatch(pattern.c_str(), command_core_folded(name).c_str(), 0) != 0) continue;
    std::memcpy(record.name, image + memo_image_name, memo_name_size);
    record.name[memo_name_size] = 0;
    record.first_block = memo_get_i32(image + memo_image_first_block);
    out->push_back(record);
  }
  if (out->size() == before) {
    command_core_fail(shown, "no record's name matches");
    return false;
  }
  return true;
}
