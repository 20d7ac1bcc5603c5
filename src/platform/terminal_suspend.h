// Stopping for the shell's job control, as less and vim do: Ctrl-Z, or a
// SIGTSTP sent from outside (kill -TSTP), gives the terminal back as it
// was before the program (its modes, keypad mode, the alternate screen
// left, the user's window title, standard error released), stops the
// process, and once it is continued (fg, SIGCONT) takes the terminal again:
// the title set again, every cell and the cursor repainted as they were.
//
// The terminal stays in raw mode, so Ctrl-Z reaches the program as the
// byte 0x1A, which the key wait takes here instead of queueing it; and
// the SIGTSTP handler only sets a flag (terminal_shared.h) that the key
// wait acts on.  Either way the stop happens in the key wait, never in a
// signal handler: curses cannot be called from one.  Where SIGTSTP was
// ignored at start, nothing stops and Ctrl-Z is an ordinary key.
//
// terminal_suspend_is_stop_key is pure, and tested from a table.
#pragma once

#include <cstdint>

// Why the program stops.
enum terminal_suspend_cause {
  // Ctrl-Z: the whole job stops, as the terminal's suspend character would
  // stop it.
  terminal_suspend_key,
  // A SIGTSTP sent to the process: it stops alone.
  terminal_suspend_signal,
};

// Whether `key`, a key code from the key decoder, is Ctrl-Z (the byte
// 0x1A); the arrow → typed as a character, which code page 437 also has
// at 0x1A but which comes without a scan code, is not.
bool terminal_suspend_is_stop_key(uint16_t key);

// For each key the key wait decodes: Ctrl-Z stops the program (as
// terminal_suspend_stop) and gives true, the key used up; false for every
// other key, and for Ctrl-Z where SIGTSTP was ignored at start.
bool terminal_suspend_take_key(uint16_t key);

// From the key wait, while the terminal is open: gives the terminal back,
// stops, and returns once continued with the terminal taken again and
// the screen repainted.  Keys already queued stay queued.
void terminal_suspend_stop(terminal_suspend_cause cause);
