// The terminal front end in a real terminal (tmux), driven by a small
// probe program: this test program itself, started again with
// QJ7_TERMINAL_PROBE naming a log file.  The probe opens the terminal,
// draws a fixed screen (every code page 437 byte, every attribute byte) and
// logs the code of each key it reads:
//
//   row 0      "PROBE READY" and "MODE n" (the video mode it was given)
//   row 1      "KEYS n LAST xxxx"
//   rows 2-5   bytes 0x00-0xFF, 64 to a row from column 0, attribute 0x07
//   rows 8-23  row 8 + h, column l: 'X' with attribute h * 16 + l
//   cursor     row 6, column 10, underline shape 0x0607
//
// Keys with a meaning to the probe: Ctrl-Q ends it (status 0), Ctrl-A
// writes "probe: aborting" to standard error and aborts, Ctrl-K writes
// "probe: a line for standard error" there and goes on, Ctrl-B gives the
// insert (block) cursor shape, Ctrl-E the underline shape, Ctrl-X hides
// the cursor, Ctrl-W rings the bell.
//
// Ctrl-N draws instead a scene like the program's main screen: blank cells
// in bright white on blue everywhere, a framed window on rows 5-19 (columns
// 17-62) with "SCENE WINDOW" on row 7, the cursor hidden, and the key line
// on row 1.  Ctrl-O puts a three-line message box over it, yellow on red,
// frame on rows 20 and 24, "BOX LINE ONE" to "BOX LINE THREE" on rows
// 21-23; Ctrl-P takes the box away again.  Ctrl-Y shows the cursor on row
// 24, column 5.
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii_keys.h"
#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/terminal.h"
#include "platform/terminal_input.h"
#include "support/test_dir.h"
#include "support/tmux_session.h"

static const char* const probe_variable = "QJ7_TERMINAL_PROBE";

static void probe_put(int row, int column, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    int cell = row * console_columns + column + static_cast<int>(i);
    console.cells[2 * cell] = static_cast<uint8_t>(text[i]);
    console.cells[2 * cell + 1] = attribute;
  }
}

static void probe_draw() {
  for (int i = 0; i < console_cells; ++i) {
    console.cells[2 * i] = ' ';
    console.cells[2 * i + 1] = 0x07;
  }
  char mode[16];
  std::snprintf(mode, sizeof mode, "MODE %d", console.video_mode);
  probe_put(0, 0, "PROBE READY", 0x1F);
  probe_put(0, 40, mode, 0x07);
  for (int b = 0; b < 256; ++b) {
    int cell = (2 + b / 64) * console_columns + b % 64;
    console.cells[2 * cell] = static_cast<uint8_t>(b);
  }
  for (int a = 0; a < 256; ++a) {
    int cell = (8 + a / 16) * console_columns + a % 16;
    console.cells[2 * cell] = 'X';
    console.cells[2 * cell + 1] = static_cast<uint8_t>(a);
  }
  console.cursor_position = (6 << 8) | 10;
  console.cursor_shape = 0x0607;
}

// A framed box in code page 437 single lines over rows top to bottom,
// columns left to right, blank inside.
static void probe_box(int top, int bottom, int left, int right, uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    std::string line(static_cast<size_t>(right - left + 1), ' ');
    bool edge = row == top || row == bottom;
    for (char& c : line) c = edge ? '\xC4' : ' ';
    line.front() = row == top ? '\xDA' : row == bottom ? '\xC0' : '\xB3';
    line.back() = row == top ? '\xBF' : row == bottom ? '\xD9' : '\xB3';
    probe_put(row, left, line, attribute);
  }
}

static void probe_draw_scene() {
  for (int i = 0; i < console_cells; ++i) {
    console.cells[2 * i] = ' ';
    console.cells[2 * i + 1] = 0x1F;
  }
  probe_box(5, 19, 17, 62, 0x1F);
  probe_put(7, 19, "SCENE WINDOW", 0x1F);
  console.cursor_shape = 0x2607;
}

static void probe_draw_message_box() {
  probe_box(20, 24, 13, 66, 0x4E);
  probe_put(21, 30, "BOX LINE ONE", 0x4E);
  probe_put(22, 30, "BOX LINE TWO", 0x4E);
  probe_put(23, 30, "BOX LINE THREE", 0x4E);
}

static int probe_run(const char* log_path) {
  console_device_reset();
  if (terminal_open() != 0) return 1;
  std::FILE* log = std::fopen(log_path, "w");
  if (log == nullptr) {
    terminal_close();
    return 2;
  }
  probe_draw();
  long count = 0;
  for (;;) {
    uint16_t key = console_device_read_key();
    std::fprintf(log, "%04X\n", key);
    std::fflush(log);
    ++count;
    char line[40];
    std::snprintf(line, sizeof line, "KEYS %ld LAST %04X", count, key);
    probe_put(1, 0, line, 0x07);
    if (key == ascii_key_code(0x11)) break;  // Ctrl-Q
    if (key == ascii_key_code(0x01)) {
      std::fputs("probe: aborting\n", stderr);
      std::abort();
    }
    if (key == ascii_key_code(0x0B)) std::fputs("probe: a line for standard error\n", stderr);
    if (key == ascii_key_code(0x02)) console.cursor_shape = 0x0107;
    if (key == ascii_key_code(0x05)) console.cursor_shape = 0x0607;
    if (key == ascii_key_code(0x18)) console.cursor_shape |= 0x2000;
    if (key == ascii_key_code(0x17)) console_device_bell();
    if (key == ascii_key_code(0x0E) || key == ascii_key_code(0x10)) probe_draw_scene();  // Ctrl-N, Ctrl-P
    if (key == ascii_key_code(0x0F)) probe_draw_message_box();                          // Ctrl-O
    if (key == ascii_key_code(0x19)) {                                                  // Ctrl-Y
      console.cursor_position = (24 << 8) | 5;
      console.cursor_shape = 0x0607;
    }
    if (key == ascii_key_code(0x0E) || key == ascii_key_code(0x10) || key == ascii_key_code(0x0F)) {
      probe_put(1, 0, line, 0x07);
    }
  }
  // Leave a blank screen, as the program does.
  for (int i = 0; i < console_cells; ++i) {
    console.cells[2 * i] = ' ';
    console.cells[2 * i + 1] = 0x07;
  }
  terminal_close();
  std::fclose(log);
  return 0;
}

