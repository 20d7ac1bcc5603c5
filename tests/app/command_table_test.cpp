// The command table seen from outside: each command's --help against the
// general --help, the bash completion script and the manual page's
// synopsis; the option forms getopt_long takes; record names as shell
// patterns; a memo file of a long path; the system's reasons in messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

// Reads from the source tree, as the tests run in a directory of their own. A file that cannot be
// opened gives an empty string, not an error here.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QJ7_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The long options (--name) of `text`.
std::set<std::string> long_options(const std::string& text) {
  // A set drops repeats and the order of the text, so two texts agree when they name the same
  // options, however often and in whatever order.
  std::set<std::string> found;
  // A letter has to follow the two hyphens, so a bare -- is not taken for an option, and of
  // --name=X only --name is found.
  const std::regex option("--[a-z][a-z-]*");
  for (auto i = std::sregex_iterator(text.begin(), text.end(), option); i != std::sregex_iterator(); ++i) {
    found.insert(i->str());
  }
  return found;
}

// Four records, each with its own name as its only line, so what cat prints tells which records
// were picked. ALPHA and ALPINE share a beginning, and a[1] holds characters that mean something
// in a pattern.
class command_table_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    for (const char* name : {"ALPHA", "ALPINE", "BETA", "a[1]"}) {
      // --create is given every time: the first add makes the memo file, and the later ones accept
      // that it exists.
      const program_run_result made = program_run({"add", "book.mem", "-", "--name", name, "--create"}, std::string(name) + "\n");
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }
  void TearDown() override { test_dir_leave(&dir_); }
  test_dir dir_;
};

// The general --help is the measure for the list of commands, and each command's own --help for
// its options. The completion script and the manual page are compared with these, so a new option
// has to be entered in all of them.
TEST_F(command_table_test, every_command_help_the_completion_and_the_manual_page_agree) {
  const program_run_result general = program_run({"--help"});
  ASSERT_EQ(general.status, 0);
  std::vector<std::string> commands;
  // Matches a row such as a line break, two spaces, "cat" and an upper-case letter after a space.
  // The capital, which begins the operand, keeps indented sentences out.
  const std::regex row("\n  ([a-z]+) [A-Z]");
  for (auto i = std::sregex_iterator(general.out.begin(), general.out.end(), row); i != std::sregex_iterator(); ++i) {
    commands.push_back((*i)[1]);
  }
  // Guards the loop below, which would pass without checking anything if the pattern found no
  // rows. A command added to the program needs this number raised.
  ASSERT_EQ(commands.size(), 10u) << general.out;

  const std::string completion = read_source("share/bash-completion/completions/qj7memo");
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(completion, listed, std::regex("local commands=\"([a-z ]+)\"")));
  std::string joined;
  for (const std::string& c : commands) joined += (joined.empty() ? "" : " ") + c;
  // Compares the order as well as the names: the script has to list the commands as the general
  // help does.
  EXPECT_EQ(listed[1].str(), joined);

  std::string page = read_source("doc/qj7memo.1");
  // The page writes a hyphen as a backslash and a hyphen, which the search for options would not
  // recognise: \-\-tsv becomes --tsv.
  page = std::regex_replace(page, std::regex("\\\\-"), "-");
  const std::string synopsis = page.substr(page.find(".SH SYNOPSIS"), page.find(".SH DESCRIPTION") - page.find(".SH SYNOPSIS"));

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const program_run_result help = program_run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: qj7memo " + command + " FILE", 0), 0u) << help.out;
    EXPECT_EQ(program_run({command, "-h"}).out, help.out);
    // Only the part from "Options:" on is searched. Without that word in the help, substr would be
    // given npos and throw std::out_of_range.
    const std::set<std::string> options = long_options(help.out.substr(help.out.find("Options:")));
    EXPECT_TRUE(options.count("--help") == 1);

    std::smatch offered;
    // Finds the command's branch in the script, its name with a closing parenthesis and an echo of
    // the words offered.
    ASSERT_TRUE(std::regex_search(completion, offered, std::regex("\n +" + command + "\\) echo \"([^\"]*)\"")));
    EXPECT_EQ(long_options(offered[1].str()), options);

    // The synopsis line of the command runs to the next .br.
    const size_t at = synopsis.find(".B qj7memo " + command + "\n");
    // Must stop the test here, since the substr below would throw for a position of npos.
    ASSERT_NE(at, std::string::npos);
    // For a last command with no .br after it, the count comes out larger than what is left, and
    // substr then takes the rest of the synopsis.
    std::set<std::string> in_page = long_options(synopsis.substr(at, synopsis.find(".br", at) - at));
    in_page.insert("--help");   // "qj7memo COMMAND --help" covers every command
    EXPECT_EQ(in_page, options);
  }
}

