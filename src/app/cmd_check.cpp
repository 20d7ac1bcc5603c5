#include "app/cmd_check.h"

#include <string>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_check.h"
#include "memo/memo_format.h"
#include "platform/file_io.h"

// Problems printed one a line; past these, only their count.
static const int cmd_check_problems_shown = 20;

// "1 block", "2 blocks": a count and its noun.
static std::string cmd_check_counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The leftovers of a sound file's report (see memo/memo_check.h), as two
// lines: what they are, and the bytes they take.
static std::string cmd_check_leftovers(const std::string& path, const memo_check_report& report) {
  std::string parts;
  const auto part = [&parts](const std::string& text) { parts += (parts.empty() ? "" : ", ") + text; };
  if (report.unreached_blocks > 0) part(cmd_check_counted(report.unreached_blocks, "block", "blocks") + " on no chain");
  if (report.bytes_past_file_length > 0) {
    part(cmd_check_counted(report.bytes_past_file_length, "byte", "bytes") + " past file_length");
  }
  if (report.missing_blocks > 0) {
    part(cmd_check_counted(report.missing_blocks, "block", "blocks") + " missing below file_length");
  }
  if (report.stale_free_entries > 0) {
    part(cmd_check_counted(report.stale_free_entries, "free entry", "free entries") + " not all zero");
  }
  return path + ": leftovers of an interrupted change: " + parts + "\n" + path + ": " +
         cmd_check_counted(report.reclaimable_bytes, "byte", "bytes") + " of leftovers, which condense reclaims\n";
}

int cmd_check_run(const command_core_arguments& arguments) {
  const std::string& path = arguments.positional[0];
  const int kind = file_io.kind(path.c_str());
  if (kind != file_kind_regular) {
    command_core_fail(path, command_core_message(kind == file_kind_missing ? message_file_not_found : message_cannot_open));
    return command_core_usage;
  }
  // Read only, under a reader's shared lock of the contents (as
  // memo_open_for takes it), so that no change is made while the file is
  // walked.
  const int fd = file_io.open(path.c_str(), file_read_only);
  if (fd < 0) {
    command_core_fail(path, command_core_message(message_cannot_open));
    return command_core_usage;
  }
  if (file_io.lock_contents(fd, file_lock_shared) != 0) {
    file_io.close(fd);
    command_core_fail(path, command_core_message(message_cannot_open));
    return command_core_usage;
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
    if (memo_check_has_leftovers(report)) out += cmd_check_leftovers(path, report);
    command_core_write(1, out);
    return command_core_done;
  }
  if (report.problems.size() == 1 && report.problems[0].invariant == 1 && report.problems[0].position == -1) {
    command_core_fail(path, command_core_message(message_cannot_open));
    return command_core_usage;
  }
  int shown = 0;
  for (const memo_check_problem& p : report.problems) {
    if (shown == cmd_check_problems_shown) break;
    out += path + ": I" + std::to_string(p.invariant) + (p.position >= 0 ? " at " + std::to_string(p.position) : "") +
           ": " + p.text + "\n";
    ++shown;
  }
  if (report.problems_found > shown) {
    out += path + ": " + std::to_string(report.problems_found - shown) + " more problems\n";
  }
  out += path + ": damaged: " + std::to_string(report.problems_found) +
         (report.problems_found == 1 ? " problem\n" : " problems\n");
  command_core_write(1, out);
  command_core_fail(path, "qj7memo salvage " + path + " NEWFILE saves every record that can still be read");
  return command_core_failed;
}