// Runs before the tests are even registered: a probe run never reaches
// the test runner.
static const bool probe_started = [] {
  const char* log = std::getenv(probe_variable);
  if (log == nullptr) return false;
  int status = probe_run(log);
  std::fflush(nullptr);
  std::_Exit(status);
}();

static std::string self_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

struct probe_session {
  tmux_session tmux;
  std::string log;
};

static std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

static std::vector<uint16_t> logged_keys(const probe_session& probe) {
  std::vector<uint16_t> keys;
  std::istringstream in(read_file(probe.log));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() == 4) keys.push_back(static_cast<uint16_t>(std::stoul(line, nullptr, 16)));
  }
  return keys;
}

// Polls the log until its keys satisfy `done`, or the time is up; the
// keys logged last.
static std::vector<uint16_t> wait_for_keys(const probe_session& probe,
                                           const std::function<bool(const std::vector<uint16_t>&)>& done,
                                           int timeout_ms = tmux_session_wait_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<uint16_t> keys = logged_keys(probe);
  while (!done(keys) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    keys = logged_keys(probe);
  }
  return keys;
}

// Polls the log until it has `count` keys.
static bool wait_for_key_count(const probe_session& probe, size_t count, int timeout_ms = tmux_session_wait_ms) {
  auto enough = [count](const std::vector<uint16_t>& keys) { return keys.size() >= count; };
  return enough(wait_for_keys(probe, enough, timeout_ms));
}

static std::string hex(uint16_t key) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", key);
  return text;
}

static tmux_session_options in_shell() {
  tmux_session_options options;
  options.in_shell = true;
  return options;
}

class TerminalProbe : public ::testing::Test {
 protected:
  void TearDown() override { tmux_session_kill(&probe_.tmux); }

  // Starts the probe in tmux; `before` runs it (a shell that execs it).
  void start(tmux_session_options options, const std::vector<std::string>& before = {}) {
    std::string self = self_path();
    ASSERT_FALSE(self.empty());
    // The log lives in the session's directory, which exists only once the
    // session does: name it in a directory of our own first.
    files_ = test_dir_make_temporary("qj7probe");
    ASSERT_FALSE(files_.empty()) << "cannot make a directory under " << test_dir_temporary_base();
    probe_.log = files_ + "/keys.log";
    options.environment.push_back(std::string(probe_variable) + "=" + probe_.log);
    options.command = before;
    options.command.push_back(self);
    std::string error;
    ASSERT_TRUE(tmux_session_start(&probe_.tmux, options, &error)) << error;
  }

  void start_ready(tmux_session_options options = {}) {
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_NO_FATAL_FAILURE(wait_drawn());
  }

  // Waits until the whole probe screen is in the pane.  It is drawn from
  // the top row down and the cursor put in its place at the end: the
  // last row of attributes there and then the cursor at row 6, column 10
  // (where nothing is drawn) mean the drawing is done.
  void wait_drawn() {
    ASSERT_TRUE(tmux_session_wait_for_text_at(&probe_.tmux, 0, 0, "PROBE READY")) << screen_dump();
    ASSERT_TRUE(tmux_session_wait_for_text_at(&probe_.tmux, 23, 0, "X")) << screen_dump();  // attribute 0xF0
    ASSERT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{cursor_y} #{cursor_x}", "6 10")) << screen_dump();
  }

  std::string screen_dump() {
    std::string text;
    for (const std::string& row : tmux_session_capture(&probe_.tmux)) text += "|" + row + "|\n";
    return text;
  }

  // After the probe run in_shell ended: its status, and the terminal as it
  // was before.
  void expect_restored(int expected_status) {
    int status = -1;
    ASSERT_TRUE(tmux_session_wait_shell_exit(&probe_.tmux, &status)) << screen_dump();
    EXPECT_EQ(status, expected_status);
    tmux_session_expect_restored(&probe_.tmux, "PROBE READY");
  }

  ~TerminalProbe() override {
    std::error_code ignored;
    if (!files_.empty()) std::filesystem::remove_all(files_, ignored);
  }

  probe_session probe_;
  std::string files_;
};

// ---- Keys ------------------------------------------------------------------

struct named_key_case {
  const char* tmux_name;
  uint16_t code;
};

TEST_F(TerminalProbe, EveryKeyOfTheTableArrivesWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  const named_key_case cases[] = {
      {"Up", 0x4800},     {"Down", 0x5000},  {"Left", 0x4B00},    {"Right", 0x4D00},  {"Home", 0x4700},
      {"End", 0x4F00},    {"PPage", 0x4900}, {"NPage", 0x5100},   {"IC", 0x5200},     {"DC", 0x5300},
      {"F1", 0x3B00},     {"F2", 0x3C00},    {"Tab", 0x0F09},     {"BTab", 0x0F00},   {"Enter", 0x1C0D},
      {"KPEnter", 0x1C0D}, {"Escape", 0x011B}, {"BSpace", 0x0E08}, {"C-h", 0x0E08},    {"C-j", 0x1C0D},
      {"C-s", 0x1F13},    {"C-d", 0x2004},   {"C-g", 0x2207},     {"C-t", 0x1414},    {"C-v", 0x2F16},
      // Signal and flow-control keys are plain keys in raw mode (Ctrl-Z,
      // which stops the program, below).
      {"C-c", 0x2E03},    {"C-\\", 0x001C},    {"Escape", 0x011B}, {"Up", 0x4800},
  };
  size_t count = 0;
  for (const named_key_case& c : cases) {
    ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {c.tmux_name}));
    ++count;
    ASSERT_TRUE(wait_for_key_count(probe_, count)) << "no key arrived for " << c.tmux_name;
    std::vector<uint16_t> keys = logged_keys(probe_);
    ASSERT_EQ(keys.size(), count) << "stray key after " << c.tmux_name;
    EXPECT_EQ(hex(keys.back()), hex(c.code)) << c.tmux_name;
  }
  // A last plain key: whatever the keys before it left behind would be
  // logged ahead of it.
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "x"));
  ASSERT_TRUE(wait_for_key_count(probe_, count + 1));
  std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), count + 1) << "stray key after the last of the table";
  EXPECT_EQ(hex(keys.back()), "2D78");
}

