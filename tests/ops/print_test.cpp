#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "memo/memo_file.h"
#include "support/ops_fixture.h"
#include "ops/print_list.h"
#include "platform/file_io.h"
#include "platform/printer.h"
#include "support/headless.h"
#include "support/pty_device.h"
#include "support/test_dir.h"
#include "ui/console.h"

namespace {

using print_test = ops_fixture;

// The options dialog on a 25 x 80 screen: interior rows 10..14, columns
// 22..57; fields at column 44 on rows 11 and 12; buttons on row 14 at
// columns 26 and 42.
const int field_column = 44;
const int output_row = 11;
const int sort_row = 12;
const int button_row = 14;
const uint8_t bar_attr = 0x3E;

// Keys that confirm the options dialog from its start.
const char* const printer_ascending = "Tab Tab Enter";
// The first Enter turns the output field from Printer to Disk, the two Tabs pass the sort field
// and reach the Enter button, and the last Enter confirms. The sort order is not touched, so the
// list is ascending only if memo.sort_descending is 0 at the start.
const char* const disk_ascending = "Enter Tab Tab Enter";
// The second Enter toggles the sort field, so this gives descending only when the dialog opens
// with ascending.
const char* const disk_descending = "Enter Tab Enter Tab Enter";

// The strings below are built from this one during static initialization, which follows the order
// of definition, so it must stay above them.
const std::string rule(61, '=');

// Three records whose lines show the TAB rules: a name and a remark that
// reach a tab stop, a remark with a quoted stretch, and an all-blank remark.
void three_records() {
  memo_fixture_open_new("memo.qj7");
  memo_fixture_add("NOTES", "Plan", {"n"});
  memo_fixture_add("Zed", "quoted \"a  b\" remark", {"z"});
  memo_fixture_add("alpha", "", {"a"});
}

// The lines of the three records on disk, in ascending order (upper case
// sorts first), each with CR LF.
const std::string disk_heading = "Record\tName\t\t\t  Remark\r\n";
const std::string disk_rule = rule + "\r\n";
// Columns count from 0 and tab stops stand at every eighth. The name ends at 5, the tabs lead to 8
// and 16, and one blank leads to 17, where the remark starts.
const std::string disk_notes = "NOTES\t\t Plan\r\n";
// "quoted" fills columns 17 to 22, and the single blank after it ends at tab stop 24, so it too
// becomes a tab. The two blanks between the quotes stay blanks.
const std::string disk_zed = "Zed\t\t quoted\t\"a  b\" remark\r\n";
// With a blank remark everything after the name is trailing blanks, so no tab is left either.
const std::string disk_alpha = "alpha\r\n";

// The same lines on the printer: blanks kept, trailing blanks cut.
const std::string printed_list = "Record  Name                      Remark\r\n" + rule + "\r\n" +
                                 "NOTES            Plan\r\n"
                                 "Zed              quoted \"a  b\" remark\r\n"
                                 "alpha\r\n";

// The one line of a yes/no or notice box on row 21, or of an error box
// (whose second line is "< Press any key to continue >"): the text between
// the frame, trimmed.
std::string box_line(const headless_snapshot& shot) {
  std::string row = shot.text_at(21, 0, 80);
  std::string bottom = shot.text_at(22, 0, 80);
  const std::string press = "< Press any key to continue >";
  // The key prompt marks an error box. Its text is 29 cells long with two cells on either side, so
  // the inside is 33 wide: a prompt found at column 25 gives columns 23 to 55.
  size_t at = bottom.find(press);
  int left;
  int width;
  if (at != std::string::npos && at >= 2) {
    left = static_cast<int>(at) - 2;
    width = static_cast<int>(press.size()) + 4;
  } else {
    // A one-line box: its frame is the cell before the first and after the
    // last cell in the message colours.
    left = 0;
    while (left < 80 && shot.attr_at(21, left) != 0x4E) ++left;
    // Here left is the first cell in the message colours and right is one past the last. For a run
    // over columns 20 to 59, left becomes 21 and width 38, which drops the frame cells 20 and 59.
    // Without such a run both stop at 80 and the width is -2, reported as "(no box)".
    int right = left;
    while (right < 80 && shot.attr_at(21, right) == 0x4E) ++right;
    left += 1;
    width = right - left - 1;
    if (width <= 0) return "(no box)";
  }
  std::string inside = row.substr(static_cast<size_t>(left), static_cast<size_t>(width));
  size_t start = inside.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : memo_fixture_trim(inside.substr(start));
}

// Fields and buttons are 12 cells wide. One cell in another colour is enough for false, so a bar
// drawn too short is noticed too.
bool bar_on(const headless_snapshot& shot, int row, int column) {
  for (int c = column; c < column + 12; ++c) {
    if (shot.attr_at(row, c) != bar_attr) return false;
  }
  return true;
}

// The other end of a pseudo-terminal becomes the printer device.
void pty_device_choose(pty_device* pty) {
  // The ASSERTs leave only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  ASSERT_TRUE(pty_device_open(pty));
  printer_choose(pty->path.c_str());
  // printer_choose also takes spooler names, so the kind is checked to be sure that the path was
  // taken as a device.
  ASSERT_EQ(printer.kind, printer_device);
}

// ---------------------------------------------------------------------------
// The list on disk.

TEST_F(print_test, disk_file_holds_heading_rule_and_one_compressed_line_per_record) {
  struct row {
    const char* what;
    const char* options;
    const char* file;
    std::string records;
    int16_t sort;
    std::vector<std::string> directory;
  };
  const row rows[] = {
      {"ascending", disk_ascending, "up.txt", disk_notes + disk_zed + disk_alpha, 0, {"NOTES", "Zed", "alpha"}},
      {"descending", disk_descending, "down.txt", disk_alpha + disk_zed + disk_notes, 1, {"alpha", "Zed", "NOTES"}},
  };
  three_records();
  pty_device device;
  ASSERT_NO_FATAL_FAILURE(pty_device_choose(&device));
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memo.sort_descending = 0;
    memo_fixture_value(memo_load_directory());
    auto shots =
        headless_run_steps({r.options, std::string("\"") + r.file + "\" Enter Enter"}, print_names_and_remarks);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(test_dir_read_file(r.file), disk_heading + disk_rule + r.records + "\x1A");
    EXPECT_EQ(memo.sort_descending, r.sort);
    EXPECT_EQ(memo.directory_sort_order, r.sort) << "the directory was loaded again in the chosen order";
    EXPECT_EQ(memo_fixture_directory_names(), r.directory);
    EXPECT_EQ(pty_device_take(&device), "") << "nothing goes to the printer";
    // The file name dialog: title, label, field of 31 cells, no F1 offer.
    EXPECT_EQ(shots[1].text_at(10, 20, 13), " Output Data ");
    EXPECT_EQ(shots[1].text_at(11, 20, 9), "FileName:");
    EXPECT_EQ(shots[1].text_at(14, 40, 21).find("F1"), std::string::npos);
  }
  pty_device_close(&device);
}

