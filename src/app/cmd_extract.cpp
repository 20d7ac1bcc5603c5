#include "app/cmd_extract.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "env/terminal_text.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "ops/record_export.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "store/list_store.h"

static bool cmd_extract_convert(const uint8_t* line, int length, std::string* out, void* context) {
  const int encoding = *static_cast<const int*>(context);
  return terminal_text_to_utf8(encoding, reinterpret_cast<const char*>(line), static_cast<size_t>(length), out);
}

// Write one record to a text file named after it in `directory`.
// Files written by extract and waiting to take their names, and how many
// go into place in one group (each waits under a name of its own that a
// signal removes: platform/leftover_files.h holds so many).
static std::vector<file_replacement> cmd_extract_extracted;
static const size_t cmd_extract_group = 64;

static bool cmd_extract_commit() {
  if (cmd_extract_extracted.empty()) return true;
  const std::string first = cmd_extract_extracted.front().target;
  if (file_replace_commit(&cmd_extract_extracted) != 0) {
    command_core_fail(first, std::string("cannot be put in place: ") + std::strerror(errno));
    return false;
  }
  return true;
}

static bool cmd_extract_one(const uint8_t* stored_name, int32_t first_block,
                                     const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  std::string name;
  if (!command_core_shown(stored_name, memo_name_size, encoding, &name)) {
    command_core_fail(memo.path, "a record's name has no UTF-8 form (--raw uses its bytes)");
    return false;
  }
  // The name becomes one file name in the directory asked for, never a
  // path that leads elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    command_core_fail(name, "the record name cannot be a file name");
    return false;
  }
  const std::string path = arguments.directory.empty() ? name : arguments.directory + "/" + name;
  if (memo_file_is_protected(path.c_str())) {
    command_core_fail(path, "is the memo file itself, or one another qj7memo holds");
    return false;
  }
  // A new file beside the target, put in its place once the command's
  // files are written: the old one stays whole until then, and a link or
  // any other non-directory at the name is replaced, never followed.
  file_replacement file;
  const file_replace_refusal refusal = file_replace_begin(&file, path, (arguments.given & option_keep_old) != 0);
  if (refusal == file_replace_directory) {
    command_core_fail(path, "is a directory");
    return false;
  }
  if (refusal == file_replace_exists) {
    command_core_fail(path, "exists (without -k it is replaced)");
    return false;
  }
  if (refusal != file_replace_ok) {
    command_core_fail(path, std::string("cannot be written: ") + std::strerror(errno));
    return false;
  }
  const int fd = file.fd;
  const bool lf = (arguments.given & option_lf) != 0;
  const record_export_style style = {
      // Every line, so that extract gives back what add took; the menu's
      // Delete Remark only when asked.
      (arguments.given & option_drop_remarks) != 0 ? export_delete_remark : export_preserve_remark,
      lf ? "\n" : "\r\n",
      encoding == terminal_text_raw ? nullptr : cmd_extract_convert,
      const_cast<int*>(&encoding),
      command_core_hear,
  };
  command_core_heard = -1;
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
    command_core_fail(path, "a line has no UTF-8 form (--raw writes its bytes)");
  } else if (failed) {
    command_core_fail(path, reason != 0 ? std::string("cannot be written: ") + std::strerror(reason)
                                        : command_core_message(command_core_heard != -1 ? command_core_heard : message_disk_error));
  }
  if (failed) return false;
  cmd_extract_extracted.push_back(file);
  // A group of files goes into place together; a long extract in groups.
  if (cmd_extract_extracted.size() >= cmd_extract_group) return cmd_extract_commit();
  return true;
}

int cmd_extract_run(const command_core_arguments& arguments) {
  if (!arguments.directory.empty() && file_io.kind(arguments.directory.c_str()) != file_kind_directory) {
    command_core_fail(arguments.directory, "not a directory");
    return command_core_failed;
  }
  const int encoding = command_core_encoding(arguments);
  int status = command_core_done;
  if (arguments.positional.size() > 1) {
    for (size_t k = 1; k < arguments.positional.size(); ++k) {
      const std::string& shown = arguments.positional[k];
      std::vector<command_core_record> records;
      if (!command_core_select(shown, encoding, &records)) status = command_core_failed;
      for (const command_core_record& record : records) {
        if (!cmd_extract_one(record.name, record.first_block, arguments)) status = command_core_failed;
      }
    }
    if (!cmd_extract_commit()) status = command_core_failed;
    return status;
  }
  const int32_t count = memo_record_count();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_core_fail(memo.path, command_core_message(message_no_list_memory));
      cmd_extract_commit();
      return command_core_failed;
    }
    if (!cmd_extract_one(image + memo_image_name, memo_get_i32(image + memo_image_first_block), arguments)) {
      status = command_core_failed;
    }
  }
  if (!cmd_extract_commit()) status = command_core_failed;
  return status;
}