TEST_F(TerminalProbe, TypedCharactersCarryScanCodesOrTheirCodePage437Byte) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  // "€" has no code page 437 byte: dropped, with the bell.  "→" is code
  // page 437's 0x1A, the byte Ctrl-Z sends, but typed as a character it is
  // a key like the others, not a stop.
  // The Tab after them is the end mark: a stray key would come before it.
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "aZ5 ~é─€→x"));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"Tab"}));
  const uint16_t expected[] = {0x1E61, 0x2C5A, 0x0635, 0x3920, 0x297E, 0x0082, 0x00C4, 0x001A, 0x2D78, 0x0F09};
  ASSERT_TRUE(wait_for_key_count(probe_, 10)) << screen_dump();
  std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(hex(keys[i]), hex(expected[i])) << "key " << i;
  // The bell went out before the screen that shows the Tab.
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 10 LAST 0F09")) << screen_dump();
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{window_bell_flag}"), "1");
}

TEST_F(TerminalProbe, SequencesOfOtherTerminalsAndUnknownOnesAreNeverStrayKeys) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  // rxvt Home, Linux console F1, xterm Ctrl-Up, F5 (no key here, swallowed),
  // a mouse report (swallowed), then x; a Tab sent on its own after them
  // marks the end.
  ASSERT_TRUE(tmux_session_send_bytes(&probe_.tmux, "\033[7~\033[[A\033[1;5A\033[15~\033[<0;3;4Mx"));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"Tab"}));
  ASSERT_TRUE(wait_for_key_count(probe_, 5));
  std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(hex(keys[0]), "4700");
  EXPECT_EQ(hex(keys[1]), "3B00");
  EXPECT_EQ(hex(keys[2]), "4800");
  EXPECT_EQ(hex(keys[3]), "2D78");
  EXPECT_EQ(hex(keys[4]), "0F09");
}

// ---- Screen ----------------------------------------------------------------

static std::string utf8(uint32_t code_point) {
  std::string text;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return text;
}

TEST_F(TerminalProbe, EveryByteShowsItsCodePage437Glyph) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  for (int b = 0; b < 256; ++b) {
    std::string expected = b == 0 ? " " : utf8(cp437_glyph(static_cast<uint8_t>(b)));
    EXPECT_EQ(tmux_session_screen_text(screen, 2 + b / 64, b % 64, 1), expected) << "byte " << b;
  }
  // Nothing moved: the rest of the rows is blank.
  for (int row = 2; row < 6; ++row) EXPECT_EQ(tmux_session_screen_text(screen, row, 64, 16), std::string(16, ' '));
}

// Curses colour numbers of the PC colours 0-7 (blue-green-red becomes
// red-green-blue).
static const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TEST_F(TerminalProbe, SixteenColourTerminalShowsEveryAttribute) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "MODE 3"));
  std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(&probe_.tmux);
  ASSERT_GE(cells.size(), 24u);
  for (int a = 0; a < 256; ++a) {
    const tmux_session_cell& cell = cells[8 + a / 16][a % 16];
    int fg = ansi_of_pc[a & 7] + (a & 8);
    int bg = ansi_of_pc[(a >> 4) & 7] + ((a >> 4) & 8);
    EXPECT_EQ(cell.background, bg) << "attribute " << a;
    EXPECT_FALSE(cell.bold || cell.blink || cell.reverse) << "attribute " << a;
    if (fg == bg) {
      EXPECT_EQ(cell.text, " ") << "attribute " << a << ": text in its own background shows as a blank";
    } else {
      EXPECT_EQ(cell.text, "X") << "attribute " << a;
      EXPECT_EQ(cell.foreground, fg) << "attribute " << a;
    }
  }
}

TEST_F(TerminalProbe, EightColourTerminalUsesBoldForBrightForegrounds) {
  tmux_session_options options;
  options.term = "xterm";
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "MODE 3"));
  std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(&probe_.tmux);
  ASSERT_GE(cells.size(), 24u);
  for (int a = 0; a < 256; ++a) {
    const tmux_session_cell& cell = cells[8 + a / 16][a % 16];
    int fg = ansi_of_pc[a & 7];
    int bg = ansi_of_pc[(a >> 4) & 7];
    bool bright = (a & 8) != 0;
    // A bright background is shown as its base colour.
    EXPECT_EQ(cell.background, bg) << "attribute " << a;
    if (fg == 0 && bg == 0 && bright) {
      // Dark grey on black: dim grey, so that black on black needs no
      // colour pair (the terminal has 63 for 64 combinations).
      EXPECT_EQ(cell.foreground, 7) << "attribute " << a;
      EXPECT_TRUE(cell.dim) << "attribute " << a;
      EXPECT_EQ(cell.text, "X");
    } else if (fg == bg && !bright) {
      EXPECT_EQ(cell.text, " ") << "attribute " << a;
    } else {
      EXPECT_EQ(cell.text, "X") << "attribute " << a;
      EXPECT_EQ(cell.foreground, fg) << "attribute " << a;
      EXPECT_EQ(cell.bold, bright) << "attribute " << a;
    }
  }
}