TEST_F(print_test, a_file_without_records_lists_no_record) {
  struct row {
    const char* what;
    const char* file;
    void (*make)();
  };
  // The two rows reach an empty list by different ways: a directory that was never started, and
  // one whose single record was deleted.
  const row rows[] = {
      {"never held a record", "new.txt", [] { memo_fixture_open_new("new.qj7"); }},
      {"all records deleted", "gone.txt",
       [] {
         memo_fixture_open_new("gone.qj7");
         memo_fixture_add("ONE", "r", {"x"});
         memo_fixture_delete("ONE");
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    r.make();
    headless_run_steps({disk_ascending, std::string("\"") + r.file + "\" Enter Enter"}, print_names_and_remarks);
    // The heading, the rule and the end byte are still written; "No Record" takes the place of the
    // record lines.
    EXPECT_EQ(test_dir_read_file(r.file), disk_heading + disk_rule + "No Record\r\n\x1A");
  }
}

TEST_F(print_test, an_existing_file_is_replaced_only_after_yes) {
  three_records();
  test_dir_write_file("old.txt", "keep me");
  // No: the name dialog again with the name still in it; Esc leaves.
  auto shots = headless_run_steps({disk_ascending, "\"old.txt\" Enter Enter", "\"N\"", "Esc"}, print_names_and_remarks);
  // The four waits are the options dialog, the name dialog, the question, and the name dialog once
  // more after "N".
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(box_line(shots[2]), "old.txt File existing -- Recover save ? (Y/N)");
  // The field has 31 cells: the 7 of the name and 24 blanks. A name lost after "N" would show as
  // 31 blanks.
  EXPECT_EQ(shots[3].text_at(11, 29, 31), "old.txt" + std::string(24, ' '));
  EXPECT_EQ(test_dir_read_file("old.txt"), "keep me");
  // Yes: replaced by the list.
  headless_run_steps({disk_ascending, "\"old.txt\" Enter Enter", "\"Y\""}, print_names_and_remarks);
  EXPECT_EQ(test_dir_read_file("old.txt"), disk_heading + disk_rule + disk_notes + disk_zed + disk_alpha + "\x1A");
}

TEST_F(print_test, a_long_existing_name_is_written_whole_after_the_shortened_question) {
  three_records();
  // The name has 64 bytes, more than the 31 cells of the field and more than the 50 that the
  // question shows.
  const std::string name = std::string(60, 'L') + ".txt";
  test_dir_write_file(name, "old");
  auto shots = headless_run_steps({disk_ascending, "\"" + name + "\" Enter Enter", "\"Y\""}, print_names_and_remarks);
  ASSERT_EQ(shots.size(), 3u);
  // The name shown as 50 bytes and "...", the line cut to 72 bytes.
  EXPECT_EQ(box_line(shots[2]), (std::string(50, 'L') + "... File existing -- Recover save ? (Y/N)").substr(0, 72));
  EXPECT_EQ(test_dir_read_file(name), disk_heading + disk_rule + disk_notes + disk_zed + disk_alpha + "\x1A");
  // Only the question may use the shortened name. Had it been used for opening, the listing would
  // hold a third file.
  EXPECT_EQ(test_dir_listing("."), name + " memo.qj7") << "no file under the shortened name";
}

// A directory is refused; a FIFO is never opened (nothing waits on it):
// after the question it is replaced by the list, as any name is.
TEST_F(print_test, a_directory_is_refused_and_a_fifo_is_replaced_never_opened) {
  three_records();
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  auto shots = headless_run_steps({disk_ascending, "\"folder\" Enter Enter", "Esc"}, print_names_and_remarks);
  ASSERT_EQ(shots.size(), 3u) << "no question, one error box";
  EXPECT_EQ(box_line(shots[2]), "File can not open.");
  EXPECT_EQ(test_dir_listing("folder"), "");
  shots = headless_run_steps({disk_ascending, "\"pipe\" Enter Enter", "\"Y\""}, print_names_and_remarks);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(box_line(shots[2]), "pipe File existing -- Recover save ? (Y/N)");
  struct stat st {};
  ASSERT_EQ(lstat("pipe", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the FIFO's name holds the list now";
  EXPECT_EQ(test_dir_read_file("pipe").substr(0, disk_heading.size()), disk_heading);
  EXPECT_EQ(test_dir_listing("."), "folder memo.qj7 pipe");
}

TEST_F(print_test, the_open_memo_file_is_never_written_over) {
  three_records();
  // The bytes are taken before the run, because opening the file for output would already empty it
  // even if no line were written.
  std::string before = test_dir_read_file("memo.qj7");
  auto shots =
      headless_run_steps({disk_ascending, "\"memo.qj7\" Enter Enter", "\"Y\"", "Esc"}, print_names_and_remarks);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(box_line(shots[2]), "memo.qj7 File existing -- Recover save ? (Y/N)");
  EXPECT_EQ(box_line(shots[3]), "File can not open.");
  EXPECT_EQ(test_dir_read_file("memo.qj7"), before);
}

TEST_F(print_test, the_open_memo_file_is_protected_even_where_files_cannot_be_locked) {
  three_records();
  std::string before = test_dir_read_file("memo.qj7");
  // The link gives the open memo file a second name, so comparing names is not enough to recognise
  // it.
  ASSERT_EQ(symlink("memo.qj7", "alias.txt"), 0);
  // A file system without locks: every trial lock is granted.
  file_io.lock = [](int) { return 0; };
  // Both names answer "Y" to the question. With every lock granted, the refusal must come from
  // recognising the file itself.
  for (const char* name : {"memo.qj7", "alias.txt"}) {
    SCOPED_TRACE(name);
    auto shots = headless_run_steps({disk_ascending, std::string("\"") + name + "\" Enter Enter", "\"Y\"", "Esc"},
                                    print_names_and_remarks);
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(box_line(shots[3]), "File can not open.");
  }
  file_io_reset();
  EXPECT_EQ(test_dir_read_file("memo.qj7"), before);
}

// Failing the n-th write to the list file.
int writes = 0;
// Counted from 1. At 0 no write fails, because the counter has been raised before it is compared.
int fail_at = 0;
int list_fd = -1;
int list_fd_closes = 0;
// Remembers the descriptor it is given, so that counting_close can tell the list file from other
// files. The chosen write really stores all but the last byte and returns that smaller count, as a
// full disk can do.
long failing_write(int fd, const void* buffer, long count) {
  list_fd = fd;
  if (++writes == fail_at) return file_io_native().write(fd, buffer, count - 1);   // comes back short
  return file_io_native().write(fd, buffer, count);
}
// Counts closes of the descriptor last written to and passes every close on to the real function,
// so no file is left open.
int counting_close(int fd) {
  if (fd == list_fd) ++list_fd_closes;
  return file_io_native().close(fd);
}

TEST_F(print_test, a_failed_write_ends_the_list_and_leaves_no_file) {
  three_records();
  const std::vector<std::string> lines = {disk_heading, disk_rule, disk_notes, disk_zed, disk_alpha};
  for (int n = 1; n <= static_cast<int>(lines.size()); ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    writes = 0;
    fail_at = n;
    list_fd = -1;
    list_fd_closes = 0;
    file_io.write = failing_write;
    file_io.close = counting_close;
    auto shots = headless_run_steps({disk_ascending, "\"fail.txt\" Enter Enter", "Esc"}, print_names_and_remarks);
    file_io_reset();
    ASSERT_FALSE(shots.empty());
    EXPECT_EQ(box_line(shots.back()), "Disk read error.");
    EXPECT_EQ(writes, n) << "nothing written after the failure";
    EXPECT_EQ(list_fd_closes, 1) << "the file is closed once";
    // No part of the list stands under the name, and nothing else is left.
    EXPECT_EQ(test_dir_listing("."), "memo.qj7");
  }
}

// ---------------------------------------------------------------------------
// The printer: a device (the other end of a pseudo-terminal, its status
// answers emulated through the printer's services) or the spooler (its
// client emulated the same way; the real one runs in the end-to-end tests).

// The Linux printer driver's status bytes: selected with the error line
// high (ready), paper out, the error line low.
const int lp_ready = 0x18;
// This is the ready value with 0x20 added: the device is still selected and reports no error, so
// paper out has to be looked at on its own.
const int lp_paper_out = 0x38;
// The ready value without 0x08, the error line, which is high when all is well.
const int lp_error = 0x10;

// One answer of the status call per line tried; the last one stays.
std::vector<int> lp_answers;
size_t lp_asked = 0;
// Gives entry lp_asked and then stays at the last one: ready, ready, paper out answers the third
// and all later calls with paper out. The list must not be empty, or the size minus one would wrap
// round.
int emulated_status(int, int* lp_status) {
  *lp_status = lp_answers[std::min(lp_asked, lp_answers.size() - 1)];
  ++lp_asked;
  return 0;
}
// A list with one entry gives that entry whatever lp_asked has reached, so the counter needs no
// reset in the middle of a run.
void device_becomes_ready() { lp_answers = {lp_ready}; }

class print_printer_test : public print_test {
 protected:
  void TearDown() override {
    // Runs after each test of this class, also those that open no pseudo-terminal, and before the
    // base class takes down the rest.
    pty_device_close(&pty_);
    print_test::TearDown();
  }
  void emulate(const std::vector<int>& answers) {
    lp_answers = answers;
    // Every row of a table starts again at its first answer; a count left from the row before
    // would skip answers.
    lp_asked = 0;
    // Only the status call is replaced. The lines still go through the real device writing to the
    // pseudo-terminal.
    printer_system.device_status = emulated_status;
  }
  pty_device pty_;
};

TEST_F(print_printer_test, a_ready_device_gets_every_line_with_its_blanks_and_cr_lf) {
  three_records();
  ASSERT_NO_FATAL_FAILURE(pty_device_choose(&pty_));
  headless_run_steps({printer_ascending}, print_names_and_remarks);
  EXPECT_EQ(pty_device_take(&pty_), printed_list);
  EXPECT_EQ(printer.fd, -1) << "the device is closed after the run";
  EXPECT_EQ(test_dir_listing("."), "memo.qj7") << "no file written";
}

TEST_F(print_printer_test, a_device_not_ready_asks_for_each_try) {
  struct row {
    const char* what;
    std::vector<int> answers;
    std::vector<headless_step> steps;
    int questions;
    std::string sent;
  };
  const std::string question = "Printer not ready -- Continue ? (Y/N)";
  const std::string heading_and_rule = "Record  Name                      Remark\r\n" + rule + "\r\n";
  // The status is asked before each line. In the row with paper out and yes, heading and rule are
  // sent, the third call stops the first record, and after "Y" the fourth call lets that same
  // record through; the last answer then holds for the other two. The printed list must therefore
  // come out with no line missing or doubled.
  const row rows[] = {
      {"I/O error, no", {lp_error}, {{nullptr, printer_ascending}, {nullptr, "\"N\""}}, 1, ""},
      {"paper out, no", {lp_paper_out}, {{nullptr, printer_ascending}, {nullptr, "\"n\""}}, 1, ""},
      {"yes while still not ready, then no",
       {lp_error},
       {{nullptr, printer_ascending}, {nullptr, "\"Y\""}, {nullptr, "\"N\""}},
       2,
       ""},
      {"yes after the device became ready",
       {lp_error},
       {{nullptr, printer_ascending}, {device_becomes_ready, "\"y\""}},
       1,
       printed_list},
      {"paper out after two lines, no: the lines sent stay",
       {lp_ready, lp_ready, lp_paper_out},
       {{nullptr, printer_ascending}, {nullptr, "\"N\""}},
       1,
       heading_and_rule},
      {"paper out after two lines, yes: the same line again, once",
       {lp_ready, lp_ready, lp_paper_out, lp_ready},
       {{nullptr, printer_ascending}, {nullptr, "\"Y\""}},
       1,
       printed_list},
      {"Esc and Enter are no answer",
       {lp_error},
       {{nullptr, printer_ascending}, {nullptr, "Esc Enter \"N\""}},
       1,
       ""},
  };
  three_records();
  ASSERT_NO_FATAL_FAILURE(pty_device_choose(&pty_));
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    emulate(r.answers);
    auto shots = headless_run_actions(r.steps, print_names_and_remarks);
    // One snapshot per step. In the last row Esc, Enter and "N" are queued together, so the
    // ignored keys add no snapshot and a single question is counted.
    ASSERT_EQ(shots.size(), r.steps.size());
    // Snapshot 0 is the options dialog, so the questions start at 1.
    for (int q = 1; q <= r.questions; ++q) EXPECT_EQ(box_line(shots[static_cast<size_t>(q)]), question);
    EXPECT_EQ(pty_device_take(&pty_), r.sent);
  }
}

TEST_F(print_printer_test, a_stuck_device_asks_after_the_timeout_and_yes_sends_the_line_once_it_moves) {
  three_records();
  ASSERT_NO_FATAL_FAILURE(pty_device_choose(&pty_));
  // Keeps the wait for the stuck device short.
  printer.write_timeout_ms = 100;
  // Stops output on the terminal side that the printer writes to, so the device opens normally but
  // the bytes do not move.
  ASSERT_EQ(tcflow(pty_.slave, TCOOFF), 0);
  static int slave;
  // The action of a step is a plain function pointer, so its lambda cannot capture; a static
  // variable hands it the descriptor.
  slave = pty_.slave;
  // The second step lets output run again before "Y" is queued, so the repeated try finds a moving
  // device.
  auto shots = headless_run_actions({{nullptr, printer_ascending}, {[] { tcflow(slave, TCOON); }, "\"Y\""}},
                                    print_names_and_remarks);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(box_line(shots[1]), "Printer not ready -- Continue ? (Y/N)");
  // The whole list exactly once: the line that was held up must not appear a second time after the
  // retry.
  EXPECT_EQ(pty_device_take(&pty_), printed_list);
}

TEST_F(print_printer_test, no_printer_asks_and_no_ends_the_run) {
  three_records();
  // No printer was chosen in this test, so the run meets the question without any device to ask
  // for its status.
  auto shots = headless_run_steps({printer_ascending, "\"N\""}, print_names_and_remarks);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(box_line(shots[1]), "Printer not ready -- Continue ? (Y/N)");
}

// The spooler's client: every job handed over, and the status it gives
// for each try in turn (the last one stays).
std::vector<std::string> jobs;
std::vector<int> client_answers;
// The number of jobs already recorded picks the answer, so the status must be read before the
// push. The first job gets entry 0, and later ones stay at the last entry. client_answers must not
// be empty.
int recording_client(const char* const*, const std::string& input, std::string*, int) {
  int status = client_answers[std::min(jobs.size(), client_answers.size() - 1)];
  jobs.push_back(input);
  return status;
}
// The answers shrink to one entry, so the next try gets 0 however many jobs came before.
void client_comes_back() { client_answers = {0}; }

TEST_F(print_printer_test, the_spooler_gets_the_run_as_one_job_and_a_refusal_asks) {
  struct row {
    const char* what;
    std::vector<int> answers;
    std::vector<headless_step> steps;
    size_t submissions;
  };
  // Status 0 accepts the job. Both 1 and -1 count as a refusal and lead to the same question.
  const row rows[] = {
      {"accepted", {0}, {{nullptr, printer_ascending}}, 1},
      {"refused, no: given up", {1}, {{nullptr, printer_ascending}, {nullptr, "\"N\""}}, 1},
      {"refused, yes while still refused, no", {1}, {{nullptr, printer_ascending}, {nullptr, "\"Y\""}, {nullptr, "\"n\""}}, 2},
      {"refused, yes once it is back", {-1}, {{nullptr, printer_ascending}, {client_comes_back, "\"y\""}}, 2},
  };
  three_records();
  printer_choose("spool:office");
  printer_system.run_client = recording_client;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clearing the jobs also sets the answer index back to the first entry.
    jobs.clear();
    client_answers = r.answers;
    auto shots = headless_run_actions(r.steps, print_names_and_remarks);
    ASSERT_EQ(shots.size(), r.steps.size());
    for (size_t q = 1; q < shots.size(); ++q) EXPECT_EQ(box_line(shots[q]), "Printer not ready -- Continue ? (Y/N)");
    // Each "Y" hands the job over once more, while "N" does not: refused, yes, no makes two
    // submissions.
    ASSERT_EQ(jobs.size(), r.submissions);
    for (const std::string& job : jobs) EXPECT_EQ(job, printed_list) << "the same whole job each time";
  }
}

TEST_F(print_printer_test, the_chinese_heading_reaches_the_spooler_in_utf8) {
  memo_fixture_open_new("empty.qj7");
  // The three settings together select the Chinese heading; the memo file has no records, so
  // heading and rule are what matters here.
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  display_env.chinese_active = 1;
  printer_choose("spool:");
  printer_system.run_client = recording_client;
  jobs.clear();
  client_answers = {0};
  headless_run_steps({printer_ascending}, print_names_and_remarks);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string heading = jobs[0].substr(0, jobs[0].find("\r\n"));
  EXPECT_EQ(heading, "記 錄 名 稱                 註              記");
  // The 63 bytes are the 61 of the rule and its CR LF. The rule keeps its length although the
  // heading takes more bytes in UTF-8.
  EXPECT_EQ(jobs[0].substr(jobs[0].find("\r\n") + 2, 63), rule + "\r\n");
}

// ---------------------------------------------------------------------------
// The options dialog.

TEST_F(print_test, options_dialog_shows_its_fields_and_moves_the_bar) {
  three_records();
  auto shots =
      headless_run_steps({"Enter", "Tab", "Enter", "Tab", "Tab", "Tab", "ShiftTab", "Esc"}, print_names_and_remarks);
  // Snapshot i shows the effect of the keys before position i: snapshot 0 is the untouched dialog,
  // and snapshot 7 follows the ShiftTab. The effect of the closing Esc is seen only in the stored
  // order.
  ASSERT_EQ(shots.size(), 8u);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(s.text_at(9, 23, 37), " Print Record's Name & Mark Contents ");
  EXPECT_EQ(s.text_at(output_row, 24, 19), "Set Output Data to:");
  EXPECT_EQ(s.text_at(output_row, field_column, 12), "Printer     ");
  EXPECT_EQ(s.text_at(sort_row, 24, 19), "Set Data Sort Mode:");
  EXPECT_EQ(s.text_at(sort_row, field_column, 12), "Ascending   ");
  EXPECT_EQ(s.text_at(button_row, 26, 12), "<  Enter   >");
  EXPECT_EQ(s.text_at(button_row, 42, 12), "<  Cancel  >");
  EXPECT_TRUE(bar_on(s, output_row, field_column));
  // The label beside the field keeps its own colours; the bar covers the field alone.
  EXPECT_EQ(s.attr_at(output_row, 24), 0x70);
  // Enter on the output field toggles it in place.
  EXPECT_EQ(shots[1].text_at(output_row, field_column, 12), "Disk        ");
  EXPECT_TRUE(bar_on(shots[1], output_row, field_column));
  EXPECT_TRUE(bar_on(shots[2], sort_row, field_column));
  EXPECT_FALSE(bar_on(shots[2], output_row, field_column)) << "the bar left the output field";
  EXPECT_EQ(shots[3].text_at(sort_row, field_column, 12), "Descending  ");
  EXPECT_TRUE(bar_on(shots[4], button_row, 26));
  EXPECT_TRUE(bar_on(shots[5], button_row, 42));
  EXPECT_TRUE(bar_on(shots[6], output_row, field_column)) << "Tab from Cancel wraps to the output field";
  EXPECT_TRUE(bar_on(shots[7], button_row, 42)) << "Shift-Tab from the output field wraps to Cancel";
  EXPECT_EQ(memo.sort_descending, 0) << "Esc stores nothing";
}

int16_t dialog_output = 0;
int dialog_result = 0;
// The runner takes a function without parameters, so the dialog's output and result pass through
// the two variables above. Row 11 and column 24 are where the first label stands.
void run_dialog() { dialog_result = print_options_dialog(&dialog_output, output_row, 24); }

TEST_F(print_test, options_dialog_stores_the_choices_only_when_confirmed) {
  // A result of 0 means confirmed and 1 means left. After 1, output and sort must equal what they
  // were before, whatever was toggled.
  struct row {
    const char* keys;
    int16_t sort_before;
    int result;
    int16_t output;
    int16_t sort;
    long beeps;
  };
  // The caller passes Printer (0); a choice is stored only on confirmation.
  const row rows[] = {
      {"Esc", 0, 1, 0, 0, 0},
      {"Enter Tab Enter Esc", 0, 1, 0, 0, 0},
      {"Enter Tab Enter Tab Tab Enter", 0, 1, 0, 0, 0},   // Cancel button
      {"ShiftTab Enter", 0, 1, 0, 0, 0},                  // Cancel button from the output field
      {"Tab Tab Enter", 0, 0, 0, 0, 0},
      {"Enter Tab Enter Tab Enter", 0, 0, 1, 1, 0},
      {"Enter Enter Tab Tab Enter", 0, 0, 0, 0, 0},
      {"ShiftTab ShiftTab Enter", 1, 0, 0, 1, 0},
      {"Tab Enter Tab Enter", 1, 0, 0, 0, 0},
      {"\"x\" F1 Down Tab Tab Enter", 0, 0, 0, 0, 3},
      {"KpEnter Esc", 0, 1, 0, 0, 1},
      {"Enter Tab Enter Esc", 1, 1, 0, 1, 0},
  };
  three_records();
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    // Both values are set again for each row, since a confirmed row changes them and the keys
    // toggle from the current state.
    memo.sort_descending = r.sort_before;
    dialog_output = print_output_printer;
    // The beep count runs on through the whole test, so a row is judged by the difference.
    const long beeps = headless_beeps();
    headless_run_steps({r.keys}, run_dialog);
    EXPECT_EQ(dialog_result, r.result);
    EXPECT_EQ(dialog_output, r.output);
    EXPECT_EQ(memo.sort_descending, r.sort);
    EXPECT_EQ(headless_beeps() - beeps, r.beeps);
  }
}

TEST_F(print_printer_test, a_confirmed_descending_order_stays_for_the_next_run) {
  three_records();
  ASSERT_NO_FATAL_FAILURE(pty_device_choose(&pty_));
  // Confirmed, then the file name dialog is left: the order stays chosen.
  headless_run_steps({disk_descending, "Esc"}, print_names_and_remarks);
  // The order was confirmed in the options dialog, so leaving the file name dialog afterwards does
  // not take it back.
  EXPECT_EQ(memo.sort_descending, 1);
  EXPECT_EQ(memo_fixture_directory_names(), (std::vector<std::string>{"alpha", "Zed", "NOTES"}));
  EXPECT_EQ(test_dir_listing("."), "memo.qj7");
  // The next run opens with "Descending" and confirming keeps it.
  auto shots = headless_run_steps({printer_ascending}, print_names_and_remarks);
  // The single wait was the options dialog: the printer took the list without a question.
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].text_at(sort_row, field_column, 12), "Descending  ");
  // The keys named for ascending do not touch the sort field, so they confirm the descending order
  // that is already there.
  EXPECT_EQ(memo.sort_descending, 1);
  EXPECT_EQ(pty_device_take(&pty_), "Record  Name                      Remark\r\n" + rule + "\r\n" +
                              "alpha\r\n"
                              "Zed              quoted \"a  b\" remark\r\n"
                              "NOTES            Plan\r\n");
}

}  // namespace
