// The memo file reader on damaged files.  The input is a memo file (its
// first four bytes are made the tag, so that every input gets past it).
// Driven: memo_open and its directory load, every chain walk of the reader
// (memo_chain_bytes, memo_read_lines, memo_find_record and memo_read_entry
// for every record of the directory), the information screen with its
// figures and record pages, and the independent checker in both modes.
// Checked besides crashes, hangs and the sanitizers: no walk delivers more
// lines than the file's blocks can hold, and on a file the checker passes
// exactly, the reader sees the same records with the same lines.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_memo.h"
#include "fuzz_support.h"
#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "ops/memo_information.h"
#include "platform/key_codes.h"
#include "ui/console.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

namespace {

struct lines_read {
  std::vector<std::string> lines;
  size_t limit;
};

int collect(const uint8_t* line, int length, int first_in_block, void* context) {
  (void)first_in_block;
  auto* read = static_cast<lines_read*>(context);
  // 2043 bytes of text, or 2044 for a damaged block's last line without
  // its zero.
  fuzz_require(length >= 0 && length <= memo_line_room, "a line longer than a block holds");
  fuzz_require(line[length] == 0, "a line without its zero");
  read->lines.emplace_back(reinterpret_cast<const char*>(line), static_cast<size_t>(length));
  fuzz_require(read->lines.size() <= read->limit, "a walk delivered more lines than the file can hold");
  return memo_read_go_on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_memo_start();
  static const std::string path = fuzz_scratch_path("D.MEM");
  std::string file(reinterpret_cast<const char*>(data), size);
  if (file.size() >= 4) std::memcpy(file.data(), memo_tag, 4);
  fuzz_write_file(path.c_str(), reinterpret_cast<const uint8_t*>(file.data()), file.size());
  // Lines a walk may deliver: a line takes at least its zero byte.
  const size_t line_limit = (size / memo_block_size + 1) * memo_line_room;

  memo_check_report exact;
  const bool passes = memo_check_file(path.c_str(), memo_check_exact, &exact) == nullptr;
  memo_check_report interrupted;
  memo_check_file(path.c_str(), memo_check_interrupted, &interrupted);

  fuzz_console_start(key_esc, 400);
  screen.main_screen_save = save_screen();
  // Every message is told as the program tells it: in an error box.
  const int opened = memo_report(memo_open(path.c_str())) ? 0 : -1;
  if (passes) fuzz_require(opened == 0, "a sound file does not open");
  if (opened == 0) {
    std::memcpy(memo.path, path.c_str(), path.size() + 1);
    const int32_t count = memo_record_count();
    if (passes) {
      const int32_t expected = exact.directory_blocks.empty() ? -1 : static_cast<int32_t>(exact.records.size());
      fuzz_require(count == expected, "the directory holds another number of records than the file");
    }
    for (int32_t p = 0; p < count; ++p) {
      uint8_t image[memo_image_size];
      if (memo_directory_image(p, image) != 0) break;
      const int32_t first = memo_get_i32(image + memo_image_first_block);
      const int32_t bytes = memo_chain_bytes(first);
      fuzz_require(bytes >= 0 && bytes <= static_cast<int64_t>(size / memo_block_size + 1) * memo_block_size,
                   "a chain longer than the file");
      lines_read read{{}, line_limit};
      const memo_result lines_result = memo_read_lines(first, collect, &read);
      memo_report(lines_result);
      const int status = memo_ok(lines_result) ? lines_result.value : -1;
      uint8_t name[memo_name_size + 1];
      std::memcpy(name, image + memo_image_name, memo_name_size);
      name[memo_name_size] = 0;
      const memo_result found = memo_find_record(name);
      memo_report(found);
      if (found.value > 0) {
        memo_entry entry;
        memo_report(memo_read_entry(found.value, &entry));
      }
      if (passes) {
        // The same record (the directory is sorted by name, the file is
        // not), with the same lines.
        const memo_check_record* record = nullptr;
        for (const memo_check_record& r : exact.records) {
          if (r.first_block == first) record = &r;
        }
        fuzz_require(record != nullptr, "the directory names a record the file does not hold");
        fuzz_require(status == 0, "a sound chain does not read to its end");
        fuzz_require(std::memcmp(record->name.data(), name, memo_name_size) == 0, "the directory shows another name");
        fuzz_require(read.lines == record->lines, "the reader sees other lines than the checker");
        fuzz_require(found.value > 0, "a record of a sound file is not found by its name");
      }
    }
    show_memo_information();
  }
  if (screen.main_screen_save != -1) saved_screen_restore(screen.main_screen_save, 1);
  screen.main_screen_save = -1;
  memo_close();
  return 0;
}
