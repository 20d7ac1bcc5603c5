// Printer 1: the choice from QJ7_PRINTER, the device's status bits and raw
// bytes (a pseudo-terminal stands in for the device), the spooler's job and
// its client run without a shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/printer.h"
#include "platform/spooler_client.h"
#include "platform/system_environment.h"
#include "support/pty_device.h"
#include "support/test_dir.h"

namespace {

// Emulated answers of the kernel's status call.
int emulated_lp_status = 0;
// False makes the emulated call fail with -1, as on a device that does not know it. SetUp puts it
// back to true, since a test that clears it does not.
bool emulated_call_supported = true;
int emulated_device_status(int, int* lp_status) {
  if (!emulated_call_supported) return -1;
  *lp_status = emulated_lp_status;
  return 0;
}

// The spooler's client as the printer runs it: its argument vectors and
// inputs, and the exit status it gives.
std::vector<std::vector<std::string>> client_arguments;
// Entry i belongs to the same run as client_arguments[i], because recording_client appends to both
// on each call.
std::vector<std::string> client_inputs;
int client_status = 0;
// What the client is to have printed, such as lpstat's line about the default destination.
std::string client_output;
// Stands in for printer_system.run_client and starts no process. The argument vector ends with a
// null pointer, and its words are copied into strings so that they can be compared after the
// caller's array is gone. The timeout is ignored.
int recording_client(const char* const* arguments, const std::string& input, std::string* output, int) {
  std::vector<std::string> words;
  for (const char* const* a = arguments; *a != nullptr; ++a) words.emplace_back(*a);
  client_arguments.push_back(words);
  client_inputs.push_back(input);
  // A caller that does not want the client's output passes null.
  if (output != nullptr) *output = client_output;
  return client_status;
}

// Gives each test a directory of its own, a reset printer and an empty client record. Tests assign
// to printer_system, printer and system_environment without restoring them, and leave that to the
// resets here.
class printer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    printer_reset();
    client_arguments.clear();
    client_inputs.clear();
    client_status = 0;
    client_output.clear();
    emulated_call_supported = true;
  }
  void TearDown() override {
    printer_reset();
    system_environment_reset();
    pty_device_close(&pty_);
    test_dir_leave(&dir_);
  }
  // Chooses the pseudo-terminal as the printer. A failed ASSERT returns only from this function,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void choose_pty() {
    ASSERT_TRUE(pty_device_open(&pty_));
    printer_choose(pty_.path.c_str());
    ASSERT_EQ(printer.kind, printer_device);
  }
  test_dir dir_;
  pty_device pty_;
};

TEST_F(printer_test, the_setting_chooses_a_device_a_queue_or_nothing) {
  test_dir_write_file("plain", "x");
  struct row {
    const char* setting;
    int kind;
    const char* target;
  };
  const row rows[] = {
      {"/dev/null", printer_device, "/dev/null"},   // a character device
      {"spool:", printer_spooler, ""},              // the spooler's default
      {"spool:office", printer_spooler, "office"},
      {"spool:two words", printer_none, ""},        // no queue is named so
      {"spool:a/b", printer_none, ""},
      {"plain", printer_none, ""},                  // a regular file
      {".", printer_none, ""},                      // a directory
      {"/no/such/device", printer_none, ""},
      {"", printer_none, ""},
  };
  // The printer is not reset between rows, so a stale target would show: "spool:two words" comes
  // after "spool:office" and must leave the target empty.
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting);
    printer_choose(r.setting);
    EXPECT_EQ(printer.kind, r.kind);
    EXPECT_EQ(printer.target, r.target);
  }
}

// A null setting means the variable is unset and lets the printer look for a default, unlike the
// empty string, which chooses no printer. The queue's name is what follows the colon in the
// client's answer.
TEST_F(printer_test, unset_takes_the_spoolers_default_destination_when_its_client_names_one) {
  printer_system.run_client = recording_client;
  client_output = "system default destination: office\n";
  printer_choose(nullptr);
  EXPECT_EQ(printer.kind, printer_spooler);
  EXPECT_EQ(printer.target, "office");
  ASSERT_EQ(client_arguments.size(), 1u);
  EXPECT_EQ(client_arguments[0], (std::vector<std::string>{"lpstat", "-d"}));

  // No default, or no client: /dev/lp0 when it can be opened, else nothing.
  const int lp0 = open("/dev/lp0", O_WRONLY | O_NONBLOCK | O_NOCTTY);
  // Only whether the open succeeded matters below. The descriptor is closed so that it does not
  // hold the device while printer_choose tries it.
  if (lp0 >= 0) close(lp0);
  // Status 0 is a client that ran but named no default; -1 is what spooler_client_run gives for a
  // client that cannot be started.
  for (int status : {0, -1}) {
    SCOPED_TRACE(status);
    client_output = "no system default destination\n";
    client_status = status;
    printer_choose(nullptr);
    EXPECT_EQ(printer.kind, lp0 >= 0 ? printer_device : printer_none);
  }
}