TEST_F(TerminalProbe, TerminalWithoutColoursGetsMonochromeMode) {
  tmux_session_options options;
  options.term = "vt100";
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "MODE 7"));
  std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(&probe_.tmux);
  ASSERT_GE(cells.size(), 24u);
  auto cell_of = [&](int a) { return cells[8 + a / 16][a % 16]; };
  EXPECT_FALSE(cell_of(0x07).reverse || cell_of(0x07).bold || cell_of(0x07).underline);
  EXPECT_TRUE(cell_of(0x70).reverse);
  EXPECT_TRUE(cell_of(0x0F).bold);
  EXPECT_FALSE(cell_of(0x0F).reverse);
  EXPECT_TRUE(cell_of(0x01).underline);
  EXPECT_EQ(cell_of(0x00).text, " ");
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(cell_of(a).foreground, -1) << "attribute " << a;
    EXPECT_EQ(cell_of(a).background, -1) << "attribute " << a;
  }
}

TEST_F(TerminalProbe, LocaleWithoutUtf8DrawsBoxesWithTheLineDrawingSet) {
  tmux_session_options options;
  options.lang = "C";
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(&probe_.tmux);
  ASSERT_GE(cells.size(), 6u);
  auto cell_of = [&](int b) { return cells[2 + b / 64][b % 64]; };
  struct {
    int byte;
    const char* letter;
  } boxes[] = {{0xDA, "l"}, {0xC4, "q"}, {0xBF, "k"}, {0xB3, "x"}, {0xC0, "m"}, {0xD9, "j"},
               {0xC3, "t"}, {0xB4, "u"}, {0xC9, "l"}, {0xCD, "q"}, {0xBC, "j"}, {0xC5, "n"}};
  for (const auto& box : boxes) {
    EXPECT_TRUE(cell_of(box.byte).line_drawing) << "byte " << box.byte;
    EXPECT_EQ(cell_of(box.byte).text, box.letter) << "byte " << box.byte;
  }
  EXPECT_EQ(cell_of('A').text, "A");
  EXPECT_FALSE(cell_of('A').line_drawing);
  EXPECT_EQ(cell_of(0x82).text, "?");  // é: no way to show it
  EXPECT_FALSE(cell_of(0x82).line_drawing);
  EXPECT_EQ(cell_of(0x00).text, " ");
}

TEST_F(TerminalProbe, CursorFollowsItsShape) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  std::string output = files_ + "/output";
  ASSERT_TRUE(tmux_session_command(&probe_.tmux, {"pipe-pane", "-O", "-t", "qj7", "cat > '" + output + "'"}));
  EXPECT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{cursor_flag} #{cursor_y} #{cursor_x}", "1 6 10"));
  // Ctrl-B: insert shape, a steady block (DECSCUSR 2).
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-b"}));
  ASSERT_TRUE(wait_for_key_count(probe_, 1));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 1"));
  // Ctrl-E: back to the underline (DECSCUSR 4).
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-e"}));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 2"));
  // The pipe's copy of the output comes a moment after the screen.
  EXPECT_TRUE(tmux_session_wait_for_file_text(output, "\033[4 q"));
  std::string sent = read_file(output);
  size_t block = sent.find("\033[2 q");
  size_t underline = sent.find("\033[4 q");
  EXPECT_NE(block, std::string::npos);
  EXPECT_NE(underline, std::string::npos);
  EXPECT_LT(block, underline);
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{cursor_flag}"), "1");
  // Ctrl-X: the invisible bit hides it.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-x"}));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 3"));
  EXPECT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{cursor_flag}", "0"));
}

TEST_F(TerminalProbe, OnlyChangedCellsAreSent) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  std::string output = files_ + "/output";
  ASSERT_TRUE(tmux_session_command(&probe_.tmux, {"pipe-pane", "-O", "-t", "qj7", "cat > '" + output + "'"}));
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "a"));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 1 LAST 1E61"));
  // The second key's changes reach the pipe after all of the first's.
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "b"));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 2 LAST 3062"));
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "3062"));
  std::string sent = read_file(output);
  // Each key changed part of one short row: a few dozen bytes each, not a
  // repaint of the screen; the second sends only the characters that
  // differ, not the row's unchanged words again.
  EXPECT_LT(sent.size(), 2 * 200u) << sent;
  EXPECT_EQ(sent.find("PROBE READY"), std::string::npos) << sent;
  size_t first = sent.find("KEYS 1 LAST 1E61");
  ASSERT_NE(first, std::string::npos) << sent;
  EXPECT_EQ(sent.find("KEYS", first + 1), std::string::npos) << sent;
  EXPECT_EQ(sent.find("LAST", first + 12), std::string::npos) << sent;
}

// ---- Size ------------------------------------------------------------------

TEST_F(TerminalProbe, TooSmallTerminalShowsANoticeUntilEnlarged) {
  tmux_session_options options;
  options.rows = 23;
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "qj7memo needs at least 80 x 24")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "80 x 23"));
  EXPECT_EQ(tmux_session_capture(&probe_.tmux)[0].find("PROBE READY"), std::string::npos);
  // Typed while too small: read (before the resize) and not delivered.
  long long read_before = tmux_session_bytes_read(&probe_.tmux);
  ASSERT_GE(read_before, 0);
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "a"));
  ASSERT_TRUE(tmux_session_wait_bytes_read(&probe_.tmux, read_before + 1)) << "the key was never read";
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 25));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "PROBE READY")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_no_text(&probe_.tmux, "needs at least 80 x 24"));
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "b"));
  // The "a" would have been logged ahead of it.
  ASSERT_TRUE(wait_for_key_count(probe_, 1));
  std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(hex(keys[0]), "3062");
  // Narrower than 80 columns: the notice again; back to size: the whole
  // screen again, repainted.
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 79, 25));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "79 x 25"));
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 25));
  ASSERT_NO_FATAL_FAILURE(wait_drawn());
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(tmux_session_screen_text(screen, 2 + b / 64, b % 64, 1), utf8(cp437_glyph(static_cast<uint8_t>(b))))
        << "byte " << b;
  }
  EXPECT_EQ(tmux_session_screen_text(screen, 1, 0, 16), "KEYS 1 LAST 3062");
}

