/*
 * Restores one deleted record, chosen by its number, under a name the user must give. The
 * arguments are checked and converted to padded fields before the file is touched, so a bad one
 * changes nothing.
 */
#include "app/cmd_undelete.h"

#include <string>

#include "env/message_catalogue.h"
#include "memo/memo_deleted.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"

int cmd_undelete_run(const command_core_arguments& arguments) {
  const std::string& shown = arguments.positional[1];
  // Digits only, and at most nine: 999999999 still fits an int, so std::stoi below cannot throw. A
  // sign or a blank is refused.
  if (shown.empty() || shown.find_first_not_of("0123456789") != std::string::npos || shown.size() > 9) {
    return command_core_usage_error("undelete takes the number ls --deleted shows");
  }
  if ((arguments.given & option_name) == 0) return command_core_usage_error("undelete needs --name");
  const int encoding = command_core_encoding(arguments);
  uint8_t name[memo_name_size + 1];
  uint8_t remark[memo_remark_size + 1];
  // The checks stop at the first that fails, and each gives its own message, so just one is
  // printed.
  if (!command_core_control_free(arguments.name, "record name") ||
      !command_core_control_free(arguments.remark, "remark") ||
      !command_core_field(arguments.name, encoding, memo_name_size, "record name", name) ||
      !command_core_field(arguments.remark, encoding, memo_remark_size, "remark", remark)) {
    return command_core_failed;
  }
  const memo_result restored = memo_deleted_restore(std::stoi(shown), name, remark);
  // These two outcomes are picked out before the general check to give advice that fits undelete.
  if (memo_result_message(restored) == message_record_existing) {
    command_core_fail(arguments.name, "Record existing (undelete takes a new name)");
    return command_core_failed;
  }
  if (memo_result_message(restored) == message_record_not_found) {
    command_core_fail(shown, "no deleted record of that number (ls --deleted lists them)");
    return command_core_failed;
  }
  if (!memo_ok(restored) || restored.count > 0) {
    command_core_fail_result(memo.path, restored, message_disk_error);
    return command_core_failed;
  }
  return command_core_done;
}
