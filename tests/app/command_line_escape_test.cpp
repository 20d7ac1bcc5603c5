// Control characters on the command line: names and remarks that hold them
// (made here at the memo layer, since `add` refuses them) are shown
// escaped by ls, ls --tsv and in messages, and passed as they are by
// ls -0; `add` refuses them in --name and --remark, and refuses a text
// with a byte a memo file cannot keep, saving nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/memo_fixture.h"
#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

using command_line_escape_test = memo_fixture;

struct named_case {
  std::string stored;   // the name as the file holds it
  std::string plain;    // as ls shows it
  std::string tsv;      // as ls --tsv shows it
  std::string null_tsv; // as ls -0 --tsv gives it
};

// In the directory's order (sorted by name).
const std::vector<named_case> named_cases = {
    {"A\x1b[2JB", "A\\x1b[2JB", "A\\x1b[2JB", "A\x1b[2JB"},
    {"BACK\\SL", "BACK\\SL", "BACK\\\\SL", "BACK\\\\SL"},
    {"DEL\x7f" "E\x01", "DEL\\x7fE\\x01", "DEL\\x7fE\\x01", "DEL\x7f" "E\x01"},
    {"T\tN\nR\r", "T\\tN\\nR\\r", "T\\tN\\nR\\r", "T\\tN\nR\r"},
};

void make_named_file() {
  memo_fixture_open_new("m.mem");
  for (const named_case& c : named_cases) memo_fixture_add(c.stored, "r\a\\b", {"one", "two"});
  memo_fixture_clear_state();
}

std::string padded(const std::string& text) { return text + std::string(text.size() < 16 ? 16 - text.size() : 0, ' '); }

TEST_F(command_line_escape_test, ls_shows_control_characters_escaped_and_ls_0_passes_them) {
  make_named_file();
  std::string plain;
  std::string tsv;
  std::string null_plain;
  std::string null_tsv;
  for (const named_case& c : named_cases) {
    plain += padded(c.plain) + "       2         6  r\\x07\\b\n";
    tsv += c.tsv + "\tr\\x07\\\\b\t2\t6\n";
    null_plain += padded(c.stored) + "       2         6  r\a\\b" + std::string(1, '\0');
    null_tsv += c.null_tsv + "\tr\a\\\\b\t2\t6" + std::string(1, '\0');
  }
  struct run_case {
    std::vector<std::string> arguments;
    std::string out;
  } runs[] = {
      {{"ls", "m.mem"}, plain},
      {{"ls", "m.mem", "--tsv"}, tsv},
      {{"ls", "m.mem", "-0"}, null_plain},
      {{"ls", "m.mem", "--null", "--tsv"}, null_tsv},
  };
  for (const run_case& r : runs) {
    SCOPED_TRACE(r.arguments.back());
    const program_run_result listed = program_run(r.arguments);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, r.out);
  }
  // Every record of --tsv is one line of four fields.
  const program_run_result listed = program_run({"ls", "m.mem", "--tsv"});
  size_t lines = 0;
  for (size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string line = listed.out.substr(at, end - at);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
  }
  EXPECT_EQ(lines, named_cases.size());
}

TEST_F(command_line_escape_test, a_message_names_a_record_with_its_control_characters_escaped) {
  make_named_file();
  const program_run_result missing = program_run({"cat", "m.mem", "NO\x1b]0;owned\x07"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("qj7memo: NO\\x1b]0;owned\\x07: ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
  test_dir_write_file(std::string("A\x1b[2JB"), "in the way\n");
  const program_run_result kept = program_run({"extract", "m.mem", "A*", "-k"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "qj7memo: A\\x1b[2JB: exists (without -k it is replaced)\n");
}

TEST_F(command_line_escape_test, add_refuses_control_characters_and_unkept_bytes_and_saves_nothing) {
  test_dir_write_file("old.txt", "old line\n");
  ASSERT_EQ(program_run({"add", "m.mem", "old.txt", "--name", "REC", "--create"}).status, 0);
  std::string long_text;
  for (int k = 0; k < 70000; ++k) long_text += "x\n";
  struct refusal_case {
    const char* what;
    std::vector<std::string> options;
    std::string text;
    std::string err;
  } refusals[] = {
      {"ESC in the name", {"--name", "A\x1b" "B"}, "fine\n", "qj7memo: A\\x1bB: the record name holds a control character (\\x1b)\n"},
      {"DEL in the name", {"--name", "A\x7f"}, "fine\n", "qj7memo: A\\x7f: the record name holds a control character (\\x7f)\n"},
      {"LF in the remark", {"--name", "REC", "--remark", "ok\nno"}, "fine\n",
       "qj7memo: ok\\nno: the remark holds a control character (\\x0a)\n"},
      {"a zero byte", {"--name", "REC"}, std::string("one\ntw\0o\n", 9),
       "qj7memo: t.txt: line 2: a zero byte, which a memo file cannot keep\n"},
      {"a 0x1A starting a line", {"--name", "REC"}, "one\r\n\r\x1ahidden\nthree\n",
       "qj7memo: t.txt: line 2: a 0x1A byte starting the line, which a memo file cannot keep\n"},
      {"a 0x1A end mark with text after it", {"--name", "REC"}, "one\n\x1a\x1a\n",
       "qj7memo: t.txt: line 2: a 0x1A byte starting the line, which a memo file cannot keep\n"},
      {"a zero byte pieces into the text", {"--name", "REC"}, long_text + std::string(1, '\0'),
       "qj7memo: t.txt: line 70001: a zero byte, which a memo file cannot keep\n"},
  };
  for (const refusal_case& r : refusals) {
    SCOPED_TRACE(r.what);
    test_dir_write_file("t.txt", r.text);
    std::vector<std::string> arguments = {"add", "m.mem", "t.txt", "--replace"};
    arguments.insert(arguments.end(), r.options.begin(), r.options.end());
    const program_run_result added = program_run(arguments);
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.err, r.err);
    EXPECT_EQ(program_run({"cat", "m.mem", "REC"}).out, "old line\n") << "the record stays whole";
    EXPECT_EQ(program_run({"ls", "m.mem", "--tsv"}).out, "REC\t\t1\t8\n") << "nothing else saved";
  }
  EXPECT_EQ(program_run({"check", "m.mem"}).status, 0);

  // What a memo file keeps: a 0x1A inside a line, and 0x1A bytes ending the text.
  struct kept_case {
    std::string text;
    std::string lines;
  } kept[] = {{"a\x1a" "b\n", "a\x1a" "b\n"}, {"one\r\n\x1a", "one\n"}, {"one\n\x1a\x1a", "one\n"}};
  for (const kept_case& k : kept) {
    test_dir_write_file("t.txt", k.text);
    const program_run_result added = program_run({"add", "m.mem", "t.txt", "--name", "KEPT", "--replace"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(program_run({"cat", "m.mem", "KEPT"}).out, k.lines);
  }
}

}  // namespace