// ---- 24 rows: 24 of the screen's 25 rows ----------------------------------------

// What the terminal shows of the scene (Ctrl-N), with the message box
// (Ctrl-O) or without, from screen row `top` on, `rows` rows; `keys` is the
// key line on screen row 1.
static std::vector<std::string> scene_text(int top, int rows, bool with_box, const std::string& keys) {
  std::vector<std::string> screen;
  auto line = [](const std::string& left, int fill, const std::string& middle, const std::string& right) {
    std::string text = left;
    for (int i = 0; i < fill; ++i) text += middle;
    return text + right;
  };
  for (int row = top; row < top + rows; ++row) {
    std::string text;
    if (row == 1) {
      text = keys + std::string(static_cast<size_t>(80 - static_cast<int>(keys.size())), ' ');
    } else if (row == 5 || row == 19) {
      text = std::string(17, ' ') + line(row == 5 ? "┌" : "└", 44, "─", row == 5 ? "┐" : "┘") + std::string(17, ' ');
    } else if (row > 5 && row < 19) {
      std::string inside = row == 7 ? " SCENE WINDOW" + std::string(31, ' ') : std::string(44, ' ');
      text = std::string(17, ' ') + "│" + inside + "│" + std::string(17, ' ');
    } else if (with_box && (row == 20 || row == 24)) {
      text = std::string(13, ' ') + line(row == 20 ? "┌" : "└", 52, "─", row == 20 ? "┐" : "┘") + std::string(13, ' ');
    } else if (with_box && row > 20 && row < 24) {
      const char* words[3] = {"BOX LINE ONE", "BOX LINE TWO", "BOX LINE THREE"};
      std::string word = words[row - 21];
      text = std::string(13, ' ') + "│" + std::string(16, ' ') + word +
             std::string(static_cast<size_t>(36 - static_cast<int>(word.size())), ' ') + "│" + std::string(13, ' ');
    } else {
      text = std::string(80, ' ');
    }
    screen.push_back(text);
  }
  return screen;
}

static std::string key_line(int count, const char* code) { return "KEYS " + std::to_string(count) + " LAST " + code; }

TEST_F(TerminalProbe, TwentyFourRowsShowAScreenThatUsesRowZeroFromRowZero) {
  tmux_session_options options;
  options.rows = 24;
  // PROBE READY on row 0, the attributes down to row 23, the cursor on row
  // 6: rows 0-23, in their places.
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  ASSERT_EQ(screen.size(), 24u);
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(tmux_session_screen_text(screen, 2 + b / 64, b % 64, 1), utf8(cp437_glyph(static_cast<uint8_t>(b))))
        << "byte " << b;
  }
  EXPECT_EQ(screen[0].find("needs at least"), std::string::npos) << screen_dump();
}

TEST_F(TerminalProbe, ThreeLineMessageBoxOn24RowsShowsItsFrameAndTheViewComesBack) {
  tmux_session_options options;
  options.rows = 24;
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-n"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 24, false, key_line(1, "310E")))) << screen_dump();
  std::string output = files_ + "/output";
  ASSERT_TRUE(tmux_session_command(&probe_.tmux, {"pipe-pane", "-O", "-t", "qj7", "cat > '" + output + "'"}));
  // The box reaches row 24 and row 0 is blank: rows 1-24 while it stands.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-o"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(1, 24, true, key_line(2, "180F")))) << screen_dump();
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "BOX LINE THREE"));
  // The shift sends the cells that differ from the row above, not the 24
  // rows again: the blank background around the window is not sent.  (Here
  // about 600 bytes, the box included; clearing and repainting the screen
  // instead sends about 1500.)
  std::string sent = read_file(output);
  EXPECT_LT(sent.size(), 1000u) << sent;
  // Taken away: rows 0-23 again, as before it.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-p"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 24, false, key_line(3, "1910")))) << screen_dump();
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{cursor_flag}"), "0");
}

TEST_F(TerminalProbe, ResizingBetween24And25RowsRepaintsTheRowsShown) {
  tmux_session_options options;
  options.rows = 24;
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-n", "C-o"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(1, 24, true, key_line(2, "180F")))) << screen_dump();
  // 25 rows: every row in its place.
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 25));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 25, true, key_line(2, "180F")))) << screen_dump();
  // 24 again, box still standing: shifted again.
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 24));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(1, 24, true, key_line(2, "180F")))) << screen_dump();
  // The box goes at 24 rows, then up to 25 and back without it.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-p"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 24, false, key_line(3, "1910")))) << screen_dump();
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 25));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 25, false, key_line(3, "1910")))) << screen_dump();
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-o"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 25, true, key_line(4, "180F")))) << screen_dump();
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 80, 24));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(1, 24, true, key_line(4, "180F")))) << screen_dump();
}

TEST_F(TerminalProbe, CursorOnRow24IsShownOn24Rows) {
  tmux_session_options options;
  options.rows = 24;
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-n"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(0, 24, false, key_line(1, "310E")))) << screen_dump();
  // Screen row 24 is blank, but the cursor stands on it: rows 1-24.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-y"}));
  ASSERT_TRUE(tmux_session_wait_for_screen(&probe_.tmux, scene_text(1, 24, false, key_line(2, "1519")))) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{cursor_flag} #{cursor_y} #{cursor_x}", "1 23 5"));
}

