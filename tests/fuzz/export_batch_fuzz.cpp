// The export batch file's line scanner.  The input is the batch file; the
// first byte says where it is cut into pieces.  Checked against a plain
// model of the line format: per line (CR dropped, blanks are space, TAB and
// NUL), every '#' leading the first field selects Preserve Remark and are not
// part of the name; the name keeps 16 bytes, blank-padded; the file name 99;
// further fields are ignored; a line with fewer than two fields is reported
// incomplete; a last line without LF counts when it holds a non-blank.  A
// 0x1A ends the piece it stands in.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_batch.h"
#include "fuzz_support.h"
#include "ops/record_export.h"

namespace {

struct line_seen {
  int complete;
  std::string name;       // 16 bytes when complete
  std::string file_name;
  int16_t preserve;
};

void collect(const record_export_line* line, int complete, void* context) {
  auto* lines = static_cast<std::vector<line_seen>*>(context);
  fuzz_require(std::memchr(line->file_name, 0, sizeof line->file_name) != nullptr, "file name not ended");
  line_seen seen{complete, "", line->file_name, line->preserve};
  if (complete) {
    fuzz_require(line->name[memo_name_size] == 0, "record name not ended");
    seen.name.assign(reinterpret_cast<const char*>(line->name), memo_name_size);
  }
  lines->push_back(seen);
}

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == 0; }

// The model on the bytes the scanner looks at (0x1A cuts already applied).
void model_line(const std::string& text, bool last, std::vector<line_seen>* lines) {
  std::vector<std::string> fields;
  std::string field;
  bool has_text = false;
  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == '\r') continue;
    if (blank(c)) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
      continue;
    }
    has_text = true;
    field.push_back(ch);
  }
  if (!field.empty()) fields.push_back(field);
  if (last && !has_text) return;
  line_seen seen{0, "", "", 0};
  if (!fields.empty()) {
    // Every '#' that leads the field is taken as the option, then 16
    // bytes of the name are kept.
    size_t hashes = 0;
    while (hashes < fields[0].size() && fields[0][hashes] == '#') ++hashes;
    if (hashes > 0) seen.preserve = export_preserve_remark;
    seen.name = fields[0].substr(hashes, memo_name_size);
  }
  if (fields.size() >= 2) {
    seen.complete = 1;
    seen.name.resize(memo_name_size, ' ');
    seen.file_name = fields[1].substr(0, record_export_file_name_max);
  } else {
    seen.name.clear();
  }
  lines->push_back(seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0];

  std::vector<line_seen> got;
  record_export_line line;
  record_export_line_reset(&line);
  const std::vector<std::vector<uint8_t>> pieces = fuzz_batch_pieces(data + 1, size - 1, piece);
  for (const std::vector<uint8_t>& part : pieces) {
    record_export_scan_piece(&line, part.data(), static_cast<long>(part.size()), collect, &got);
  }
  record_export_scan_end(&line, collect, &got);

  std::vector<line_seen> expected;
  for (const fuzz_batch_line& l : fuzz_batch_lines(pieces)) model_line(l.text, l.last, &expected);
  fuzz_require(got.size() == expected.size(), "number of lines differs from the model");
  for (size_t i = 0; i < got.size(); ++i) {
    fuzz_require(got[i].complete == expected[i].complete, "completeness differs from the model");
    if (!got[i].complete) continue;
    fuzz_require(got[i].name == expected[i].name, "record name differs from the model");
    fuzz_require(got[i].file_name == expected[i].file_name, "file name differs from the model");
    fuzz_require(got[i].preserve == expected[i].preserve, "remark option differs from the model");
  }
  return 0;
}
