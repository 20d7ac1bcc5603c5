// Headless console for tests: the console device with no terminal, keys fed
// from a script, the screen read back row by row.
//
// Script: tokens separated by blanks.
//   Esc Enter Tab ShiftTab Backspace Up Down Left Right Home End PgUp PgDn
//   Ins Del F1 F2 KpEnter CtrlS CtrlD CtrlG CtrlT CtrlV   named keys
//   "text"        each byte typed (\" and \\ inside; \xHH for any byte)
//   0xHHHH        a raw key code
//   token*N       the token N times (Down*3, "ab"*2)
// A malformed script fails the test that queued it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Power-on console (blank, no keys, no beeps counted), no printer output,
// no Chinese system, English display environment.  Tests of the layers
// below the screen call it first.
void headless_console_reset();

// headless_console_reset and the screen state as at program start.  Tests
// of the screen and above call it first.
void headless_reset();

// Queue the keys of a script after those already queued.
void headless_keys(const std::string& script);

// Keys still queued (a test that expects the operation to use up its
// script checks this is 0).
int headless_keys_left();

// Text of row r (80 bytes) and its attribute bytes.
std::string headless_row_text(int row);
std::vector<uint8_t> headless_row_attrs(int row);
// Text of columns [column, column + width) of row r.
std::string headless_text_at(int row, int column, int width);
uint8_t headless_attr_at(int row, int column);

// The whole cell buffer (4000 bytes), to compare screens.
std::string headless_screen();

long headless_beeps();

// Cursor row and column, and whether it is hidden.
int headless_cursor_row();
int headless_cursor_column();
bool headless_cursor_hidden();

// What the screen showed when the operation waited for a key.
struct headless_snapshot {
  std::string cells;   // 4000 bytes, as headless_screen()
  long beeps;
  int cursor_row;
  int cursor_column;
  bool cursor_hidden;
  // Convenience readers over `cells`.
  std::string text_at(int row, int column, int width) const;
  uint8_t attr_at(int row, int column) const;
};

// Run `operation` with the steps as key scripts: each time it waits for a
// key and nothing is queued, the screen is captured and the next step is
// queued.  Gives the snapshot taken before each step (so snapshot i shows
// the screen that step i's keys were typed into).
std::vector<headless_snapshot> headless_run_steps(const std::vector<std::string>& steps, void (*operation)());

// Like that, but before the keys of a step are queued its action (when not
// null) runs: it changes what the operation will find when it reads the
// next key, as a failing list store or another program would.
struct headless_step {
  void (*action)();
  std::string keys;
};
std::vector<headless_snapshot> headless_run_actions(const std::vector<headless_step>& steps, void (*operation)());

// Parse a script into key codes; false on a malformed script.
bool headless_parse_script(const std::string& script, std::vector<uint16_t>* keys, std::string* error);
