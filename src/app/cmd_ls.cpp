#include "app/cmd_ls.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_deleted.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "store/list_store.h"

struct cmd_ls_counts {
  int64_t lines;
  int64_t bytes;
};

static int cmd_ls_count_line(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)line;
  (void)first_in_block;
  cmd_ls_counts* counts = static_cast<cmd_ls_counts*>(context);
  ++counts->lines;
  counts->bytes += length;
  return memo_read_go_on;
}

// ls --deleted: the deleted records still in the file, newest first.
struct cmd_ls_deleted_context {
  int encoding;
  std::string out;
};

static int cmd_ls_deleted_one(const memo_deleted_record* r, void* context) {
  cmd_ls_deleted_context* c = static_cast<cmd_ls_deleted_context*>(context);
  std::string first;
  if (!command_core_shown(r->first_line, r->first_line_length, c->encoding, &first)) first.assign(1, '?');
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%4" PRId32 " %8" PRId32 " lines %10" PRId64 " bytes  ", r->number, r->lines,
                r->bytes);
  c->out.append(numbers);
  c->out.append(command_core_escaped(first, true, false));
  c->out.push_back('\n');
  return memo_read_go_on;
}

static int cmd_ls_deleted(const command_core_arguments& arguments) {
  cmd_ls_deleted_context context = {command_core_encoding(arguments), std::string()};
  const memo_result listed = memo_deleted_list(cmd_ls_deleted_one, &context);
  command_core_write(1, context.out);
  if (!memo_ok(listed) || listed.count > 0) {
    command_core_fail_result(memo.path, listed, message_disk_error);
    return command_core_failed;
  }
  return command_core_done;
}

// How a field is shown.  Plain and --tsv: its control characters escaped,
// so that a name cannot act on the terminal or break a record's line;
// --tsv also escapes TAB and backslash, so every record is one line of
// four fields.  With -0 (records ended by NUL, for programs) a field is
// passed as it is, newline and every other byte included (a stored field
// holds no NUL), but with --tsv a TAB and a backslash stay escaped so
// that the fields stay apart.
static std::string cmd_ls_field(const std::string& text, bool tsv, bool null_ended) {
  return command_core_escaped(text, !null_ended, tsv);
}

int cmd_ls_run(const command_core_arguments& arguments) {
  if ((arguments.given & option_deleted) != 0) return cmd_ls_deleted(arguments);
  const int encoding = command_core_encoding(arguments);
  const bool tsv = (arguments.given & option_tsv) != 0;
  const bool null_ended = (arguments.given & option_null) != 0;
  const char record_end = null_ended ? '\0' : '\n';
  int status = command_core_done;
  std::string out;
  const int32_t count = memo_record_count();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      command_core_fail(memo.path, command_core_message(message_no_list_memory));
      return command_core_failed;
    }
    cmd_ls_counts counts = {0, 0};
    const memo_result read =
        memo_read_lines(memo_get_i32(image + memo_image_first_block), cmd_ls_count_line, &counts);
    if (!memo_ok(read)) {
      command_core_fail_result(memo.path, read, message_disk_error);
      status = command_core_failed;
    }
    std::string name;
    std::string remark;
    if (!command_core_image_texts(image, encoding, &name, &remark)) {
      status = command_core_failed;
      continue;
    }
    const std::string shown_name = cmd_ls_field(name, tsv, null_ended);
    const std::string shown_remark = cmd_ls_field(remark, tsv, null_ended);
    char numbers[64];
    if (tsv) {
      std::snprintf(numbers, sizeof numbers, "\t%" PRId64 "\t%" PRId64, counts.lines, counts.bytes);
      out += shown_name + "\t" + shown_remark + numbers + record_end;
    } else {
      // The name in its 16 columns (one byte, one column, in either
      // encoding; an escape takes a column per character it is written
      // with), then the figures, then the remark.
      int shown_bytes = memo_name_size;
      while (shown_bytes > 0 && image[memo_image_name + shown_bytes - 1] == ' ') --shown_bytes;
      const size_t columns = static_cast<size_t>(shown_bytes) + (shown_name.size() - name.size());
      std::string padded = shown_name;
      if (columns < static_cast<size_t>(memo_name_size)) padded.append(static_cast<size_t>(memo_name_size) - columns, ' ');
      std::snprintf(numbers, sizeof numbers, " %7" PRId64 " %9" PRId64, counts.lines, counts.bytes);
      out += padded + numbers + (remark.empty() ? "" : "  " + shown_remark) + record_end;
    }
  }
  command_core_write(1, out);
  return status;
}
