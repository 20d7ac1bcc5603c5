/*
 * Copies what can be read of a damaged memo file into a new one and reports the fate of each
 * record. The salvage itself runs in one call that fills a report; the rest turns that report into
 * text for standard output. Failures that leave nothing to report return early, and otherwise the
 * report's own status becomes the exit status.
 */
#include "app/cmd_salvage.h"

#include <string>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "memo/memo_salvage.h"
#include "store/list_store.h"

static const char* cmd_salvage_why(int reason) {
  switch (reason) {
    case memo_salvage_loop: return "its chain comes back to a block";
    case memo_salvage_out_of_file: return "a link leads out of the file";
    case memo_salvage_short_block: return "a block cannot be read whole";
    case memo_salvage_wrong_end: return "its chain ends before or after its last block";
    case memo_salvage_not_written: return "the new file could not take it";
    default: return "";
  }
}

// Cuts the blanks that fill a name at its end, so "AB  " becomes "AB"; leading blanks stay.
static std::string cmd_salvage_trimmed(const char* name) {
  std::string text = name;
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

int cmd_salvage_run(const command_core_arguments& arguments) {
  const std::string& damaged = arguments.positional[0];
  const std::string& out = arguments.positional[1];
  // This command runs with no memo file open, so it sets up the list store itself and shuts it
  // down below.
  if (list_store_setup(list_store_page_size, list_store_buffer_count) == -1) {
    command_core_fail("", command_core_message(message_no_list_memory));
    return memo_salvage_unreadable;
  }
  memo_salvage_report report;
  const memo_result saved =
      memo_salvage_file(damaged.c_str(), out.c_str(), (arguments.given & option_partial) != 0, &report);
  // Both calls stand before the first check of the result, so success and failure alike pass
  // through them.
  memo_close();
  list_store_shutdown();
  // Tested before the unreadable case, because this failure concerns the new file and must not be
  // blamed on the damaged one.
  if (!memo_ok(saved) && memo_result_message(saved) == message_file_existing) {
    command_core_fail(out, "exists (salvage makes a new file)");
    return memo_salvage_unreadable;
  }
  if (!memo_ok(saved) && report.status == memo_salvage_unreadable) {
    command_core_fail_result(damaged, saved, message_cannot_open);
    return memo_salvage_unreadable;
  }
  std::string text;
  if (report.header_damaged) text += damaged + ": the header is damaged: directory blocks found by their content\n";
  else if (report.directory_broken) text += damaged + ": the directory chain is broken: directory blocks found by their content\n";
  // Counts only records saved whole: with one whole, one in part and one lost, the last line says
  // "1 of 3".
  int whole = 0;
  for (const memo_salvage_record& r : report.records) {
    const std::string name = cmd_salvage_trimmed(r.name);
    std::string line = name + ": ";
    if (r.outcome == memo_salvage_whole) {
      line += "saved";
      ++whole;
    } else if (r.outcome == memo_salvage_part) {
      line += std::string("saved in part (") + cmd_salvage_why(r.reason) + ")";
    } else {
      line += std::string("lost (") + cmd_salvage_why(r.reason) + ")";
    }
    const std::string as = cmd_salvage_trimmed(r.saved_name);
    // The new name is told only when it differs from the old one; a lost record has none to tell.
    if (r.outcome != memo_salvage_lost && as != name) line += ", as " + as;
    text += line + "\n";
  }
  text += out + ": " + std::to_string(whole) + " of " + std::to_string(report.records.size()) + " records saved whole\n";
  command_core_write(1, text);
  // A failure that still left a report is told after the record lines, against the new file.
  if (!memo_ok(saved)) command_core_fail_result(out, saved, message_disk_error);
  return report.status;
}
