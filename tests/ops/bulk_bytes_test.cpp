// The bytes the bulk operations write, against a model of the layout built
// here from the lines alone: an import packs the lines into blocks after
// the directory block, one block after another, each line with its zero,
// a line that does not fit what is left of a block opening the next one,
// 0x1A after the last line; the export writes each line with CR LF and
// one 0x1A at the end; a condense of the file gives the same blocks again.
// Then the faults: a run of blocks that cannot be written, once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "memo/memo_record.h"
#include "ops/condense.h"
#include "ops/record_export.h"
#include "ops/record_import.h"
#include "platform/file_io.h"
#include "support/file_faults.h"
#include "support/ops_fixture.h"
#include "support/test_dir.h"

namespace {

const char* const memo_name = "bulk.qj7";


// The content blocks of `lines` starting at `first`, as the layout has them.
std::string model_blocks(const std::vector<std::string>& lines, int32_t first, int32_t* count) {
  std::vector<std::string> blocks(1);
  for (const std::string& line : lines) {
    if (blocks.back().size() + line.size() + 1 > 2044) blocks.emplace_back();
    blocks.back() += line + std::string(1, '\0');
  }
  std::string out;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const int32_t next = k + 1 < blocks.size() ? first + static_cast<int32_t>(k + 1) * 2048 : -1;
    std::string block = memo_fixture_le32(next) + blocks[k];
    block.resize(2048, '\x1A');
    out += block;
  }
  *count = static_cast<int32_t>(blocks.size());
  return out;
}

// Everything after the header of a file that holds the one record NAME
// with `lines`: its directory block at 128, its content from 2176.
std::string model_file_body(const std::string& name, const std::vector<std::string>& lines, int32_t* length) {
  int32_t count = 0;
  const std::string content = model_blocks(lines, 2176, &count);
  std::string directory = memo_fixture_le32(-1) + std::string(4, '\0') + memo_fixture_le32(2176) +
                          memo_fixture_le32(2176 + (count - 1) * 2048) + memo_fixture_padded(name, 16) + memo_fixture_padded("", 44);
  directory.resize(2048, '\0');
  *length = 128 + 2048 + count * 2048;
  return directory + content;
}

// A condense without a screen, and the messages its result holds.
const condense_hooks quiet_condense = {nullptr, nullptr, nullptr, nullptr};
std::vector<int> condense_told;
int condense_quietly() {
  const memo_result result = condense_memo_file_with(&quiet_condense);
  condense_told.assign(result.messages, result.messages + result.count);
  return memo_ok(result) ? 0 : -1;
}

std::string model_export(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "\x1A";
}

class bulk_bytes_test : public ops_fixture {
 protected:
  void SetUp() override {
    ops_fixture::SetUp();
    ASSERT_EQ(memo_fixture_value(memo_create(memo_name)), 0);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    std::snprintf(memo.path, memo_path_size, "%s", memo_name);
  }
};

struct fixture_row {
  const char* what;
  std::string text;                  // the DOS file
  std::vector<std::string> lines;    // the record's lines
  std::vector<std::string> boxes;    // shown by the import
};

std::vector<fixture_row> fixture_rows() {
  const std::string b2037(2037, 'b');
  std::vector<fixture_row> rows = {
      {"an empty file", "", {}, {}},
      {"one line", "one\r\n", {"one"}, {}},
      {"one line without its end", "one", {"one"}, {}},
      {"LF alone, CR alone and CR LF", "a\nb\rc\r\nd\r\r\n", {"a", "bc", "d"}, {}},
      {"an empty line between", "a\r\n\r\nb\r\n", {"a", "", "b"}, {}},
      {"0x1A after a line end", "a\r\n\x1A rest", {"a"}, {}},
      // 1000 + 1 and 1042 + 1 fill the 2044 bytes of a block exactly; the
      // next line opens block two.
      {"lines that fill a block exactly",
       std::string(1000, 'x') + "\r\n" + std::string(1042, 'y') + "\r\nz\r\n",
       {std::string(1000, 'x'), std::string(1042, 'y'), "z"},
       {}},
      {"one byte more than a block holds",
       std::string(1000, 'x') + "\r\n" + std::string(1043, 'y') + "\r\n",
       {std::string(1000, 'x'), std::string(1043, 'y')},
       {}},
      {"the longest line, then more", b2037 + "\r\nafter\r\n", {b2037, "after"}, {}},
      {"a line too long keeps the lines before it",
       "kept\r\n" + std::string(2038, 'c') + "\r\nlost\r\n",
       {"kept"},
       {"Memory not enough or disk full !"}},
  };
  // Many blocks: more than one run of them.
  fixture_row many{"many blocks", "", {}, {}};
  for (int i = 0; i < 3 * memo_run_blocks + 5; ++i) {
    std::string line = std::to_string(i) + std::string(700 + i % 300, static_cast<char>('a' + i % 26));
    many.text += line + "\r\n";
    many.lines.push_back(line);
  }
  rows.push_back(many);
  return rows;
}