TEST_F(TerminalProbe, EscOrCtrlCOnTheTooSmallNoticeEndsWithStatusZero) {
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    tmux_session_options options = in_shell();
    options.rows = 23;
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "Esc or Ctrl-C ends qj7memo.")) << screen_dump();
    ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {key}));
    ASSERT_NO_FATAL_FAILURE(expect_restored(0));
    // The key ended it without being handed on as a key.
    EXPECT_TRUE(logged_keys(probe_).empty());
    tmux_session_kill(&probe_.tmux);
  }
}

TEST_F(TerminalProbe, LargerTerminalShowsTheScreenAtTheTopLeft) {
  tmux_session_options options;
  options.columns = 100;
  options.rows = 30;
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_NO_FATAL_FAILURE(wait_drawn());
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  ASSERT_EQ(screen.size(), 30u);
  EXPECT_EQ(tmux_session_screen_text(screen, 3, 1, 1), "A");  // byte 0x41
  for (int row = 0; row < 30; ++row) EXPECT_EQ(tmux_session_screen_text(screen, row, 80, 20), std::string(20, ' ')) << row;
  for (int row = 25; row < 30; ++row) EXPECT_EQ(tmux_session_screen_text(screen, row, 0, 100), std::string(100, ' ')) << row;
  // Growing further keeps it there.
  ASSERT_TRUE(tmux_session_resize(&probe_.tmux, 120, 40));
  ASSERT_TRUE(tmux_session_wait_for_text_at(&probe_.tmux, 0, 0, "PROBE READY"));
  EXPECT_TRUE(tmux_session_wait_for_text_at(&probe_.tmux, 3, 1, "A"));
}

// ---- Ways out ----------------------------------------------------------------

TEST_F(TerminalProbe, NormalEndRestoresTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(start_ready(in_shell()));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-x", "C-q"}));
  expect_restored(0);
}

TEST_F(TerminalProbe, CrashRestoresTheTerminalAndEndsByTheSignal) {
  ASSERT_NO_FATAL_FAILURE(start_ready(in_shell()));
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-x", "C-a"}));  // hide the cursor, abort()
  expect_restored(128 + SIGABRT);
  // What it wrote to standard error as it crashed is on the restored screen.
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "probe: aborting")) << screen_dump();
}

// Where the program keeps what it writes to standard error while it has the
// screen: the file behind its descriptor 2.
static std::string standard_error_file(int pid) {
  char path[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

struct held_stderr_case {
  const char* name;
  const char* tmpdir;  // "FRESH": a new empty directory; "MISSING": one that does not exist
  bool in_fresh;       // the file is in the new directory, else in /tmp
};

TEST_F(TerminalProbe, StandardErrorIsHeldInTheTemporaryDirectoryAndShownAfterwards) {
  const held_stderr_case cases[] = {
      {"TMPDIR set", "FRESH", true},
      {"TMPDIR empty", "", false},
      {"TMPDIR a directory that does not exist", "MISSING", false},
  };
  for (const held_stderr_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fresh = test_dir_make_temporary("qj7held");
    ASSERT_FALSE(fresh.empty());
    std::string tmpdir = c.tmpdir;
    if (tmpdir == "FRESH") tmpdir = fresh;
    if (tmpdir == "MISSING") tmpdir = fresh + "/missing";
    tmux_session_options options = in_shell();
    options.environment.push_back("TMPDIR=" + tmpdir);
    ASSERT_NO_FATAL_FAILURE(start_ready(options));
    int pid = tmux_session_pid(&probe_.tmux);
    ASSERT_GT(pid, 0);
    std::string held = standard_error_file(pid);
    std::string folder = c.in_fresh ? fresh : std::string("/tmp");
    EXPECT_EQ(held.rfind(folder + "/", 0), 0u) << held;
    EXPECT_NE(held.find("(deleted)"), std::string::npos) << held;
    // What was written there comes out on the terminal at the end.
    ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-a"}));
    ASSERT_NO_FATAL_FAILURE(expect_restored(128 + SIGABRT));
    EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "probe: aborting")) << screen_dump();
    tmux_session_kill(&probe_.tmux);
    std::error_code ignored;
    std::filesystem::remove_all(files_, ignored);
    files_.clear();
    EXPECT_EQ(test_dir_listing(fresh), "") << "the held file outlived the program";
    std::filesystem::remove_all(fresh, ignored);
  }
}

// ---- Stops for job control ----------------------------------------------------

// What the job shell says of a stopped job (dash: "[1] + Stopped  sh ...").
static const char* const stopped_line = "Stopped";

TEST_F(TerminalProbe, StopShowsWhatWentToStandardErrorAndFgSendsTheCursorShapeAgain) {
  tmux_session_options options;
  options.job_shell = true;
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  const std::string output = files_ + "/output";
  ASSERT_TRUE(tmux_session_command(&probe_.tmux, {"pipe-pane", "-o", "cat > '" + output + "'"}));
  const std::string message = "probe: a line for standard error";
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-k"}));
  ASSERT_TRUE(wait_for_key_count(probe_, 1));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 1 LAST 250B")) << screen_dump();
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-z"}));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, stopped_line)) << screen_dump();
  // Held while the screen was the probe's, shown once it is the shell's.
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, message)) << screen_dump();
  // The user's own cursor shape, keypad mode off, the alternate screen
  // left: in that order, before the shell's job line.
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, stopped_line)) << read_file(output);
  std::string sent = read_file(output);
  const size_t own_shape = sent.find("\033[0 q");
  const size_t keypad_off = sent.find("\033[?1l\033>");
  const size_t screen_left = sent.find("\033[?1049l");
  ASSERT_NE(own_shape, std::string::npos) << "the user's cursor shape was not sent";
  ASSERT_NE(keypad_off, std::string::npos) << "keypad mode was not put back";
  ASSERT_NE(screen_left, std::string::npos) << "the alternate screen was not left";
  EXPECT_LT(own_shape, screen_left);
  EXPECT_LT(keypad_off, screen_left);
  EXPECT_EQ(logged_keys(probe_).size(), 1u) << "Ctrl-Z arrived as a key";
  ASSERT_TRUE(tmux_session_type_line(&probe_.tmux, "fg"));
  ASSERT_NO_FATAL_FAILURE(wait_drawn());
  // Once the alternate screen is the probe's again: its underline shape
  // and keypad mode.
  ASSERT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{keypad_flag}", "1"));
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "\033[?1h\033=")) << "keypad mode not sent again";
  sent = read_file(output);
  const size_t screen_taken = sent.find("\033[?1049h", screen_left);
  ASSERT_NE(screen_taken, std::string::npos) << "the alternate screen was not entered again";
  EXPECT_NE(sent.find("\033[4 q", screen_taken), std::string::npos) << "the cursor shape was not sent again after fg";
  // Still taking keys; the message is on the screen once, not again at the end.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-q"}));
  ASSERT_NO_FATAL_FAILURE(expect_restored(0));
  int shown = 0;
  for (const std::string& row : tmux_session_capture(&probe_.tmux)) shown += row.find(message) != std::string::npos;
  EXPECT_EQ(shown, 1) << screen_dump();
}

