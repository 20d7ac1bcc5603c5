// Import edges: a 0x1A after a line end skips only its own piece, a CR LF
// split by the read boundary, zero bytes and a piece of TABs in a batch
// file, a batch file that cannot be opened, and a long name kept as typed
// after its box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "ops/record_import.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/ui_fixture.h"
#include "ui/console.h"

namespace {

const char* const book = "edge.qj7";

int32_t word_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return static_cast<int32_t>(v);
}

// Lines and remark of the record named `name` (16 bytes), read straight
// from the file's bytes; *found false when there is none.
std::vector<std::string> lines_of(const std::string& bytes, const std::string& name, std::string* remark,
                                  bool* found) {
  *found = false;
  std::vector<std::string> lines;
  for (int32_t block = word_at(bytes, 12); block != -1; block = word_at(bytes, block)) {
    for (int j = 0; j < 30; ++j) {
      const size_t e = static_cast<size_t>(block) + 8 + 68 * j;
      if (bytes.compare(e + 8, 16, name) != 0) continue;
      *found = true;
      if (remark != nullptr) *remark = bytes.substr(e + 24, 44);
      for (int32_t p = word_at(bytes, e); p != -1; p = word_at(bytes, p)) {
        size_t offset = 4;
        while (offset < 2048 && bytes[p + offset] != '\x1A') {
          const std::string line = bytes.substr(p + offset).c_str();
          lines.push_back(line);
          offset += line.size() + 1;
        }
      }
      return lines;
    }
  }
  return lines;
}

std::string pad(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

void run_batch() { transfer_files_to_records_batch(); }
void run_form() { transfer_files_to_records(); }

class record_import_edge_test : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    file_io_reset();
    reset_memo();
    ASSERT_EQ(memo_create(book), 0);
    ASSERT_EQ(memo_open(book), 0);
    std::snprintf(memo.memo_path, memo_path_size, "%s", book);
  }
  void TearDown() override {
    file_io_reset();
    reset_memo();
    ui_fixture::TearDown();
  }
  static void reset_memo() { memo_close(); }
  std::vector<std::string> lines(const std::string& name, std::string* remark = nullptr) {
    bool found = false;
    std::vector<std::string> out = lines_of(test_dir_read_file(book), pad(name, 16), remark, &found);
    EXPECT_TRUE(found) << name;
    return out;
  }
  int import(const std::string& file, const std::string& name) {
    headless_reset();
    return read_file_into_record(file.c_str(), pad(name, 16).c_str(), pad("", 44).c_str());
  }
};

TEST_F(record_import_edge_test, a_0x1a_after_a_line_end_skips_only_the_rest_of_its_piece) {
  // First piece: "x" LF 0x1A and filler; the second piece is read again.
  const std::string first = "x\n\x1A" + std::string(2045, 'h');
  ASSERT_EQ(first.size(), 2048u);
  test_dir_write_file("skip.txt", first + "next\nlast");
  EXPECT_EQ(import("skip.txt", "SKIP"), 0);
  EXPECT_EQ(lines("SKIP"), (std::vector<std::string>{"x", "next", "last"}));
}

TEST_F(record_import_edge_test, a_cr_lf_split_by_the_read_boundary_ends_one_line) {
  const std::string first = std::string(2047, 'a') + "\r";
  test_dir_write_file("split.txt", first.substr(0, 1000) + "\n" + first.substr(1001) + "\nb\r\n");
  EXPECT_EQ(import("split.txt", "SPLIT"), 0);
  EXPECT_EQ(lines("SPLIT"), (std::vector<std::string>{std::string(1000, 'a'), std::string(1046, 'a'), "b"}));
}

TEST_F(record_import_edge_test, zero_bytes_in_a_batch_line_belong_to_no_field_and_a_piece_of_tabs_fits) {
  test_dir_write_file("a.txt", "alpha\n");
  // 256 TABs fill the first piece (2048 blanks when expanded); then a line
  // with zero bytes inside its fields.
  static const char line[] = "a.t\0xt ZE\0RO re\0mark\r\n";
  test_dir_write_file("batch.lst", std::string(256, '\t') + std::string(line, sizeof line - 1));
  headless_reset();
  headless_run_steps({"\"batch.lst\" Enter Enter"}, run_batch);
  std::string remark;
  EXPECT_EQ(lines("ZERO", &remark), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(remark, pad("remark", 44));
}

// The batch file's opening fails once it has been found.
int refuse_batch_open(const char* path, int mode) {
  if (std::strcmp(path, "batch.lst") == 0) return -1;
  return file_io_native().open(path, mode);
}

TEST_F(record_import_edge_test, a_batch_file_that_cannot_be_opened_is_told_and_nothing_is_done) {
  test_dir_write_file("a.txt", "alpha\n");
  test_dir_write_file("batch.lst", "a.txt ALPHA\n");
  const std::string before = test_dir_read_file(book);
  file_io.open = refuse_batch_open;
  headless_reset();
  std::vector<headless_snapshot> shots = headless_run_steps({"\"batch.lst\" Enter Enter", "Esc"}, run_batch);
  file_io_reset();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("File can not open."), std::string::npos);
  EXPECT_EQ(test_dir_read_file(book), before);
}

void* no_memory(size_t) { return nullptr; }

TEST_F(record_import_edge_test, memory_running_out_for_the_batch_shows_box_17_and_nothing_is_done) {
  test_dir_write_file("a.txt", "alpha\n");
  test_dir_write_file("batch.lst", "a.txt ALPHA\n");
  const std::string before = test_dir_read_file(book);
  allocator.allocate = no_memory;
  headless_reset();
  std::vector<headless_snapshot> shots = headless_run_steps({"\"batch.lst\" Enter Enter", "Esc"}, run_batch);
  allocator_reset();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("Run short of memory"), std::string::npos);
  EXPECT_EQ(test_dir_read_file(book), before);
}

TEST_F(record_import_edge_test, a_long_missing_file_name_stays_whole_in_the_form_after_its_box) {
  const std::string name = std::string(56, 'm') + ".txt";
  headless_reset();
  std::vector<headless_snapshot> shots = headless_run_steps(
      {"\"" + name + "\" Enter \"R\" Enter Enter Enter", "Esc", "End", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("File Not Found"), std::string::npos);
  // End shows the tail of the file field: the name as typed, not cut to
  // fifty bytes and "...".
  std::string tail = shots[3].text_at(10, 28, 35);
  while (!tail.empty() && tail.back() == ' ') tail.pop_back();
  EXPECT_EQ(tail, name.substr(name.size() - tail.size()));
  EXPECT_GE(tail.size(), 30u);
}

}  // namespace
