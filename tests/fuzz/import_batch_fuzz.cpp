// The import batch file's line scanner.  The input is the text after TAB
// expansion; the first byte says where it is cut into pieces.  Checked
// against a plain model of the line format: per line (CR dropped), the
// first run of non-blanks is the DOS file name (99 bytes kept), the second
// the record name (16 kept, blank-padded), and from the next non-blank on
// the rest of the line, blanks included, is the remark (44 kept,
// blank-padded); a line with fewer than two fields is reported incomplete;
// a last line without LF counts when it holds a non-blank.  A 0x1A ends the
// piece it stands in.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_batch.h"
#include "fuzz_support.h"
#include "memo/memo_format.h"
#include "ops/record_import.h"

namespace {

struct line_seen {
  int complete;
  std::string file_name;
  std::string record_name;
  std::string remark;
};

void collect(const record_import_line* line, int complete, void* context) {
  auto* lines = static_cast<std::vector<line_seen>*>(context);
  line_seen seen{complete, "", "", ""};
  if (complete) {
    fuzz_require(std::memchr(line->file_name, 0, sizeof line->file_name) != nullptr, "file name not ended");
    fuzz_require(line->record_name[memo_name_size] == 0 && line->remark[memo_remark_size] == 0, "fields not ended");
    seen.file_name = line->file_name;
    seen.record_name.assign(line->record_name, memo_name_size);
    seen.remark.assign(line->remark, memo_remark_size);
  }
  lines->push_back(seen);
}

void model_line(const std::string& raw, bool last, std::vector<line_seen>* lines) {
  std::string text;
  for (char c : raw) {
    if (c != '\r') text.push_back(c);
  }
  size_t at = text.find_first_not_of(' ');
  if (last && at == std::string::npos) return;
  line_seen seen{0, "", "", ""};
  size_t end = at == std::string::npos ? text.size() : text.find(' ', at);
  if (end == std::string::npos) end = text.size();
  const std::string first = at == std::string::npos ? "" : text.substr(at, end - at);
  const size_t second_at = text.find_first_not_of(' ', end);
  if (second_at != std::string::npos) {
    seen.complete = 1;
    seen.file_name = first.substr(0, 99);
    size_t second_end = text.find(' ', second_at);
    if (second_end == std::string::npos) second_end = text.size();
    seen.record_name = text.substr(second_at, second_end - second_at).substr(0, memo_name_size);
    seen.record_name.resize(memo_name_size, ' ');
    const size_t remark_at = text.find_first_not_of(' ', second_end);
    if (remark_at != std::string::npos) seen.remark = text.substr(remark_at).substr(0, memo_remark_size);
    seen.remark.resize(memo_remark_size, ' ');
  }
  lines->push_back(seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0];
  // NUL bytes never reach the scanner: the batch loop drops them.
  std::string input;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] != 0) input.push_back(static_cast<char>(data[i]));
  }

  std::vector<line_seen> got;
  record_import_line line;
  record_import_line_reset(&line);
  const std::vector<std::vector<uint8_t>> pieces =
      fuzz_batch_pieces(reinterpret_cast<const uint8_t*>(input.data()), input.size(), piece);
  for (const std::vector<uint8_t>& part : pieces) {
    record_import_scan_piece(&line, reinterpret_cast<const char*>(part.data()), part.size(), collect, &got);
  }
  record_import_scan_end(&line, collect, &got);

  std::vector<line_seen> expected;
  for (const fuzz_batch_line& l : fuzz_batch_lines(pieces)) model_line(l.text, l.last, &expected);
  fuzz_require(got.size() == expected.size(), "number of lines differs from the model");
  for (size_t i = 0; i < got.size(); ++i) {
    fuzz_require(got[i].complete == expected[i].complete, "completeness differs from the model");
    if (!got[i].complete) continue;
    fuzz_require(got[i].file_name == expected[i].file_name, "file name differs from the model");
    fuzz_require(got[i].record_name == expected[i].record_name, "record name differs from the model");
    fuzz_require(got[i].remark == expected[i].remark, "remark differs from the model");
  }
  return 0;
}
