// The text importer: the input is a DOS or Linux text file, read into a
// record of a fresh memo file through read_file_into_record with the error
// boxes answered.  Checked: the memo file then passes the independent
// checker exactly, and the record holds the lines of a plain model of the
// line splitting (the file read in pieces of 2048 bytes; a LF ends a line,
// CR and zero bytes are dropped, a 0x1A where a line starts skips the rest
// of its piece, a last line without a line end counts; a line over 2037
// bytes ends the reading with the lines before it kept).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_memo.h"
#include "fuzz_support.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "ops/record_import.h"
#include "platform/file_io.h"
#include "platform/key_codes.h"

namespace {

std::vector<std::string> model_lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t start = 0; start < size; start += memo_block_size) {
    const size_t end = size - start < memo_block_size ? size : start + memo_block_size;
    for (size_t i = start; i < end; ++i) {
      const uint8_t b = data[i];
      if (line.empty() && b == 0x1A) break;
      if (b == 0x0D || b == 0x00) continue;
      if (b == 0x0A) {
        lines.push_back(line);
        line.clear();
        continue;
      }
      if (line.size() >= 2037) return lines;
      line.push_back(static_cast<char>(b));
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void start() {
  fuzz_memo_start();
  // Syncing to the disk changes nothing the checks look at and would cost
  // most of each run.
  file_io.sync = [](int fd) { return fd >= 0 ? 0 : -1; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start();
  static const std::string memo_path = fuzz_scratch_path("F.MEM");
  static const std::string text_path = fuzz_scratch_path("T.TXT");
  fuzz_console_start(key_enter, 16);
  file_io.remove(memo_path.c_str());   // the run before left its file: memo_create never replaces one
  fuzz_require(memo_report(memo_create(memo_path.c_str())), "memo file not created");
  fuzz_require(memo_report(memo_open(memo_path.c_str())), "memo file not opened");
  fuzz_write_file(text_path.c_str(), data, size);
  const std::string name(memo_name_size, 'R');
  const std::string remark(memo_remark_size, ' ');
  const int result = read_file_into_record(text_path.c_str(), name.c_str(), remark.c_str());
  memo_close();

  memo_check_report report;
  const char* problem = memo_check_file(memo_path.c_str(), memo_check_exact, &report);
  if (problem != nullptr) fuzz_require(false, problem);
  if (result == 2) {
    // Refused as a memo file: nothing written.
    fuzz_require(size >= 4 && std::memcmp(data, memo_tag, 4) == 0, "a text file was refused");
    fuzz_require(report.records.empty(), "a refused file left a record");
    return 0;
  }
  fuzz_require(result == 0, "the record was not written");
  fuzz_require(report.records.size() == 1, "not exactly one record");
  const std::vector<std::string> expected = model_lines(data, size);
  fuzz_require(report.records[0].lines == expected, "the record's lines differ from the model");
  return 0;
}