struct option_case {
  const char* title;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::string err;
  int status;
  const char* made;   // a file the run writes, or null
};

TEST_F(command_table_test, options_take_every_getopt_form) {
  const std::string usage = " (qj7memo --help tells the usage)\n";
  // The folder has to be there before the rows run, as extract refuses one that is missing.
  ASSERT_EQ(::mkdir("out", 0755), 0);
  ASSERT_EQ(program_run({"add", "book.mem", "-", "--name=-dash"}, "dashed\n").status, 0);
  // The rows depend on their order: the one with -kC expects the out/BETA that the first row
  // wrote. The shortened options work only while one long option begins that way: --dir is taken
  // for --directory, but --re fits both --remark and --replace.
  const option_case cases[] = {
      {"a value attached to a short option", {"extract", "book.mem", "-Cout", "BETA"}, "", "", "", 0, "out/BETA"},
      {"a value after =", {"extract", "book.mem", "--directory=out", "ALPHA"}, "", "", "", 0, "out/ALPHA"},
      {"a unique beginning of a long option", {"extract", "book.mem", "--dir", "out", "ALPINE", "--pre"}, "", "", "", 0,
       "out/ALPINE"},
      {"short options together", {"extract", "book.mem", "-kC", "out", "BETA"}, "", "", "qj7memo: out/BETA: exists (without -k it is replaced)\n", 1,
       nullptr},
      {"-- ends the options", {"cat", "book.mem", "--", "-dash"}, "", "dashed\n", "", 0, nullptr},
      {"an option before the memo file", {"ls", "--ts", "book.mem", "BETA"}, "", "", "qj7memo: ls takes one memo file" + usage, 2,
       nullptr},
      {"- alone is standard input", {"add", "book.mem", "-", "--name", "IN"}, "in\n", "", "", 0, nullptr},
      {"an ambiguous beginning", {"add", "book.mem", "-", "--re", "x"}, "", "",
       "qj7memo: option '--re' is ambiguous (--remark, --replace)" + usage, 2, nullptr},
      {"a value for an option that takes none", {"ls", "book.mem", "--tsv=yes"}, "", "",
       "qj7memo: option '--tsv' takes no value" + usage, 2, nullptr},
      {"a short option without its value", {"extract", "book.mem", "-C"}, "", "", "qj7memo: option '-C' needs a value" + usage, 2,
       nullptr},
      {"an unknown short option", {"cat", "book.mem", "-x", "BETA"}, "", "", "qj7memo: unknown option '-x'" + usage, 2, nullptr},
      {"help before a missing file", {"cat", "--he"}, "", "", "", 0, nullptr},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.title);
    const program_run_result r = program_run(c.arguments, c.input);
    // The help row is known by its title, and only the beginning of its long output is compared.
    // Renaming that row means changing the title here too.
    if (std::string(c.title) != "help before a missing file") EXPECT_EQ(r.out, c.out);
    else EXPECT_EQ(r.out.rfind("Usage: qj7memo cat FILE NAME", 0), 0u) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.made != nullptr) {
      bool exists = false;
      test_dir_read_file(c.made, &exists);
      EXPECT_TRUE(exists) << c.made;
    }
  }
  // Shows that the row reading standard input stored the text, which its empty output and status 0
  // alone do not.
  EXPECT_EQ(program_run({"cat", "book.mem", "IN"}).out, "in\n");
}

struct pattern_case {
  const char* title;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status;
};

