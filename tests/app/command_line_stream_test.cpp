// `add` reads its text in pieces: the record is the one the menu's import
// makes of the same text, whatever its size, in memory that does not grow
// with the text; a text refused on the way leaves nothing stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "env/terminal_text.h"
#include "memo/memo_file.h"
#include "ops/record_import.h"
#include "support/ops_fixture.h"
#include "support/program_run.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

using run_result = program_run_result;

run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
  return program_run(arguments, input);
}

using command_line_stream_test = ops_fixture;

// A text of about `size` bytes of UTF-8 lines that code page 437 stores:
// letters of one, two and three UTF-8 bytes (so that the 64 KB pieces read
// and the 2048-byte pieces of the converted text fall inside characters
// and lines everywhere), CR LF and LF line ends, empty lines, CR bytes
// inside lines, and 0x1A bytes inside lines (none where a line starts, nor
// zero bytes: a memo file cannot keep them, and add refuses them).  No
// stored line is longer than 2037 bytes.
std::string mixed_text(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  // Picked by random() % 9.
  const char* const letters[] = {"a", "Z", " ", "\t", "\xC3\xA9", "\xCE\xB1", "\xE2\x94\x80", "\xE2\x95\x94", "\r"};
  std::string text;
  while (text.size() < size) {
    const unsigned kind = random() % 16;
    int stored = kind == 0 ? 0 : kind == 1 ? 2037 : static_cast<int>(random() % 300);
    while (stored > 0) {
      const unsigned pick = random() % 9;
      text += letters[pick];
      if (pick != 8) --stored;   // a CR is dropped
      if (stored > 0 && pick != 8 && random() % 500 == 0) {
        text += '\x1A';          // inside the line
        --stored;
      }
    }
    text += random() % 2 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// Where two byte strings first differ ("the same" when they do not), so
// that a failure does not print megabytes.
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "the same";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "different from byte " + std::to_string(at) + " (sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ")";
}

// The memo file's bytes without the creation date of its header.
std::string without_date(std::string bytes) {
  if (bytes.size() >= 26) bytes.replace(16, 10, 10, '-');
  return bytes;
}

TEST_F(command_line_stream_test, a_text_of_megabytes_makes_the_file_the_menus_import_makes) {
  const std::string text = mixed_text(3 << 20, 17);
  std::string dos;
  ASSERT_TRUE(terminal_text_from_utf8(terminal_text_cp437, text.data(), text.size(), &dos));
  test_dir_write_file("text.txt", text);
  test_dir_write_file("dos.txt", dos);
  memo_fixture_open_new("menu.mem");
  int imported = -9;
  const std::vector<std::string> boxes = ops_fixture_run_boxes(
      [&] {
        imported = read_file_into_record("dos.txt", memo_fixture_padded("REC", 16).c_str(),
                                         memo_fixture_padded("both ways", 44).c_str());
      },
      {});
  ASSERT_EQ(imported, 0);
  EXPECT_TRUE(boxes.empty());
  memo_fixture_clear_state();
  const std::string by_menu = without_date(memo_fixture_file_bytes("menu.mem"));
  ASSERT_GT(by_menu.size(), 1u << 20) << "the record holds megabytes";

  struct source_case {
    const char* what;
    std::string file;
    std::string input;
  } sources[] = {{"a text file", "text.txt", ""}, {"standard input", "-", text}};
  for (const source_case& s : sources) {
    SCOPED_TRACE(s.what);
    ::unlink("cli.mem");
    const run_result added =
        run({"add", "cli.mem", s.file, "--name", "REC", "--remark", "both ways", "--create"}, s.input);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(first_difference(without_date(test_dir_read_file("cli.mem")), by_menu), "the same")
        << "add and the menu's import made different files";
  }
}

// A text file of `size` bytes, all zero but for `lines` written at their
// offsets: a sparse file, made at once and read as fast as memory.
void write_sparse(const std::string& name, int64_t size, const std::vector<std::pair<int64_t, std::string>>& lines) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const auto& [offset, bytes] : lines) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

// Memory `add` may take beyond what it takes for a text of one line.
const long memory_room_kb = 24 * 1024;

TEST_F(command_line_stream_test, memory_does_not_grow_with_the_text_and_a_text_too_large_is_refused_unread) {
  test_dir_write_file("small.txt", "one line\n");
  long small_kb = 0;
  run_result r = program_run_measured({"add", "book.mem", "small.txt", "--create"}, "", &small_kb);
  ASSERT_EQ(r.status, 0) << r.err;
  // 64 MB of lines: a text held whole would be held twice, as read and as
  // converted.
  const int64_t mb = 1 << 20;
  {
    std::string piece;
    for (int i = 0; i < 1024; ++i) piece += std::string(1023, static_cast<char>('a' + i % 26)) + "\n";
    const int fd = ::open("sparse.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    ::close(fd);
  }
  long sparse_kb = 0;
  r = program_run_measured({"add", "book.mem", "sparse.txt"}, "", &sparse_kb);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listed = run({"ls", "book.mem", "--tsv"}).out;
  EXPECT_NE(listed.find("sparse.txt\t\t65536\t67043328\n"), std::string::npos) << listed;
  std::printf("peak memory: one line %ld KB, 64 MB %ld KB\n", small_kb, sparse_kb);
  EXPECT_LT(sparse_kb, small_kb + memory_room_kb) << "a text of 64 MB took " << sparse_kb << " KB, one line "
                                                  << small_kb << " KB";

  // More than a memo file can address: refused by its size.
  // (Into a memo file of its own, which holds only the one line.)
  write_sparse("huge.txt", 3 * 1024 * mb, {{0, "a line\n"}});
  ASSERT_EQ(run({"add", "small.mem", "small.txt", "--create"}).status, 0);
  const std::string before = test_dir_read_file("small.mem");
  long huge_kb = 0;
  r = program_run_measured({"add", "small.mem", "huge.txt"}, "", &huge_kb);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qj7memo: huge.txt: too large for a memo file\n");
  EXPECT_LT(huge_kb, small_kb + memory_room_kb);
  EXPECT_EQ(test_dir_read_file("small.mem"), before);
  ::unlink("sparse.txt");
  ::unlink("huge.txt");
}

// `count` short lines numbered from 1, with `line` in place of line `at`
// (0: none) and `other` in place of line `other_at`.
std::string lines_with(int count, int at, const std::string& line, int other_at = 0, const std::string& other = "") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i == at) {
      text += line;
    } else if (i == other_at) {
      text += other;
    } else {
      text += "line " + std::to_string(i) + " of a text read in pieces";
    }
    text += "\n";
  }
  return text;
}

