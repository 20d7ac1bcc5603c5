/*
 * Prints the open memo file's figures and then three lines for each record: name, remark and share
 * of space. The file-wide figures are gathered once into a facts structure; the records are then
 * walked by directory index. Everything collects in one string, written at the end, so error
 * messages reach standard error before the figures appear.
 */
#include "app/cmd_info.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "app/command_core.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "ops/memo_information.h"
#include "store/list_store.h"

// Drops leading blanks only: "  50%" becomes "50%", and a text of nothing but blanks becomes
// empty.
static std::string cmd_info_trimmed(const char* text) {
  std::string s = text;
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

int cmd_info_run(const command_core_arguments& arguments) {
  const int encoding = command_core_encoding(arguments);
  memo_information_facts facts;
  memo_information_gather(&facts);
  char number[64];
  std::string out;
  auto line = [&out](int label, const std::string& value) { out += command_core_message(label) + " " + value + "\n"; };
  // The path whole: the screen's figures keep what its field shows.
  line(message_info_file_name, memo.path);
  line(message_info_date, facts.date);
  std::snprintf(number, sizeof number, "%" PRId32, facts.records);
  line(message_info_amount, number);
  line(message_info_sort, command_core_message(facts.sort_descending == 0 ? message_ascending : message_descending));
  std::snprintf(number, sizeof number, "%" PRId32 " Bytes", facts.file_length);
  line(message_info_disk_space, number);
  line(message_info_efficiency, cmd_info_trimmed(facts.efficiency));
  line(message_info_path, facts.current_path);
  std::snprintf(number, sizeof number, "%" PRId64 " Bytes", facts.free_bytes);
  line(message_info_free_space, number);
  int status = command_core_done;
  for (int32_t i = 0; i < facts.records; ++i) {
    uint8_t image[memo_image_size];
    // Leaves the loop but not the function, so the lines built so far are still written and the
    // status tells of the failure.
    if (memo_directory_image(i, image) != 0) {
      command_core_fail(memo.path, command_core_message(message_no_list_memory));
      status = command_core_failed;
      break;
    }
    std::string name;
    std::string remark;
    // The callee has already given the message; this record loses all three of its lines, and the
    // later ones are still shown.
    if (!command_core_image_texts(image, encoding, &name, &remark)) {
      status = command_core_failed;
      continue;
    }
    char share[32];
    memo_information_share(image, share, sizeof share);
    line(message_info_record_name, name);
    line(message_info_remark, remark);
    line(message_info_record_space, cmd_info_trimmed(share));
  }
  command_core_write(1, out);
  return status;
}