// Started with SIGTSTP ignored (as a parent that wants no stops leaves
// it): Ctrl-Z is an ordinary key and a SIGTSTP does nothing.
TEST_F(TerminalProbe, CtrlZIsAnOrdinaryKeyWhereStopsAreIgnored) {
  tmux_session_options options;
  options.job_shell = true;
  ASSERT_NO_FATAL_FAILURE(start(options, {"sh", "-c", "trap '' TSTP; exec \"$0\""}));
  ASSERT_NO_FATAL_FAILURE(wait_drawn());
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-z"}));
  ASSERT_TRUE(wait_for_key_count(probe_, 1));
  EXPECT_EQ(hex(logged_keys(probe_).back()), "2C1A");
  const int pid = tmux_session_pid(&probe_.tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "x"));
  ASSERT_TRUE(wait_for_key_count(probe_, 2)) << screen_dump();
  EXPECT_EQ(hex(logged_keys(probe_).back()), "2D78");
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{alternate_on}"), "1");
  EXPECT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 2 LAST 2D78")) << screen_dump();
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-q"}));
  ASSERT_NO_FATAL_FAILURE(expect_restored(0));
}

// Run with no shell that could continue it (tmux runs it as a session of
// its own), a stop would last for ever; the system drops it, and the
// probe takes the terminal again at once and goes on.
TEST_F(TerminalProbe, CtrlZWithNoShellToContinueItCarriesOn) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-z"}));
  ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "x"));
  ASSERT_TRUE(wait_for_key_count(probe_, 1)) << screen_dump();
  const std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(hex(keys[0]), "2D78") << "Ctrl-Z arrived as a key";
  ASSERT_NO_FATAL_FAILURE(wait_drawn());
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{alternate_on}"), "1");
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{keypad_flag}"), "1");
}

class TerminalProbeSignal : public TerminalProbe, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalProbeSignal, SignalRestoresTheTerminalAndEndsByIt) {
  ASSERT_NO_FATAL_FAILURE(start_ready(in_shell()));
  // Hidden, so that the check for a visible cursor afterwards means something.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-x"}));
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "KEYS 1"));
  ASSERT_TRUE(tmux_session_wait_for_format(&probe_.tmux, "#{cursor_flag}", "0"));
  int pid = tmux_session_pid(&probe_.tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  expect_restored(128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalProbeSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT,
                                           // Signals no program expects, whose default still ends it.
                                           SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                           SIGXFSZ));

TEST(TerminalOpen, RefusesWhenStandardInputIsNotATerminal) {
  tmux_session_process_result r = tmux_session_run_process({self_path()}, "/dev/null",
                                                           {std::string(probe_variable) + "=/dev/null"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}

TEST_F(TerminalProbe, RefusesWhenStandardOutputIsNotATerminal) {
  tmux_session_options options;
  std::string self = self_path();
  files_ = test_dir_make_temporary("qj7probe");
  ASSERT_FALSE(files_.empty()) << "cannot make a directory under " << test_dir_temporary_base();
  options.environment.push_back(std::string(probe_variable) + "=" + files_ + "/keys.log");
  options.command = {"sh", "-c", "\"$1\" > \"$2/out\"; printf 'PROGRAM EXIT=%d\\n' $?; exec sleep 120", "w", self, files_};
  std::string error;
  ASSERT_TRUE(tmux_session_start(&probe_.tmux, options, &error)) << error;
  ASSERT_TRUE(tmux_session_wait_for_text(&probe_.tmux, "PROGRAM EXIT=1")) << screen_dump();
  EXPECT_EQ(read_file(files_ + "/out"), "");
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  EXPECT_NE(screen[0].find("needs a terminal"), std::string::npos) << screen_dump();
  EXPECT_EQ(screen[1].find("PROGRAM EXIT=1"), 0u) << "more than one line of message:\n" << screen_dump();
}

class TerminalProbeUnusableType : public TerminalProbe, public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalProbeUnusableType, RefusesWithOneLineAndLeavesTheTerminalAlone) {
  tmux_session_options options = in_shell();
  options.term = GetParam();
  // Wide enough that one line of message is one row.
  options.columns = 132;
  ASSERT_NO_FATAL_FAILURE(start(options));
  int status = -1;
  ASSERT_TRUE(tmux_session_wait_shell_exit(&probe_.tmux, &status)) << screen_dump();
  EXPECT_EQ(status, 1);
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[0].find("SHELL BEFORE"), 0u) << screen_dump();
  EXPECT_NE(screen[1].find("cannot use this terminal"), std::string::npos) << screen_dump();
  // It names the type and a type to try instead.
  EXPECT_NE(screen[1].find(std::string("TERM=") + GetParam()), std::string::npos) << screen_dump();
  EXPECT_NE(screen[1].find("; try TERM=xterm-256color"), std::string::npos) << screen_dump();
  EXPECT_EQ(screen[2].find("PROGRAM EXIT=1"), 0u) << "more than one line of message:\n" << screen_dump();
  tmux_session_expect_restored(&probe_.tmux, "PROBE READY");
}