TEST_F(printer_test, the_setting_is_read_from_the_environment_record) {
  // Every other name reads as unset, so the result can come only from QJ7_PRINTER.
  system_environment.variable = [](const char* name) -> const char* {
    return std::strcmp(name, "QJ7_PRINTER") == 0 ? "spool:desk" : nullptr;
  };
  printer_choose_from_environment();
  EXPECT_EQ(printer.kind, printer_spooler);
  EXPECT_EQ(printer.target, "desk");
}

// The status word has 0x20 for paper out, 0x10 for selected and 0x08 for the error line, which
// means an error when it is clear. So 0x38 is paper out and selected without an error, while 0x30
// lacks 0x08 and adds printer_io_error. The 0x80 bit changes nothing: 0x98 reads the same as 0x18.
TEST_F(printer_test, the_drivers_status_bits_read_paper_out_high_and_error_low) {
  ASSERT_NO_FATAL_FAILURE(choose_pty());
  printer_system.device_status = emulated_device_status;
  printer_begin(printer_text_cp437);
  struct row {
    int lp_status;
    uint8_t status;
  };
  const row rows[] = {
      {0x18, printer_selected},                                        // selected, error line high
      {0x98, printer_selected},                                        // and not busy
      {0x38, printer_paper_out | printer_selected},                    // paper out
      {0x10, printer_io_error | printer_selected},                     // error line low
      {0x30, printer_paper_out | printer_io_error | printer_selected},
      {0x00, printer_io_error},                                        // off line, error
      {0x08, 0},                                                       // off line only
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lp_status);
    emulated_lp_status = r.lp_status;
    EXPECT_EQ(printer_status(), r.status);
  }
  emulated_call_supported = false;
  EXPECT_EQ(printer_status(), printer_selected) << "a device without the status call is ready";
}

// Here the native status call is used on the pseudo-terminal, so the fallback to ready is tested
// with a real refusal and not only an emulated one. printer.fd is read after printer_begin.
TEST_F(printer_test, a_terminal_has_no_status_call_and_reads_as_ready) {
  ASSERT_NO_FATAL_FAILURE(choose_pty());
  printer_begin(printer_text_cp437);
  int lp_status = 0;
  EXPECT_EQ(printer_services_native().device_status(printer.fd, &lp_status), -1);
  EXPECT_EQ(printer_status(), printer_selected);
}

// No setting is chosen after SetUp's reset. Finishing still gives 0, because the refused line left
// nothing to deliver.
TEST_F(printer_test, no_printer_reports_an_error_and_takes_no_line) {
  printer_begin(printer_text_cp437);
  EXPECT_EQ(printer_status(), printer_io_error);
  EXPECT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("x"), 1), -1);
  EXPECT_EQ(printer_finish(), 0);
}

// The bytes 0x82, 0x01 and 0xB3 must arrive untranslated, unlike in a spooler job. An empty line
// still sends its CR LF. If the terminal turned LF into CR LF itself, an extra CR would appear in
// what is taken.
TEST_F(printer_test, the_device_gets_raw_bytes_with_cr_lf) {
  ASSERT_NO_FATAL_FAILURE(choose_pty());
  printer_begin(printer_text_cp437);
  const std::string line = "caf\x82 \x01\xB3  end";
  ASSERT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0);
  ASSERT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>(""), 0), 0);
  EXPECT_EQ(printer_finish(), 0);
  EXPECT_EQ(printer.fd, -1) << "the device is closed at the end of the run";
  EXPECT_EQ(pty_device_take(&pty_), line + "\r\n\r\n");
}

TEST_F(printer_test, a_device_that_takes_nothing_gives_up_after_the_timeout) {
  ASSERT_NO_FATAL_FAILURE(choose_pty());
  printer.write_timeout_ms = 200;
  printer_begin(printer_text_cp437);
  // Suspends output on the terminal, so the printer's writes find no room until TCOON resumes it.
  ASSERT_EQ(tcflow(pty_.slave, TCOOFF), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("stuck"), 5), -1);
  // It waited for room rather than giving up at once (poll's clock may end
  // the wait a fraction of a millisecond before the setting).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "it waited for room";
  ASSERT_EQ(tcflow(pty_.slave, TCOON), 0);
  EXPECT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("moving"), 6), 0);
  printer_abandon();
  // Only the second line arrives, so no part of the one that timed out was sent later.
  EXPECT_EQ(pty_device_take(&pty_), "moving\r\n");
}

