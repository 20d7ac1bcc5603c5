/*
 * Prints the lines of the selected records to standard output as UTF-8. Each argument after the
 * first is resolved to records, whose lines memo_read_lines hands one by one to a callback that
 * converts and buffers them. A failure is told and sets the exit status, but the remaining records
 * and arguments are still printed.
 */
#include "app/cmd_cat.h"

#include <string>
#include <vector>

#include "app/command_core.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "env/message_catalogue.h"
#include "env/terminal_text.h"

struct cmd_cat_context {
  int encoding;
  std::string out;
  bool refused;
};

static int cmd_cat_line(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)first_in_block;
  cmd_cat_context* c = static_cast<cmd_cat_context*>(context);
  if (!terminal_text_to_utf8(c->encoding, reinterpret_cast<const char*>(line), static_cast<size_t>(length), &c->out)) {
    // Tells the caller that the conversion stopped the read, not the file.
    c->refused = true;
    return memo_read_stop;
  }
  c->out += '\n';
  // Written as it grows, so that a long record is not held whole.
  if (c->out.size() >= 65536) {
    command_core_write(1, c->out);
    c->out.clear();
  }
  return memo_read_go_on;
}

int cmd_cat_run(const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  int status = command_core_done;
  for (size_t k = 1; k < arguments.positional.size(); ++k) {
    const std::string& shown = arguments.positional[k];
    std::vector<command_core_record> records;
    if (!command_core_select(shown, encoding, &records)) {
      status = command_core_failed;
      continue;
    }
    for (const command_core_record& record : records) {
      cmd_cat_context context = {encoding, std::string(), false};
      const memo_result read = memo_read_lines(record.first_block, cmd_cat_line, &context);
      // Writes what is left under 65536 bytes, also after a failure, so the lines before a bad one
      // still come out.
      command_core_write(1, context.out);
      // Looked at before the read's result, so a refused line gets its own message.
      if (context.refused) {
        command_core_fail(shown, "a line has no UTF-8 form (--raw gives its bytes)");
        status = command_core_failed;
      } else if (!memo_ok(read)) {
        command_core_fail_result(memo.path, read, message_disk_error);
        status = command_core_failed;
      }
    }
  }
  return status;
}