// A type terminfo does not know, and one that cannot place the cursor.
INSTANTIATE_TEST_SUITE_P(Types, TerminalProbeUnusableType, ::testing::Values("qj7-no-such-terminal", "dumb"));

// ---- Terminal types without an entry ---------------------------------------

// Whether this system's own terminfo folders have an entry for `type`.
static bool system_has_entry(const std::string& type) {
  for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}) {
    std::error_code ignored;
    if (std::filesystem::exists(std::string(folder) + "/" + type.substr(0, 1) + "/" + type, ignored)) return true;
  }
  return false;
}

TEST_F(TerminalProbe, TypeWithoutAnEntryStartsWithItsFamilysEntry) {
  if (system_has_entry("xterm-kitty")) GTEST_SKIP() << "this system has an entry for xterm-kitty";
  tmux_session_options options = in_shell();
  options.term = "xterm-kitty";
  options.columns = 100;  // the one line of notice fits one row
  // A private terminfo folder, searched first, without the entry.
  std::string folder = test_dir_make_temporary("qj7terminfo");
  ASSERT_FALSE(folder.empty());
  options.environment.push_back("TERMINFO=" + folder);
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  EXPECT_EQ(tmux_session_format(&probe_.tmux, "#{alternate_on}"), "1");
  // It works as on xterm-256color: keys arrive, and it ends cleanly.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"Up"}));
  ASSERT_TRUE(wait_for_key_count(probe_, 1));
  EXPECT_EQ(hex(logged_keys(probe_)[0]), "4800");
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-q"}));
  ASSERT_NO_FATAL_FAILURE(expect_restored(0));
  std::vector<std::string> screen = tmux_session_capture(&probe_.tmux);
  EXPECT_EQ(screen[1].find("qj7memo: no terminfo entry for TERM=xterm-kitty; using xterm-256color"), 0u) << screen_dump();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// ---- Cursor shape at the end -------------------------------------------------

TEST_F(TerminalProbe, EndSendsTheTerminalsDefaultCursorShape) {
  ASSERT_NO_FATAL_FAILURE(start_ready(in_shell()));
  // Everything the program sends from here on, into a file.
  const std::string output = files_ + "/output";
  ASSERT_TRUE(tmux_session_command(&probe_.tmux, {"pipe-pane", "-o", "cat > '" + output + "'"}));
  // The insert (block) shape, then the end.
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-b"}));
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "\033[2 q")) << "the block shape was never sent";
  ASSERT_TRUE(tmux_session_send_keys(&probe_.tmux, {"C-q"}));
  ASSERT_NO_FATAL_FAILURE(expect_restored(0));
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "PROGRAM EXIT")) << read_file(output);
  std::string sent = read_file(output);
  // The last shape sent is DECSCUSR 0, the user's own, after the block.
  size_t last_shape = sent.rfind(" q");
  ASSERT_NE(last_shape, std::string::npos);
  size_t start = sent.rfind("\033[", last_shape);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(sent.substr(start, last_shape + 2 - start), "\033[0 q");
  EXPECT_LT(sent.find("\033[2 q"), start);
}

// ---- The Esc wait -------------------------------------------------------------

// Sends ESC, then after `gap_ms` "[D" (the rest of Left), timed inside the
// tmux server so that the gap is what the program sees.
static bool send_split_left(tmux_session* tmux, int gap_ms) {
  char sleep[32];
  std::snprintf(sleep, sizeof sleep, "sleep %d.%03d", gap_ms / 1000, gap_ms % 1000);
  return tmux_session_command(tmux, {"send-keys", "-H", "1b", ";", "run-shell", sleep, ";", "send-keys", "-l", "[D"});
}

TEST_F(TerminalProbe, ArrowKeySplitBySlowLinkIsStillOneKey) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  // The pause is at least 50 ms; it is at most as long as the whole tmux
  // command took.  A machine so busy that the command took the Esc wait
  // or longer says nothing either way: try again.
  bool decided = false;
  for (int trial = 0; trial < 10 && !decided; ++trial) {
    const size_t before = logged_keys(probe_).size();
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_split_left(&probe_.tmux, 50));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    // A key after it shows that everything before it was decoded.
    ASSERT_TRUE(tmux_session_send_text(&probe_.tmux, "z"));
    const std::vector<uint16_t> keys =
        wait_for_keys(probe_, [](const std::vector<uint16_t>& k) { return !k.empty() && k.back() == 0x2C7A; });
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(hex(keys.back()), "2C7A") << "the key after the arrow never arrived";
    if (took >= terminal_input_default_escape_wait_ms) continue;
    decided = true;
    std::vector<uint16_t> trial_keys(keys.begin() + static_cast<long>(before), keys.end());
    ASSERT_EQ(trial_keys.size(), 2u) << "took " << took << " ms";
    EXPECT_EQ(hex(trial_keys[0]), "4B00");
  }
  EXPECT_TRUE(decided) << "every try took the Esc wait (" << terminal_input_default_escape_wait_ms
                       << " ms) or longer: a wait too short for a 50 ms pause, or a machine too busy";
}

TEST_F(TerminalProbe, EscdelayShortensTheEscWait) {
  tmux_session_options options;
  options.environment.push_back("ESCDELAY=10");
  ASSERT_NO_FATAL_FAILURE(start_ready(options));
  ASSERT_TRUE(send_split_left(&probe_.tmux, 50));
  // Esc, then the rest typed as "[" and "D".
  ASSERT_TRUE(wait_for_key_count(probe_, 3));
  std::vector<uint16_t> keys = logged_keys(probe_);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(hex(keys[0]), "011B");
  EXPECT_EQ(hex(keys[1]), "1A5B");
  EXPECT_EQ(hex(keys[2]), "2044");
}
