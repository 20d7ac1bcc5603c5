// `add --create` and the memo file's name: creators that run at the same
// moment, a condense that replaces the file between an add's open and its
// lock, and the files --create may take over and those it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "platform/file_io.h"
#include "support/file_faults.h"
#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

using run_result = program_run_result;

run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
  return program_run(arguments, input);
}

class command_line_create_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_dir_enter(); }
  void TearDown() override { test_dir_leave(&dir_); }
  test_dir dir_;
};

// Rounds of the creators' race; QJ7_CREATE_RACE_ROUNDS asks for more (a
// long run).
int race_rounds() {
  const char* asked = std::getenv("QJ7_CREATE_RACE_ROUNDS");
  const int rounds = asked != nullptr ? std::atoi(asked) : 0;
  return rounds > 0 ? rounds : 12;
}

// The record name of creator `j`.
std::string creator_name(int j) {
  std::string name = "P";
  name += std::to_string(j);
  return name;
}

TEST_F(command_line_create_test, creators_at_the_same_moment_keep_every_record_they_were_told_was_added) {
  const int creators = 6;
  ASSERT_EQ(::mkdir("race", 0755), 0);
  std::vector<std::string> inputs;
  for (int j = 0; j < creators; ++j) {
    inputs.push_back("text" + std::to_string(j) + ".txt");
    test_dir_write_file(inputs.back(), "line of " + creator_name(j) + "\n");
  }
  int several_added = 0;
  std::vector<std::string> names;   // of the memo files made
  for (int round = 0; round < race_rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string memo_file = "race/r" + std::to_string(round) + ".mem";
    names.push_back(memo_file.substr(5));
    std::vector<std::vector<std::string>> arguments;
    for (int j = 0; j < creators; ++j) {
      arguments.push_back({"add", memo_file, inputs[static_cast<size_t>(j)], "--name", creator_name(j), "--create"});
    }
    const std::vector<run_result> results = program_run_together(arguments, inputs);
    std::set<std::string> added;
    for (int j = 0; j < creators; ++j) {
      const run_result& r = results[static_cast<size_t>(j)];
      if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        added.insert(creator_name(j));
        continue;
      }
      // Refused only for the lock another creator holds.
      EXPECT_EQ(r.status, 1);
      // The pid is left out when the holder let go before it was looked up.
      const std::string in_use = "qj7memo: " + memo_file + ": in use by another qj7memo";
      EXPECT_TRUE(r.err == in_use + "\n" ||
                  (r.err.rfind(in_use + " (pid ", 0) == 0 && r.err.size() > in_use.size() + 8 &&
                   r.err.substr(r.err.size() - 2) == ")\n") ||
                  r.err == "qj7memo: " + memo_file + ": File can not open.\n")
          << r.err;
    }
    ASSERT_FALSE(added.empty()) << "no creator added its record";
    if (added.size() > 1) ++several_added;
    const run_result shown = run({"ls", "--tsv", memo_file});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::set<std::string> stored;
    for (size_t at = 0; at < shown.out.size();) {
      const size_t end = shown.out.find('\n', at);
      stored.insert(shown.out.substr(at, shown.out.find('\t', at) - at));
      at = end + 1;
    }
    EXPECT_EQ(stored, added) << "every record told as added is in the file, and no other";
    for (const std::string& name : added) {
      EXPECT_EQ(run({"cat", memo_file, name}).out, "line of " + name + "\n");
    }
    const run_result checked = run({"check", memo_file});
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
  // Names sort as text: r0.mem, r1.mem, r10.mem...
  std::sort(names.begin(), names.end());
  std::string expected;
  for (const std::string& name : names) {
    if (!expected.empty()) expected += ' ';
    expected += name;
  }
  EXPECT_EQ(test_dir_listing("race"), expected) << "a temporary file was left behind";
  // Not a check: how often more than one creator got through.
  std::printf("rounds where several creators added: %d of %d\n", several_added, race_rounds());
}