TEST_F(bulk_bytes_test, import_export_and_condense_write_exactly_the_layout) {
  for (const fixture_row& r : fixture_rows()) {
    SCOPED_TRACE(r.what);
    memo_fixture_clear_state();
    file_io.remove(memo_name);   // a new file each time: memo_create never replaces one
    ASSERT_EQ(memo_fixture_value(memo_create(memo_name)), 0);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    std::snprintf(memo.path, memo_path_size, "%s", memo_name);
    test_dir_write_file("in.txt", r.text);
    int result = -9;
    const std::vector<std::string> boxes = ops_fixture_run_boxes(
        [&] { result = read_file_into_record("in.txt", memo_fixture_padded("REC", 16).c_str(), memo_fixture_padded("", 44).c_str()); },
        std::vector<std::string>(r.boxes.size(), "Esc"));
    EXPECT_EQ(boxes, r.boxes);
    EXPECT_EQ(result, 0);
    int32_t length = 0;
    const std::string body = model_file_body("REC", r.lines, &length);
    std::string bytes = test_dir_read_file(memo_name);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(length));
    EXPECT_EQ(memo_fixture_get32(bytes, 4), length) << "file_length";
    EXPECT_EQ(memo_fixture_get32(bytes, 8), -1) << "free_head";
    EXPECT_EQ(memo_fixture_get32(bytes, 12), 128) << "directory_head";
    EXPECT_TRUE(bytes.substr(128) == body) << "the blocks differ from the layout";
    const std::string header = bytes.substr(0, 128);

    ::unlink("out.txt");
    EXPECT_EQ(export_record("out.txt", 2176, export_preserve_remark), 0);
    EXPECT_TRUE(test_dir_read_file("out.txt") == model_export(r.lines)) << "the export differs";

    condense_told.clear();
    ASSERT_EQ(condense_quietly(), 0);
    EXPECT_TRUE(condense_told.empty());
    bytes = test_dir_read_file(memo_name);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(length));
    EXPECT_TRUE(bytes.substr(128) == body) << "the condensed blocks differ from the layout";
    EXPECT_EQ(bytes.substr(0, 16), header.substr(0, 16)) << "tag, file_length, free_head, directory_head";
    EXPECT_EQ(memo_fixture_check(memo_name), "");
  }
}

TEST_F(bulk_bytes_test, a_condense_whose_directory_blocks_fall_on_both_sides_of_a_run_keeps_every_record) {
  // 40 records of 20 blocks each: the 800 blocks go out in several runs, and
  // the first 30 records' content runs past the end of the run that holds
  // their directory block.
  std::map<std::string, std::vector<std::string>> written;
  for (int r = 0; r < 40; ++r) {
    std::vector<std::string> lines;
    for (int k = 0; k < 20; ++k) lines.push_back(std::to_string(r) + ":" + std::string(1500, static_cast<char>('a' + k)));
    const std::string name = "N" + std::to_string(100 + r);
    memo_fixture_add(name, "r" + std::to_string(r), lines);
    written[memo_fixture_padded(name, 16)] = lines;
  }
  condense_told.clear();
  ASSERT_EQ(condense_quietly(), 0);
  EXPECT_TRUE(condense_told.empty());
  EXPECT_EQ(memo_fixture_check(memo_name), "");
  const std::string bytes = test_dir_read_file(memo_name);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(128 + (2 + 40 * 20) * 2048));
  // Directory block 2 stands right after the content of the first 30 records.
  EXPECT_EQ(memo_fixture_get32(bytes, 128), 128 + (1 + 30 * 20) * 2048);
  const auto records = memo_fixture_records(memo_name);
  ASSERT_EQ(records.size(), 40u);
  for (const auto& [name, record] : records) EXPECT_TRUE(record.lines == written[name]) << name;
}

