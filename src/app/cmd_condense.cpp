#include "app/cmd_condense.h"


#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "ops/condense.h"

int cmd_condense_run(const command_core_arguments& arguments) {
  (void)arguments;
  // A file that never held a record is as small as it can be.
  if (memo_record_count() < 0) return command_core_done;
  // The file it would replace is refused with the reason (a link that
  // leads nowhere, a file of several names), which the screen cannot tell.
  condense_place place;
  if (condense_find_place(memo.path, memo.fd, &place) != 0) {
    char reason[condense_place_size + 64];
    condense_place_reason(&place, reason, sizeof reason);
    command_core_fail(arguments.positional[0], reason);
    return command_core_failed;
  }
  const condense_hooks hooks = {nullptr, nullptr, nullptr, nullptr};
  const memo_result condensed = condense_memo_file_with(&hooks);
  if (!memo_ok(condensed) || condensed.count > 0) {
    command_core_fail_write(arguments.positional[0], condensed);
    return command_core_failed;
  }
  return command_core_done;
}