TEST_F(command_table_test, record_names_are_shell_patterns) {
  // The row for a[1] passes a\[1]: unquoted, the bracket would be a set of characters and the
  // pattern would match a1. A pattern that matches nothing gives status 1, but the names after it
  // are still handled.
  const pattern_case cases[] = {
      {"a star matches several, in directory order", {"cat", "book.mem", "alp*"}, "ALPHA\nALPINE\n", "", 0},
      {"a question mark is one character", {"cat", "book.mem", "?ETA"}, "BETA\n", "", 0},
      {"a bracket, its letters folded", {"cat", "book.mem", "[b]*"}, "BETA\n", "", 0},
      {"a character class", {"cat", "book.mem", "[[:upper:]]ETA"}, "BETA\n", "", 0},
      {"a backslash quotes a bracket", {"cat", "book.mem", "a\\[1]"}, "a[1]\n", "", 0},
      {"a plain name is looked up as before", {"cat", "book.mem", "beta"}, "BETA\n", "", 0},
      {"a pattern that matches nothing", {"cat", "book.mem", "Z*", "BETA"}, "BETA\n", "qj7memo: Z*: no record's name matches\n", 1},
      {"rm of a pattern that matches nothing", {"rm", "book.mem", "Q?"}, "", "qj7memo: Q?: no record's name matches\n", 1},
  };
  for (const pattern_case& c : cases) {
    SCOPED_TRACE(c.title);
    const program_run_result r = program_run(c.arguments);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  ASSERT_EQ(::mkdir("out", 0755), 0);
  // Fits ALPHA and ALPINE, which hold a P, and not BETA, which the check of out/BETA below
  // confirms.
  EXPECT_EQ(program_run({"extract", "book.mem", "-C", "out", "*P*"}).status, 0);
  EXPECT_EQ(test_dir_read_file("out/ALPHA"), "ALPHA\r\n\x1A");
  bool beta = true;
  test_dir_read_file("out/BETA", &beta);
  EXPECT_FALSE(beta);
  EXPECT_EQ(test_dir_read_file("out/ALPINE"), "ALPINE\r\n\x1A");
  EXPECT_EQ(program_run({"rm", "book.mem", "al*"}).status, 0);
  // The two records left have names of four characters, and so four bytes of text in one line.
  EXPECT_EQ(program_run({"ls", "--tsv", "book.mem"}).out, "BETA\t\t1\t4\na[1]\t\t1\t4\n");
}

TEST_F(command_table_test, a_memo_file_of_a_long_path_works) {
  // Comes to 1 + 6 * 41 = 247 characters, and 256 with the file name, while no single folder name
  // is longer than 40.
  std::string folder = "d";
  for (int i = 0; i < 6; ++i) {
    folder += "/" + std::string(40, static_cast<char>('a' + i));
  }
  // mkdir makes one level at a time, so the path is cut at each slash in turn, beginning with "d".
  // After the last slash find gives npos, substr then takes the whole path, and the loop ends once
  // that folder is made.
  for (size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    ASSERT_EQ(::mkdir(folder.substr(0, at).c_str(), 0755), 0);
  }
  const std::string path = folder + "/long.mem";
  ASSERT_GT(path.size(), 200u);
  program_run_result r = program_run({"add", path, "-", "--name", "DEEP", "--create"}, "deep\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(program_run({"cat", path, "DEEP"}).out, "deep\n");
  r = program_run({"info", path});
  EXPECT_NE(r.out.find(path + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(program_run({"condense", path}).status, 0);
  EXPECT_EQ(program_run({"check", path}).status, 0);
}

TEST_F(command_table_test, failures_tell_the_system_reason) {
  // A file where a folder should be refuses even root.
  test_dir_write_file("plainfile", "");
  program_run_result made = program_run({"add", "plainfile/new.mem", "-", "--name", "X", "--create"}, "x\n");
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err, "qj7memo: plainfile/new.mem: File can not open. (Not a directory)\n");
  // Permission bits do not hold root back, so the failures below would not happen. The check above
  // does not depend on them and has already run.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_EQ(::mkdir("locked", 0555), 0);
  program_run_result r = program_run({"add", "locked/new.mem", "-", "--name", "X", "--create"}, "x\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("locked/new.mem: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;

  // A copy of a sound memo file, so that the missing permission is the only reason for ls to fail.
  test_dir_write_file("secret.mem", test_dir_read_file("book.mem"));
  ASSERT_EQ(::chmod("secret.mem", 0), 0);
  r = program_run({"ls", "secret.mem"});
  EXPECT_EQ(r.err, "qj7memo: secret.mem: File can not open. (Permission denied)\n");

  // extract into a folder it may not write: the reason of the write.
  r = program_run({"extract", "book.mem", "BETA", "-C", "locked"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("locked/BETA: cannot be written: Permission denied"), std::string::npos) << r.err;
  // Without write permission on the folder, nothing inside it could be removed afterwards.
  ASSERT_EQ(::chmod("locked", 0755), 0);
}

}  // namespace