// The add below runs in this process; a condense of another process
// renames its new file over book.mem at the add's first lock of a file
// open for writing (memo_open's), before the lock is taken.
bool condensed = false;
int lock_after_a_condense(int fd) {
  if (!condensed && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    condensed = true;
    const run_result r = run({"condense", "book.mem"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_io_same_file(fd, "book.mem")) << "the condense did not replace the file";
  }
  return file_io_native().lock(fd);
}
// What the add in this process prints.
std::string printed;
long write_printed(int fd, const void* buffer, long count) {
  if (fd == 1 || fd == 2) {
    printed.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  return file_io_native().write(fd, buffer, count);
}

TEST_F(command_line_create_test, an_add_overtaken_by_a_condense_between_its_open_and_its_lock_lands_in_the_file_named) {
  ASSERT_EQ(run({"add", "book.mem", "-", "--name", "GONE", "--create"}, "deleted\n").status, 0);
  ASSERT_EQ(run({"add", "book.mem", "-", "--name", "KEPT"}, "kept line\n").status, 0);
  ASSERT_EQ(run({"rm", "book.mem", "GONE"}).status, 0);
  test_dir_write_file("new.txt", "added while condensed\n");
  condensed = false;
  printed.clear();
  int status = -1;
  {
    file_faults_scope faults;
    file_io.lock = lock_after_a_condense;
    file_io.write = write_printed;
    std::vector<std::string> words = {"qj7memo", "add", "book.mem", "new.txt"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* memo_file = nullptr;
    status = command_line_run(static_cast<int>(words.size()), argv.data(), &memo_file);
  }
  ASSERT_TRUE(condensed) << "the add never took the lock";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(run({"ls", "--tsv", "book.mem"}).out, "KEPT\t\t1\t9\nnew.txt\t\t1\t21\n");
  EXPECT_EQ(run({"cat", "book.mem", "new.txt"}).out, "added while condensed\n");
  const run_result checked = run({"check", "book.mem"});
  EXPECT_EQ(checked.out, "book.mem: sound: 2 records, 3 blocks, 0 free\n");
}

TEST_F(command_line_create_test, create_takes_over_only_a_file_shorter_than_a_header) {
  ASSERT_EQ(run({"add", "memo.mem", "-", "--name", "FIRST", "--create"}, "first\n").status, 0);
  const std::string memo_bytes = test_dir_read_file("memo.mem");
  struct takeover_case {
    const char* what;
    std::string bytes;   // under the name before
    bool create;
    std::string err;     // "" when the text is added
  } cases[] = {
      {"an empty file", "", true, ""},
      {"50 bytes that are not a memo file", std::string(50, 'n'), true, ""},
      {"a tag and 123 bytes", "QJ7x" + std::string(123, '\1'), true, ""},
      {"a memo file is added to", memo_bytes, true, ""},
      {"a file of 200 bytes that is not a memo file", std::string(200, 'p'), true,
       "qj7memo: x.mem: This file is not QJ7 memo file !\n"},
      {"an empty file without --create", "", false, "qj7memo: x.mem: This file is not QJ7 memo file !\n"},
      {"a short tagged file without --create", "QJ7x" + std::string(60, '\1'), false, "qj7memo: x.mem: Disk read error.\n"},
  };
  for (const takeover_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_dir_write_file("x.mem", c.bytes);
    std::vector<std::string> arguments = {"add", "x.mem", "-", "--name", "NEW"};
    if (c.create) arguments.push_back("--create");
    const run_result r = run(arguments, "new line\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (!c.err.empty()) {
      EXPECT_EQ(test_dir_read_file("x.mem"), c.bytes) << "a refused file is left as it was";
      continue;
    }
    const bool had_record = c.bytes == memo_bytes;
    EXPECT_EQ(run({"ls", "--tsv", "x.mem"}).out, std::string(had_record ? "FIRST\t\t1\t5\n" : "") + "NEW\t\t1\t8\n");
    EXPECT_EQ(run({"cat", "x.mem", "NEW"}).out, "new line\n");
    EXPECT_EQ(run({"check", "x.mem"}).status, 0) << run({"check", "x.mem"}).out;
  }
  EXPECT_EQ(test_dir_listing("."), "memo.mem stdin.txt x.mem") << "no temporary file is left";
}

}  // namespace