// printer_line_text converts one line and adds no line end. In code page 437 the byte 0x0D is a
// note symbol, so it becomes E2 99 AA and not a carriage return. The code argument decides how
// bytes pair up: B0 4F is one character in Big5, but a shade block and the letter O in code page
// 437.
TEST_F(printer_test, the_spooler_job_is_the_screens_text_in_utf8_with_cr_lf) {
  struct row {
    const char* what;
    std::string bytes;
    int code;
    std::string text;
  };
  const row rows[] = {
      {"ASCII", "Plan  B", printer_text_cp437, "Plan  B"},
      {"code page 437", "caf\x82 \x01 \xB3\xDB \x0D", printer_text_cp437, "caf\xC3\xA9 \xE2\x98\xBA \xE2\x94\x82\xE2\x96\x88 \xE2\x99\xAA"},
      {"Big5", "\xB0\x4F \xBF\xFD", printer_text_big5, "\xE8\xA8\x98 \xE9\x8C\x84"},   // 記 錄
      {"Big5 with a lone lead byte", "a\xB0", printer_text_big5, "a\xE2\x96\x91"},        // 0xB0 as code page 437 shows it
      {"Big5 text read as code page 437", "\xB0\x4F", printer_text_cp437, "\xE2\x96\x91O"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(printer_line_text(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size(), r.code), r.text);
  }
}

// Lines are gathered during the run and go to the client as one input when it finishes. A refused
// job must survive for another try, and an accepted one must not be printed twice.
TEST_F(printer_test, the_spooler_is_handed_one_job_per_run_and_keeps_it_when_refused) {
  printer_system.run_client = recording_client;
  struct row {
    const char* setting;
    std::vector<std::string> arguments;
  };
  const row rows[] = {
      {"spool:office", {"lp", "-s", "-d", "office"}},
      {"spool:-x", {"lp", "-s", "-d", "-x"}},   // a name is one argument, never an option
      {"spool:", {"lp", "-s"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting);
    client_arguments.clear();
    client_inputs.clear();
    printer_choose(r.setting);
    printer_begin(printer_text_cp437);
    EXPECT_EQ(printer_status(), printer_selected);
    ASSERT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("one"), 3), 0);
    ASSERT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("tw\x82"), 3), 0);
    EXPECT_TRUE(client_arguments.empty()) << "nothing is handed over before the run ends";
    // The client refuses the first finish, so the job is kept. The second finish sends it again
    // and succeeds, and the third has nothing left, which makes two recorded calls for three
    // finishes.
    client_status = 1;
    EXPECT_EQ(printer_finish(), -1);
    client_status = 0;
    EXPECT_EQ(printer_finish(), 0);
    EXPECT_EQ(printer_finish(), 0) << "a finished run hands over nothing more";
    ASSERT_EQ(client_arguments.size(), 2u);
    EXPECT_EQ(client_arguments[0], r.arguments);
    EXPECT_EQ(client_inputs[0], "one\r\ntw\xC3\xA9\r\n");
    EXPECT_EQ(client_inputs[1], client_inputs[0]) << "the same whole job again";
  }
  // Given up: nothing is handed over.
  client_arguments.clear();
  // The last row's printer is still chosen; only a new run begins.
  printer_begin(printer_text_cp437);
  ASSERT_EQ(printer_print_line(reinterpret_cast<const uint8_t*>("gone"), 4), 0);
  printer_abandon();
  EXPECT_EQ(printer_finish(), 0);
  EXPECT_TRUE(client_arguments.empty());
}

// Runs real programs through spooler_client_run, whose result is the program's exit status, or -1
// when it could not be started or was killed at the deadline.
TEST_F(printer_test, the_spooler_client_runs_from_an_argument_vector_with_its_input_and_a_deadline) {
  std::string output;
  const char* const cat[] = {"cat", nullptr};
  // cat ends only when its input does, so this also shows that the client's input is closed after
  // the job is written.
  EXPECT_EQ(spooler_client_run(cat, "job text\r\n", &output, 20000), 0);
  EXPECT_EQ(output, "job text\r\n");
  // A name with shell characters is one argument, never run by a shell.
  output.clear();
  const char* const echo[] = {"echo", "a; touch pwned", nullptr};
  EXPECT_EQ(spooler_client_run(echo, "", &output, 20000), 0);
  EXPECT_EQ(output, "a; touch pwned\n");
  // Had a shell run the argument, touch would have left a file in the test directory.
  EXPECT_EQ(test_dir_listing("."), "");
  // The shell is used here only to print its own environment: the client must run with LC_ALL set
  // to C, which keeps messages such as lpstat's untranslated.
  const char* const locale[] = {"sh", "-c", "echo $LC_ALL", nullptr};
  output.clear();
  EXPECT_EQ(spooler_client_run(locale, "", &output, 20000), 0);
  EXPECT_EQ(output, "C\n");
  const char* const refuses[] = {"false", nullptr};
  EXPECT_EQ(spooler_client_run(refuses, "", nullptr, 20000), 1);
  const char* const missing[] = {"qj7-no-such-client", nullptr};
  EXPECT_EQ(spooler_client_run(missing, "job", nullptr, 20000), -1);
  // A client that stops reading: no SIGPIPE, a failure.
  const std::string big(1 << 20, 'x');
  const char* const stops[] = {"true", nullptr};
  // One MiB is more than a pipe holds by default, so the write cannot complete once true has
  // exited without reading. An unhandled SIGPIPE would end the whole test program here.
  EXPECT_NE(spooler_client_run(stops, big, nullptr, 20000), 0);
  // A client that never ends is killed at the deadline.
  const char* const hangs[] = {"sleep", "30", nullptr};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(spooler_client_run(hangs, "", nullptr, 200), -1);
  // The bound is far above the 200 ms deadline to allow for a slow machine, yet well below the 30
  // seconds that waiting for sleep would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