TEST_F(command_line_stream_test, a_text_refused_part_way_leaves_nothing_stored_and_tells_what_it_told_before) {
  ASSERT_EQ(run({"add", "book.mem", "-", "--name", "OLD", "--create"}, "old line\n").status, 0);
  const std::string too_long = "qj7memo: SOURCE: a line is longer than 2037 bytes, or Memory not enough or disk full !\n";
  const std::string snow = "\xE2\x98\x83";
  const std::string acute = "\xC3\xA9";
  auto no_code = [](int line) {
    return "qj7memo: SOURCE: line " + std::to_string(line) + ": not UTF-8, or a character with no code in code page 437\n";
  };
  std::string acutes_2037;
  std::string acutes_2038;
  for (int i = 0; i < 2037; ++i) acutes_2037 += acute;
  acutes_2038 = acutes_2037 + acute;
  struct refusal_case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
    std::string err;   // SOURCE stands for the text's name; "" when it is added
  } cases[] = {
      {"a line too long after many blocks", lines_with(60000, 50000, std::string(2038, 'x')), {}, too_long},
      {"2038 letters of two UTF-8 bytes", lines_with(10, 5, acutes_2038), {}, too_long},
      {"a character with no code far into the text", lines_with(120000, 100000, "snow " + snow), {}, no_code(100000)},
      {"bytes that are not UTF-8 at the end", lines_with(3000, 0, "") + "\xE2\x98", {}, no_code(3001)},
      {"a line too long before a character with no code", lines_with(60000, 10, std::string(3000, 'x'), 50000, snow),
       {}, no_code(50000)},
      {"an existing name and a character with no code", lines_with(40000, 30000, snow), {"--name", "OLD"},
       no_code(30000)},
      {"a replace whose text has a line too long", lines_with(60000, 59000, std::string(2038, 'x')),
       {"--name", "OLD", "--replace"}, too_long},
      {"2037 letters of two UTF-8 bytes are kept", lines_with(10, 5, acutes_2037), {}, ""},
  };
  int n = 0;
  for (const refusal_case& c : cases) {
    for (const bool from_input : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (from_input ? ", standard input" : ", a file"));
      const std::string file = "t" + std::to_string(n++) + ".txt";
      test_dir_write_file(file, c.text);
      std::vector<std::string> arguments = {"add", "book.mem", from_input ? "-" : file};
      if (c.options.empty()) {
        arguments.push_back("--name");
        arguments.push_back("T" + std::to_string(n));
      }
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      const std::string before = test_dir_read_file("book.mem");
      const run_result r = run(arguments, from_input ? c.text : "");
      std::string err = c.err;
      const size_t source = err.find("SOURCE");
      if (source != std::string::npos) err.replace(source, 6, from_input ? "-" : file);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, err.empty() ? 0 : 1);
      if (err.empty()) {
        EXPECT_EQ(first_difference(run({"cat", "book.mem", "T" + std::to_string(n)}).out, c.text), "the same");
        continue;
      }
      EXPECT_EQ(test_dir_read_file("book.mem"), before) << "the refused text left something in the file";
    }
  }
  EXPECT_EQ(run({"cat", "book.mem", "OLD"}).out, "old line\n");
  EXPECT_EQ(run({"check", "book.mem"}).status, 0) << run({"check", "book.mem"}).out;
}

TEST_F(command_line_stream_test, a_big5_pair_across_the_pieces_read_keeps_its_one_code) {
  // U+00CA and a combining macron after it have one Big5 code (0x8862);
  // the macron alone has none.  The pair ends the first 64 KB piece read,
  // whose last character boundaries lie inside it.
  const std::string pair = "\xC3\x8A\xCC\x84";
  std::string text;
  for (int i = 0; i < 655; ++i) text += std::string(99, 'a') + "\n";
  text += std::string(65532 - text.size(), 'b');
  ASSERT_EQ(text.size(), 65532u);
  text += pair + "\n";
  test_dir_write_file("big5.txt", text);
  const std::vector<std::string> chinese = {"QJ7_CHINESE=1", "LANG=C.UTF-8"};
  tmux_session_process_result r =
      tmux_session_run_process({QJ7_BINARY, "add", "big5.mem", "big5.txt", "--name", "PAIR", "--create"}, "", chinese);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err;
  r = tmux_session_run_process({QJ7_BINARY, "cat", "--raw", "big5.mem", "PAIR"}, "", chinese);
  const std::string expected = text.substr(0, 65532) + "\x88\x62\n";
  EXPECT_EQ(first_difference(r.out, expected), "the same") << "the end of the record: " << r.out.substr(65500);
}

}  // namespace
