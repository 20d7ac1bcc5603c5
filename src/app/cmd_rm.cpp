/*
 * Deletes the records that the arguments name, either plainly or by pattern. Each argument is
 * first turned into a list of padded names, and each name is then deleted on its own. A failure is
 * told and remembered in the status, but the remaining names and arguments are still worked
 * through.
 */
#include "app/cmd_rm.h"

#include <string>
#include <vector>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_format.h"
#include "ops/record_delete.h"

int cmd_rm_run(const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  int status = command_core_done;
  // Record names start at index 1.
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    const std::string& shown = arguments.positional[k];
    // A plain name is deleted by the name given, a pattern's records by
    // their stored names, found before any of them goes.
    std::vector<command_core_record> records;
    if (!command_core_is_pattern(shown)) {
      command_core_record named;
      if (!command_core_field(shown, encoding, memo_name_size, "record name", named.name)) {
        status = command_core_failed;
        continue;
      }
      records.push_back(named);
    } else if (!command_core_select(shown, encoding, &records)) {
      status = command_core_failed;
      continue;
    }
    for (const command_core_record& record : records) {
      const memo_result deleted = record_delete_named(record.name);
      // A result can be ok and still carry a count above zero; that fails the command too.
      if (!memo_ok(deleted) || deleted.count > 0) {
        command_core_fail_write(memo.path, deleted);
        status = command_core_failed;
      } else if (deleted.value == 0) {
        command_core_fail(shown, command_core_message(message_record_not_found));
        status = command_core_failed;
      }
    }
  }
  return status;
}
