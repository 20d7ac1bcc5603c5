#include "platform/terminal_suspend.h"

#include <cassert>
#include <cstdio>

#include "platform/ascii_keys.h"
#include "platform/terminal_output.h"
#include "platform/terminal_shared.h"
#include "platform/terminal_signals.h"
#include "platform/terminal_stderr.h"
#include "platform/terminal_title.h"

bool terminal_suspend_is_stop_key(uint16_t key) { return key == ascii_key_code(0x1A); }


// Puts the terminal back as terminal_close does, but with curses kept
// for the way back: what the front end sent itself, the user's title,
// then endwin; standard error goes back to the terminal with what was
// written to it meanwhile, so that it shows while the program is stopped.
static void terminal_suspend_give_back() {
  terminal_output_leave();
  terminal_title_give_back();
  terminal_output_give_back();
  std::fflush(stdout);
  std::fflush(stderr);
  terminal_stderr_release();
  terminal_shared.given_back = 1;
}

// The terminal taken again, in terminal_open's order: standard error held,
// the screen (modes, alternate screen, every cell, the cursor, keypad
// mode), then the title.
static void terminal_suspend_take_again() {
  terminal_shared.given_back = 0;
  terminal_stderr_hold();
  terminal_output_resume();
  terminal_title_take_again();
}

void terminal_suspend_stop(terminal_suspend_cause cause) {
  assert(terminal_shared.open);
  terminal_suspend_give_back();
  // A SIGTSTP that came while the terminal was being given back asked
  // for this same stop.
  terminal_shared.stop_wanted = 0;
  terminal_signals_stop(cause == terminal_suspend_key);
  // The SIGCONT that continued the process asks for what taking the
  // terminal again does.
  terminal_shared.resumed = 0;
  terminal_suspend_take_again();
}

bool terminal_suspend_take_key(uint16_t key) {
  if (!terminal_suspend_is_stop_key(key) || !terminal_signals_can_stop()) return false;
  terminal_suspend_stop(terminal_suspend_key);
  return true;
}
