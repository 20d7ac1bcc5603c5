// The command line's `add` under the power-cut model of
// support/crash_states.h, run in-process with the recording layer in
// `file_io`: every state a power cut can leave, at every crash point, is
// built as real files and checked as tests/ops/crash_state_test.cpp
// checks the operations of the memo layer (support/crash_check.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "memo/memo_file.h"
#include "store/list_store.h"
#include "support/crash_check.h"
#include "support/crash_recorder.h"
#include "support/crash_states.h"
#include "support/memo_fixture.h"
#include "support/test_dir.h"

namespace {

const int quick_full_up_to = 12;
const int quick_sample = 100;

// The command line with `arguments` after the program's name, in this
// process; its exit status.
int run_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"qj7memo"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const char* memo_file = nullptr;
  return command_line_run(static_cast<int>(words.size()), argv.data(), &memo_file);
}

std::string key(const std::string& name) { return memo_fixture_padded(name, memo_name_size); }

struct command_case {
  std::string name;
  std::vector<std::string> fixture;   // a command run before the recording, or none
  std::vector<std::string> command;
  std::string record;                 // the record the command adds
  bool makes_file;                    // the command creates the memo file
  const char* finding;                // a known finding (see crash_check_known_findings), or null
};

void PrintTo(const command_case& c, std::ostream* out) { *out << c.name; }

class crash_state_command_test : public ::testing::TestWithParam<command_case> {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    memo_fixture_reset();
  }
  void TearDown() override {
    memo_fixture_reset();
    test_dir_leave(&dir_);
  }
  test_dir dir_;
};

TEST_P(crash_state_command_test, every_power_cut_state_keeps_each_record_old_or_new) {
  const command_case& c = GetParam();
  if (c.finding != nullptr && !crash_check_known_findings()) GTEST_SKIP() << "a known finding: " << c.finding;
  ASSERT_EQ(::mkdir("memo", 0700), 0);
  test_dir_write_file("a.txt", "alpha\r\nsecond line\r\n");
  test_dir_write_file("b.txt", "bravo\n");
  if (!c.fixture.empty()) {
    ASSERT_EQ(run_command(c.fixture), command_line_done);
  }

  crash_check_expectation expected;
  expected.memo_name = "notes.mem";
  expected.missing_before = c.makes_file;
  std::string problem;
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
  if (!c.makes_file) expected.before = crash_check_records_of("memo/notes.mem", &problem);
  EXPECT_EQ(problem, "");
  list_store_shutdown();

  crash_log log;
  {
    crash_recorder_scope scope;
    ASSERT_TRUE(crash_recorder_begin("memo"));
    ASSERT_EQ(run_command(c.command), command_line_done);
    if (c.makes_file) crash_recorder_acknowledge(crash_check_file_done);
    crash_recorder_acknowledge(crash_check_record_done(key(c.record)));
    log = crash_recorder_end();
  }
  for (const std::string& line : log.unexplained) ADD_FAILURE() << "not in the log: " << line;

  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
  expected.after = crash_check_records_of("memo/notes.mem", &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(expected.after.count(key(c.record)), 1u);
  crash_check_expect_every_state(c.name, log, expected, dir_.path, quick_full_up_to, quick_sample);
}

const command_case command_cases[] = {
    {"command_line_add_create", {}, {"add", "memo/notes.mem", "a.txt", "--name", "ALPHA", "--create"}, "ALPHA", true,
     nullptr},
    {"command_line_add",
     {"add", "memo/notes.mem", "a.txt", "--name", "ALPHA", "--create"},
     {"add", "memo/notes.mem", "b.txt", "--name", "BRAVO", "--remark", "the second"},
     "BRAVO",
     false,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(command, crash_state_command_test, ::testing::ValuesIn(command_cases),
                         [](const ::testing::TestParamInfo<command_case>& info) { return info.param.name; });

}  // namespace