// The n-th write of whole blocks into the content (past the first
// directory block) fails, once.
int block_writes_seen = 0;
int fail_block_write_at = -1;
long failing_content_run(int fd, const void* buffer, long count, int64_t offset) {
  if (fd == memo.fd && count % 2048 == 0 && offset >= 2176 && ++block_writes_seen == fail_block_write_at) {
    return -1;
  }
  return file_io_native().pwrite(fd, buffer, count, offset);
}

// No record is kept cut short: whichever run fails, the record is not
// saved and nothing of it is left in the file.
TEST_F(bulk_bytes_test, a_run_that_cannot_be_written_keeps_no_part_of_the_record) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 2 * memo_run_blocks + 3; ++i) {
    lines.push_back(std::string(1500, static_cast<char>('a' + i % 26)));   // one line a block
    text += lines.back() + "\r\n";
  }
  test_dir_write_file("in.txt", text);
  for (const int failing_run : {1, 2, 3}) {
    SCOPED_TRACE(failing_run);
    memo_fixture_clear_state();
    file_io.remove(memo_name);   // a new file each time: memo_create never replaces one
    ASSERT_EQ(memo_fixture_value(memo_create(memo_name)), 0);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    std::snprintf(memo.path, memo_path_size, "%s", memo_name);
    block_writes_seen = 0;
    fail_block_write_at = failing_run;
    int result = -9;
    std::vector<std::string> boxes;
    {
      file_faults_scope faults;
      file_io.pwrite = failing_content_run;
      boxes = ops_fixture_run_boxes(
          [&] { result = read_file_into_record("in.txt", memo_fixture_padded("REC", 16).c_str(), memo_fixture_padded("", 44).c_str()); },
          {"Esc"});
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"Disk read error."});
    memo_fixture_clear_state();
    EXPECT_EQ(memo_fixture_check(memo_name), "") << "nothing of the failed run is left";
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(memo_fixture_records(memo_name).empty());
    EXPECT_EQ(test_dir_read_file(memo_name).size(), 128u) << "the new directory block went with the record";
  }
}

// The first write of the export's text comes back short after `short_at`
// bytes (-1: fails with nothing written).
long short_at = -1;
int text_writes_seen = 0;
long short_first_text_write(int fd, const void* buffer, long count) {
  if (fd != memo.fd && count > 1 && ++text_writes_seen == 1) {
    if (short_at < 0) return -1;
    return file_io_native().write(fd, buffer, short_at);
  }
  return file_io_native().write(fd, buffer, count);
}

// Wherever the export's write stops short, the file is not made: no part
// of a record's text is left under its name.
TEST_F(bulk_bytes_test, a_short_export_write_anywhere_leaves_no_file) {
  // Three blocks: two lines in each.
  const std::vector<std::string> lines = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c'),
                                          std::string(1000, 'd'), std::string(1000, 'e'), "f"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  test_dir_write_file("in.txt", text);
  ASSERT_EQ(read_file_into_record("in.txt", memo_fixture_padded("REC", 16).c_str(), memo_fixture_padded("", 44).c_str()), 0);
  const std::string block_text[3] = {lines[0] + "\r\n" + lines[1] + "\r\n", lines[2] + "\r\n" + lines[3] + "\r\n",
                                     lines[4] + "\r\n" + lines[5] + "\r\n"};
  const long one = static_cast<long>(block_text[0].size());
  for (const long stop : {-1L, 0L, 500L, 1002L, one, one + 1500, 2 * one + 3}) {
    SCOPED_TRACE(stop);
    ::unlink("out.txt");
    short_at = stop;
    text_writes_seen = 0;
    file_io.write = short_first_text_write;
    const std::vector<std::string> boxes =
        ops_fixture_run_boxes([] { export_record("out.txt", 2176, export_preserve_remark); }, {"Esc"});
    file_io_reset();
    EXPECT_EQ(boxes, std::vector<std::string>{"Disk read error."});
    EXPECT_EQ(test_dir_listing("."), std::string("bulk.qj7 in.txt")) << "no out.txt, no temporary file";
  }
}

}  // namespace
