/*
 * Runs console operations without a terminal: a script in text form becomes key codes on the
 * console device's queue, and text, colours, cursor and beeps are read back from the console's own
 * state. Keys can be queued beforehand with headless_keys, or handed out step by step by a driver
 * that takes a snapshot at each wait for a key. An operation that asks for more keys than it was
 * given ends the process. The step state is file-wide, so one run must not be started inside
 * another.
 */
#include "support/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "env/display_environment.h"
#include "platform/ascii_keys.h"
#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/key_codes.h"
#include "platform/printer.h"

static void headless_exhausted() {
  // No exceptions, and the operation under test must not go on: report and
  // end this test's process, which ctest counts as the test failing.
  std::fputs("\n*** headless console: the operation asked for a key after the key script was used up\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void headless_console_reset() {
  console_device_reset();
  // Set after the device reset, so that the reset cannot leave another handler in its place.
  console.keys_exhausted = headless_exhausted;
  printer_reset();
  chinese_system_reset();
  display_env.system_kind = no_system;
  display_env.code_type = 1;
  display_env.chinese_active = 0;
}

static const std::map<std::string, uint16_t>& headless_named_keys() {
  static const std::map<std::string, uint16_t> keys = {
      {"Esc", key_esc},         {"Enter", key_enter},       {"Tab", key_tab},
      {"ShiftTab", key_shift_tab}, {"Backspace", key_backspace}, {"Up", key_up},
      {"Down", key_down},       {"Left", key_left},         {"Right", key_right},
      {"Home", key_home},       {"End", key_end},           {"PgUp", key_pgup},
      {"PgDn", key_pgdn},       {"Ins", key_ins},           {"Del", key_del},
      {"F1", key_f1},           {"F2", key_f2},             {"KpEnter", key_keypad_enter},
      {"CtrlS", key_ctrl_s},    {"CtrlD", key_ctrl_d},      {"CtrlG", key_ctrl_g},
      {"CtrlT", key_ctrl_t},    {"CtrlV", key_ctrl_v},
  };
  return keys;
}

// Gives -1 for anything but a hex digit, which callers test before using the value.
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads items one after another: quoted text, a key name or 0x with four hex digits, each with an
// optional repeat. The script "ab"*2 Enter gives a, b, a, b, Enter. Keys are appended to what is
// already there, and on failure those of the earlier items remain.
bool headless_parse_script(const std::string& script, std::vector<uint16_t>* keys, std::string* error) {
  size_t i = 0;
  while (i < script.size()) {
    if (script[i] == ' ' || script[i] == '\n' || script[i] == '\t') {
      ++i;
      continue;
    }
    std::vector<uint16_t> one;
    if (script[i] == '"') {
      ++i;
      bool closed = false;
      while (i < script.size()) {
        char c = script[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < script.size()) {
          char e = script[i++];
          // Needs two hex digits: \x41 gives 4 * 16 + 1 = 65, the letter A. Otherwise the
          // character after the backslash stands for itself, so \" is a quote and \n is just the
          // letter n.
          if (e == 'x' && i + 1 < script.size() && hex_value(script[i]) >= 0 && hex_value(script[i + 1]) >= 0) {
            c = static_cast<char>(hex_value(script[i]) * 16 + hex_value(script[i + 1]));
            i += 2;
          } else {
            c = e;
          }
        }
        // The cast keeps bytes above 0x7F from turning negative on the way to the key code.
        one.push_back(ascii_key_code(static_cast<uint8_t>(c)));
      }
      if (!closed) {
        *error = "unterminated text in key script";
        return false;
      }
    } else {
      size_t start = i;
      while (i < script.size() && script[i] != ' ' && script[i] != '*' && script[i] != '\n') ++i;
      std::string name = script.substr(start, i - start);
      auto found = headless_named_keys().find(name);
      if (found != headless_named_keys().end()) {
        one.push_back(found->second);
      } else if (name.size() == 6 && name[0] == '0' && name[1] == 'x') {
        int v = 0;
        for (int k = 2; k < 6; ++k) {
          int h = hex_value(name[k]);
          if (h < 0) {
            *error = "bad key code in key script: " + name;
            return false;
          }
          v = v * 16 + h;
        }
        one.push_back(static_cast<uint16_t>(v));
      } else {
        *error = "unknown key in key script: " + name;
        return false;
      }
    }
    int repeat = 1;
    // The * must follow its item directly. It repeats the whole item, so a quoted text comes again
    // as a unit, and *0 drops it.
    if (i < script.size() && script[i] == '*') {
      ++i;
      size_t start = i;
      while (i < script.size() && script[i] >= '0' && script[i] <= '9') ++i;
      if (start == i) {
        *error = "missing repeat count in key script";
        return false;
      }
      repeat = std::atoi(script.substr(start, i - start).c_str());
    }
    for (int r = 0; r < repeat; ++r) keys->insert(keys->end(), one.begin(), one.end());
  }
  return true;
}

void headless_keys(const std::string& script) {
  std::vector<uint16_t> keys;
  std::string error;
  // The script is parsed in full before anything is queued, so a faulty one adds no keys.
  if (!headless_parse_script(script, &keys, &error)) {
    ADD_FAILURE() << error << " in: " << script;
    return;
  }
  for (uint16_t k : keys) {
    if (!console_device_push_key(k)) {
      // Keys that did fit stay in the queue.
      ADD_FAILURE() << "key script longer than the key queue";
      return;
    }
  }
}

int headless_keys_left() { return console.key_count; }

std::string headless_row_text(int row) { return headless_text_at(row, 0, console_columns); }

std::vector<uint8_t> headless_row_attrs(int row) {
  std::vector<uint8_t> attrs;
  for (int c = 0; c < console_columns; ++c) attrs.push_back(headless_attr_at(row, c));
  return attrs;
}

std::string headless_text_at(int row, int column, int width) {
  std::string text;
  // Cells are stored row by row, two bytes each, the character first and its attribute after it.
  // The caller keeps the range on the screen; a width past the end of a row runs on into the next.
  for (int c = column; c < column + width; ++c) text.push_back(static_cast<char>(console.cells[2 * (row * console_columns + c)]));
  return text;
}

uint8_t headless_attr_at(int row, int column) { return console.cells[2 * (row * console_columns + column) + 1]; }

// Characters and attributes together, in the layout the snapshot methods below index.
std::string headless_screen() { return std::string(reinterpret_cast<const char*>(console.cells), sizeof console.cells); }

long headless_beeps() { return console.beep_count; }

// Row and column share one number, row in the high byte: 0x0510 is row 5, column 16.
int headless_cursor_row() { return console.cursor_position >> 8; }
int headless_cursor_column() { return console.cursor_position & 0xFF; }
bool headless_cursor_hidden() { return (console.cursor_shape & 0x2000) != 0; }

std::string headless_snapshot::text_at(int row, int column, int width) const {
  std::string text;
  for (int c = column; c < column + width; ++c) text.push_back(cells[2 * (row * console_columns + c)]);
  return text;
}

uint8_t headless_snapshot::attr_at(int row, int column) const {
  return static_cast<uint8_t>(cells[2 * (row * console_columns + column) + 1]);
}

// The driver's wait function takes no arguments, so the running steps reach it through these. They
// are set only while headless_run_actions is at work.
static const std::vector<headless_step>* headless_steps = nullptr;
static size_t headless_next_step = 0;
static std::vector<headless_snapshot>* headless_snapshots = nullptr;

// The snapshot comes before the step's action and keys, so snapshot n shows what the operation had
// on screen when it asked for the keys of step n, counted from 0.
static void headless_step_wait() {
  headless_snapshot shot;
  shot.cells = headless_screen();
  shot.beeps = console.beep_count;
  shot.cursor_row = headless_cursor_row();
  shot.cursor_column = headless_cursor_column();
  shot.cursor_hidden = headless_cursor_hidden();
  headless_snapshots->push_back(shot);
  // Does not return, which keeps the index below within the steps.
  if (headless_next_step >= headless_steps->size()) headless_exhausted();
  const headless_step& step = (*headless_steps)[headless_next_step++];
  if (step.action != nullptr) step.action();
  headless_keys(step.keys);
  // The queue is tested and not the step's text, because an action may push keys itself. With
  // nothing queued the wait could not be satisfied.
  if (console.key_count == 0) headless_exhausted();
}

static const console_driver headless_step_driver = {headless_step_wait, nullptr, nullptr, nullptr};

std::vector<headless_snapshot> headless_run_actions(const std::vector<headless_step>& steps, void (*operation)()) {
  std::vector<headless_snapshot> shots;
  headless_steps = &steps;
  headless_next_step = 0;
  headless_snapshots = &shots;
  // Remembered so that the console gets its former driver back after the run.
  const console_driver* previous = console.driver;
  console_device_attach(&headless_step_driver);
  operation();
  console_device_attach(previous);
  headless_steps = nullptr;
  headless_snapshots = nullptr;
  // A wait too many has already ended the process, so this catches the opposite: an operation that
  // finished with steps unused.
  EXPECT_EQ(headless_next_step, steps.size()) << "the operation ended before every step was used";
  EXPECT_EQ(console.key_count, 0) << "keys left over after the operation";
  return shots;
}

std::vector<headless_snapshot> headless_run_steps(const std::vector<std::string>& steps, void (*operation)()) {
  std::vector<headless_step> keyed;
  // A null action makes the wait go straight to the keys.
  for (const std::string& keys : steps) keyed.push_back(headless_step{nullptr, keys});
  return headless_run_actions(keyed, operation);
}
