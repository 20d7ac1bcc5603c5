#include "app/cmd_rm.h"

#include <string>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_format.h"
#include "ops/record_delete.h"

int cmd_rm_run(const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  int status = command_core_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    const std::string& shown = arguments.positional[k];
    uint8_t name[memo_name_size + 1];
    if (!command_core_field(shown, encoding, memo_name_size, "record name", name)) {
      status = command_core_failed;
      continue;
    }
    const memo_result deleted = record_delete_named(name);
    if (!memo_ok(deleted) || deleted.count > 0) {
      command_core_fail_result(memo.path, deleted, message_disk_error);
      status = command_core_failed;
    } else if (deleted.value == 0) {
      command_core_fail(shown, command_core_message(message_record_not_found));
      status = command_core_failed;
    }
  }
  return status;
}
