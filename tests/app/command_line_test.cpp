// The commands of the command line, run as the built program without a
// terminal: arguments and standard input in, standard output, standard
// error and the exit status out.  A failing command leaves the memo file
// exactly as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/program_run.h"
#include "support/tmux_session.h"

namespace {

using run_result = program_run_result;

// The program with `arguments`, standard input from `input`.
run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
  return program_run(arguments, input);
}

// One run of the program: what goes in, and the whole text expected on each output. The strings
// are compared entire, so a changed word, space or line end in a message fails its row.
struct command_case {
  const char* title;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

// Gives each test a directory of its own with a memo file of two records, built through the
// program's own add command. When an ASSERT in SetUp fails, the test body is not run, but TearDown
// still is.
class command_line_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the files below and the memo file are named relative to the directory
    // entered here.
    dir_ = test_dir_enter();
    // Two records: ALPHA from a CR LF file, notes.txt (named after its
    // file) with a remark line and a box-drawing character, which code
    // page 437 stores as 0xC4.
    test_dir_write_file("a.txt", "one\r\ntwo\r\n");
    // ls counts this text as 2 lines and 23 bytes: 13 for the remark line and 10 for the other, as
    // the three-byte UTF-8 character is stored as one byte and line ends are not counted. ALPHA is
    // 3 + 3 = 6 in the same way.
    test_dir_write_file("notes.txt", "# remark line\nbody \xE2\x94\x80 box\n");
    test_dir_write_file("plain.txt", "not a memo file\n");
    // Only this first add needs --create. The next one finds the memo file there, and without the
    // option a missing memo file is an error, as a row of the table below shows.
    run_result made = run({"add", "book.mem", "a.txt", "--name", "ALPHA", "--remark", "first record", "--create"});
    ASSERT_EQ(made.status, 0) << made.err;
    made = run({"add", "book.mem", "notes.txt"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  void TearDown() override { test_dir_leave(&dir_); }

  test_dir dir_;
};

// The rows run in order on one memo file. Their expected listings and block counts hold only while
// book.mem keeps the two records of SetUp, so a row that changes the file has to stand after the
// rows that read it.
TEST_F(command_line_test, each_command_gives_its_output_messages_and_status) {
  // Ends the messages about a wrongly written command line, which go with status 2. Failures met
  // while a command is carried out lack this tail and give status 1, except that check gives 2 for
  // a memo file it cannot open.
  const std::string usage = " (qj7memo --help tells the usage)\n";
  // The rows on limits go one byte past them: a name of 17 bytes where 16 fit, a remark of 45
  // where 44 fit, a line of 2038 where 2037 fit. The row of cat with a missing name puts it before
  // ALPHA, to show that the names after it are still printed although the status becomes 1.
  const command_case cases[] = {
      {"version", {"--version"}, "", "qj7memo 1.10\n", "", 0},
      {"unknown option", {"--bogus"}, "", "", "qj7memo: unknown option '--bogus'" + usage, 2},
      {"unknown command after a file name", {"book.mem", "extra"}, "", "", "qj7memo: unknown command 'book.mem'" + usage, 2},
      {"a command without its file", {"ls"}, "", "", "qj7memo: ls needs a memo file" + usage, 2},
      {"an option of another command", {"ls", "book.mem", "--lf"}, "", "", "qj7memo: unknown option '--lf'" + usage, 2},
      {"an option without its value", {"add", "book.mem", "a.txt", "--name"}, "", "",
       "qj7memo: option '--name' needs a value" + usage, 2},
      {"ls in directory order",
       {"ls", "book.mem"},
       "",
       "ALPHA                  2         6  first record\n"
       "notes.txt              2        23\n",
       "",
       0},
      {"ls tab-separated", {"ls", "--tsv", "book.mem"}, "", "ALPHA\tfirst record\t2\t6\nnotes.txt\t\t2\t23\n", "", 0},
      {"cat folds the letters of the name", {"cat", "book.mem", "alpha"}, "", "one\ntwo\n", "", 0},
      {"cat converts code page 437 to UTF-8", {"cat", "book.mem", "notes.txt"}, "", "# remark line\nbody \xE2\x94\x80 box\n",
       "", 0},
      {"cat --raw gives the stored bytes", {"cat", "--raw", "book.mem", "notes.txt"}, "", "# remark line\nbody \xC4 box\n",
       "", 0},
      {"cat of several records, one missing",
       {"cat", "book.mem", "ghost", "ALPHA"},
       "",
       "one\ntwo\n",
       "qj7memo: ghost: Record Not Found.\n",
       1},
      {"a missing memo file", {"cat", "nofile.mem", "X"}, "", "", "qj7memo: nofile.mem: File Not Found\n", 1},
      {"a file that is not a memo file", {"ls", "plain.txt"}, "", "", "qj7memo: plain.txt: This file is not QJ7 memo file !\n",
       1},
      {"a directory as the memo file", {"ls", "."}, "", "", "qj7memo: .: This file is not QJ7 memo file !\n", 1},
      {"add from standard input needs a name", {"add", "book.mem", "-"}, "x\n", "", "qj7memo: -: standard input needs --name\n",
       1},
      {"a name longer than 16 bytes",
       {"add", "book.mem", "-", "--name", "seventeen bytes!!"},
       "x\n",
       "",
       "qj7memo: seventeen bytes!!: the record name does not fit 16 bytes\n",
       1},
      {"a character with no code in code page 437",
       {"add", "book.mem", "-", "--name", "snow\xE2\x98\x83"},
       "x\n",
       "",
       "qj7memo: snow\xE2\x98\x83: the record name is not UTF-8 or has a character with no code in code page 437\n",
       1},
      {"content with no code in code page 437",
       {"add", "book.mem", "-", "--name", "SNOW"},
       "fine\nsnow \xE2\x98\x83\n",
       "",
       "qj7memo: -: line 2: not UTF-8, or a character with no code in code page 437\n",
       1},
      {"content that is not UTF-8", {"add", "book.mem", "-", "--name", "BAD"}, "\xFF\n", "",
       "qj7memo: -: line 1: not UTF-8, or a character with no code in code page 437\n", 1},
      {"a remark longer than 44 bytes",
       {"add", "book.mem", "-", "--name", "R", "--remark", std::string(45, 'r')},
       "x\n",
       "",
       "qj7memo: " + std::string(45, 'r') + ": the remark does not fit 44 bytes\n",
       1},
      {"an empty name", {"add", "book.mem", "-", "--name", ""}, "x\n", "", "qj7memo: Parameter Error !\n", 1},
      {"an existing name without --replace",
       {"add", "book.mem", "a.txt", "--name", "alpha"},
       "",
       "",
       "qj7memo: alpha: Record existing (--replace replaces it)\n",
       1},
      {"--name with two files", {"add", "book.mem", "a.txt", "notes.txt", "--name", "X"}, "", "",
       "qj7memo: --name and --remark go with one text file" + usage, 2},
      {"a missing text file", {"add", "book.mem", "gone.txt"}, "", "", "qj7memo: gone.txt: File Not Found\n", 1},
      {"a memo file as the text file", {"add", "book.mem", "book.mem", "--name", "SELF"}, "", "",
       "qj7memo: book.mem: File Type Error !\n", 1},
      {"a line too long for a record",
       {"add", "book.mem", "-", "--name", "LONG"},
       std::string(2038, 'x') + "\n",
       "",
       "qj7memo: -: a line is longer than 2037 bytes, or Memory not enough or disk full !\n",
       1},
      {"add without --create to a missing file", {"add", "new.mem", "a.txt"}, "", "", "qj7memo: new.mem: File Not Found\n",
       1},
      {"rm of a record that is not there", {"rm", "book.mem", "ghost"}, "", "", "qj7memo: ghost: Record Not Found.\n", 1},
      {"ls takes one memo file", {"ls", "book.mem", "book.mem"}, "", "", "qj7memo: ls takes one memo file" + usage, 2},
      {"extract into a folder that is not there", {"extract", "book.mem", "-C", "nowhere"}, "", "",
       "qj7memo: nowhere: not a directory\n", 1},
      {"check of a sound file", {"check", "book.mem"}, "", "book.mem: sound: 2 records, 3 blocks, 0 free\n", "", 0},
      {"check of a missing file", {"check", "nofile.mem"}, "", "", "qj7memo: nofile.mem: File Not Found\n", 2},
      {"check of a directory", {"check", "."}, "", "", "qj7memo: .: File can not open.\n", 2},
      // Last, as it adds a record.
      {"a name of 16 bytes in UTF-8 that code page 437 makes 8",
       {"add", "book.mem", "-", "--name", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       "x\n",
       "",
       "",
       0},
  };
  for (const command_case& c : cases) {
    // Puts the title of the row into the failure messages, since every row fails at the same
    // source lines.
    SCOPED_TRACE(c.title);
    // Read again for each row, so that a failed command is measured against the file as it stood
    // just before that command.
    const std::string before = test_dir_read_file("book.mem");
    const run_result r = run(c.arguments, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // Rows with status 0 are left out, because a successful add is meant to change the file.
    if (c.status != 0) {
      EXPECT_EQ(test_dir_read_file("book.mem"), before) << "a failed command changed the memo file";
    }
  }
}

TEST_F(command_line_test, help_goes_to_standard_output_and_names_every_command) {
  const run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A search backwards from position 0 can match only at position 0, so this asks whether the help
  // begins with the usage line.
  EXPECT_EQ(r.out.rfind("Usage: qj7memo [MEMOFILE]\n", 0), 0u) << r.out;
  // The line break and two spaces put before each name, and the space after it, tie the match to
  // the start of a row in the help. A command merely mentioned in a sentence does not count.
  for (const char* command : {"ls ", "cat ", "extract ", "add ", "rm ", "condense ", "info ", "check "}) {
    EXPECT_NE(r.out.find(std::string("\n  ") + command), std::string::npos) << command;
  }
}

TEST_F(command_line_test, rm_deletes_and_condense_gives_the_space_back) {
  // The header of 128 bytes and three blocks of 2048: one for the directory and one for each of
  // the two short records, 6272 bytes together.
  ASSERT_EQ(test_dir_read_file("book.mem").size(), 128u + 3 * 2048);
  run_result r = run({"rm", "book.mem", "ALPHA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"ls", "--tsv", "book.mem"}).out, "notes.txt\t\t2\t23\n");
  // The block of ALPHA moves to the free count but stays in the total of 3, as the file has not
  // shrunk yet.
  EXPECT_EQ(run({"check", "book.mem"}).out, "book.mem: sound: 1 records, 3 blocks, 1 free\n");
  EXPECT_EQ(test_dir_read_file("book.mem").size(), 128u + 3 * 2048) << "a delete only frees the blocks";

  r = run({"condense", "book.mem"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Joining the two outputs checks with one comparison that condense printed nothing on either.
  EXPECT_EQ(r.out + r.err, "");
  // One block fewer, 128 + 4096 = 4224 bytes: the block that rm freed has left the file.
  EXPECT_EQ(test_dir_read_file("book.mem").size(), 128u + 2 * 2048);
  EXPECT_EQ(run({"check", "book.mem"}).out, "book.mem: sound: 1 records, 2 blocks, 0 free\n");
  // The remaining record must still read back whole after the file was made shorter, which the
  // size and the block counts alone would not show.
  EXPECT_EQ(run({"cat", "book.mem", "notes.txt"}).out, "# remark line\nbody \xE2\x94\x80 box\n");
}

// The name is given as alpha while the record is ALPHA. Letters are folded when names are
// compared, so this replaces the record instead of adding a second one.
TEST_F(command_line_test, add_replace_takes_the_new_text_and_the_file_stays_sound) {
  run_result r = run({"add", "book.mem", "-", "--name", "alpha", "--remark", "again", "--replace"}, "three\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"cat", "book.mem", "ALPHA"}).out, "three\n");
  // The entry keeps the name as now given.
  EXPECT_EQ(run({"ls", "--tsv", "book.mem"}).out, "alpha\tagain\t1\t5\nnotes.txt\t\t2\t23\n");
  // The second run of check only supplies the text for the message. What is streamed into an
  // EXPECT is evaluated when it fails, so a passing test runs check once.
  EXPECT_EQ(run({"check", "book.mem"}).status, 0) << run({"check", "book.mem"}).out;
}

TEST_F(command_line_test, info_shows_the_figures_of_the_information_screen) {
  const run_result r = run({"info", "book.mem"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Three blocks of 2048 and the header: directory and content, all in use.
  for (const char* line : {"MemoFile Name: book.mem\n", "Record Amount: 2\n", "Sort  Method : Ascending\n",
                           "Use DiskSpace: 6272 Bytes\n", "Efficiency   : 100.00 %\n", "Record Name  : ALPHA\n",
                           "RemarkContent: first record\n", "Use MemoSpace: 33.74 %\n",
                           "Record Name  : notes.txt\n"}) {
    // The line break at the end of each expected text is part of the search, so a figure followed
    // by further characters does not match.
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
  EXPECT_NE(r.out.find("Current Path : " + dir_.path + "\n"), std::string::npos) << r.out;
}

TEST_F(command_line_test, extract_writes_every_record_as_the_export_does) {
  // With no record named, extract writes all of them. The folder is the test's own, so the files
  // can be read back by their bare names.
  ASSERT_EQ(run({"extract", "book.mem", "-C", "."}).status, 0);
  // Every line, the remark line (a block's first line beginning with '#')
  // too: extract gives back what add took.
  EXPECT_EQ(test_dir_read_file("ALPHA"), "one\r\ntwo\r\n\x1A");
  // The character stored as 0xC4 comes back as its three UTF-8 bytes, and the file gets CR LF line
  // ends and a closing 0x1A byte.
  EXPECT_EQ(test_dir_read_file("notes.txt"), "# remark line\r\nbody \xE2\x94\x80 box\r\n\x1A");
  // Writes over the notes.txt of the run before, as an existing file is replaced when -k is not
  // given. With --lf the closing 0x1A goes away along with the CRs, and --raw leaves the stored
  // byte 0xC4 unconverted.
  ASSERT_EQ(run({"extract", "book.mem", "notes.txt", "--lf", "--preserve-remarks", "--raw"}).status, 0);
  EXPECT_EQ(test_dir_read_file("notes.txt"), "# remark line\nbody \xC4 box\n");
  // Left out only when asked, as the menu's Delete Remark leaves it out.
  ASSERT_EQ(run({"extract", "book.mem", "notes.txt", "--drop-remarks"}).status, 0);
  EXPECT_EQ(test_dir_read_file("notes.txt"), "body \xE2\x94\x80 box\r\n\x1A");
}

TEST_F(command_line_test, extract_never_writes_outside_the_folder_asked_for) {
  // A record named like a path: refused as a file name.
  ASSERT_EQ(run({"add", "book.mem", "-", "--name", "../escape"}, "x\n").status, 0);
  // The name was accepted by add and is refused only here, where it would have to become a file
  // name. Joined to the folder it would lead to the parent of the test's directory.
  const run_result r = run({"extract", "book.mem", "../escape", "-C", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qj7memo: ../escape: the record name cannot be a file name\n");
  // Starts as the value that fails the test, so the check below passes only if the read reports
  // the file as missing.
  bool exists = true;
  test_dir_read_file("../escape", &exists);
  EXPECT_FALSE(exists);
}

TEST_F(command_line_test, add_then_cat_gives_the_text_back) {
  // Comes to 82890 bytes: 38 for the fixed part of each of the 2000 lines with its line end, and
  // 6890 digits. That is above the 65536 this case has to exceed, so shorter lines or fewer of
  // them could spoil it.
  std::string many;
  // Past 64 KiB: cat writes a long record out as it reads it.
  for (int i = 0; i < 2000; ++i) many += "line " + std::to_string(i) + " of a record longer than a block\n";
  // A text given to add and the text cat must print for it. The two differ where the input has CR
  // LF ends, which cat prints as LF, or a last line without an end, which gains one.
  struct text_case {
    const char* title;
    std::string input;
    std::string lines;
  };
  // The empty text is stored as a record without lines, which cat prints as nothing with status 0.
  // The line of 2037 bytes is the longest that a record takes.
  const text_case cases[] = {
      {"LF lines", "one\ntwo\n", "one\ntwo\n"},
      {"CR LF lines and an empty one", "one\r\n\r\ntwo\r\n", "one\n\ntwo\n"},
      {"a last line without its end", "one\nlast", "one\nlast\n"},
      {"an empty text", "", ""},
      {"TABs and code page 437 letters", "\tcaf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\n",
       "\tcaf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\n"},
      {"a line of 2037 bytes", std::string(2037, 'y') + "\n", std::string(2037, 'y') + "\n"},
      {"many blocks", many, many},
  };
  int n = 0;
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.title);
    // The records are T0, T1 and so on, a new one for each case in the same memo file, so the
    // check at the end judges the file with all of them in it.
    std::string name = "T";
    name += std::to_string(n++);
    const run_result added = run({"add", "book.mem", "-", "--name", name}, c.input);
    ASSERT_EQ(added.status, 0) << added.err;
    const run_result shown = run({"cat", "book.mem", name});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, c.lines);
  }
  EXPECT_EQ(run({"check", "book.mem"}).status, 0) << run({"check", "book.mem"}).out;
}

// A memo file two blocks short of the largest size a position can
// address: a text of ten blocks does not fit, is refused as the full file
// it is, and nothing of it is kept.
TEST_F(command_line_test, add_to_a_full_memo_file_is_refused_and_keeps_nothing) {
  std::string bytes = test_dir_read_file("book.mem");
  // Works out to 2147477632, or 0x7FFFE880: the header of 128 bytes and 1048573 blocks. Two more
  // blocks give 2147481728, still below 2^31, and a third would pass it.
  const int64_t length = 128 + int64_t{2048} * (1048575 - 2);
  // Bytes 4 to 7 of the header take the length with the low byte first, here 80 E8 FF 7F, so that
  // the header tells the same length as the file gets below.
  bytes.replace(4, 4, std::string{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                                  static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)});
  test_dir_write_file("full.mem", bytes);
  // Has to follow the write, which leaves a file of only a few blocks. The part added here reads
  // as zeros, and a file system with sparse files gives it no disk space.
  ASSERT_EQ(::truncate("full.mem", length), 0);   // sparse: blocks on no chain
  std::string text;
  // Two lines of 2000 bytes do not fit into one block of 2048, so the ten lines need ten blocks
  // where only two can still be added.
  for (int i = 0; i < 10; ++i) text += std::string(2000, static_cast<char>('a' + i)) + "\n";
  const run_result added = run({"add", "full.mem", "-", "--name", "BIG"}, text);
  EXPECT_EQ(added.status, 1);
  EXPECT_NE(added.err.find("the memo file is full"), std::string::npos) << added.err;
  struct stat after {};
  ASSERT_EQ(::stat("full.mem", &after), 0);
  EXPECT_EQ(after.st_size, length) << "nothing of the text is kept";
  // Only the part that came from book.mem is read back, the header and the first three blocks.
  // Reading the whole file would bring about 2 GB into memory.
  std::string head(bytes.size(), '\0');
  const int fd = ::open("full.mem", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ::close(fd);
  // Equal bytes here mean that the length in the header and the directory are as before, so no
  // trace of BIG is left in them.
  EXPECT_EQ(head, bytes);
  EXPECT_EQ(run({"cat", "full.mem", "BIG"}).status, 1);
  EXPECT_EQ(run({"cat", "full.mem", "ALPHA"}).out, "one\ntwo\n");
  EXPECT_EQ(run({"check", "full.mem"}).status, 0);
}

}  // namespace
