// Waiting for keys: the console driver's wait_for_keys sends what changed
// (terminal_output.h), then blocks on the terminal's input and on a wake
// pipe that SIGWINCH, SIGCONT and SIGTSTP write to (terminal_signals.h),
// and hands the bytes to the key decoder (platform/key_decoder.h), whose
// key codes go into the console's key queue.  Curses decodes nothing: the terminal
// is in raw mode with keypad() off.
//
// Along the way: an Esc waits the Esc wait (ESCDELAY) for the rest of a
// key's sequence; while the terminal is too small only Esc and Ctrl-C
// count, and end the program (and Ctrl-Z, below); as the resident Chinese system the terminal
// switches language on Ctrl-Space and turns a typed character into the key
// codes of its Big5 bytes; Ctrl-Z and a SIGTSTP stop the program
// (terminal_suspend.h); the end of input is a hangup.
//
// terminal_input_escape_wait_for and terminal_input_chinese_keys are pure,
// and tested from tables.
#pragma once

#include <cstdint>

// The Esc wait when ESCDELAY is not set (or not a number of milliseconds):
// long enough that an arrow key whose bytes a slow link splits still
// arrives as one key, short enough that Esc alone feels immediate.
inline constexpr int terminal_input_default_escape_wait_ms = 100;
// Waits beyond this are taken as this.
inline constexpr int terminal_input_longest_escape_wait_ms = 10000;

// The Esc wait in milliseconds for a value of ESCDELAY (null when unset),
// read as ncurses programs read it: a whole number of milliseconds.
int terminal_input_escape_wait_for(const char* escdelay);

// What typing the Unicode character `code_point` gives while the terminal
// is in its Chinese mode: the key codes of its Big5 bytes (lead, then
// trail, each with scan code 0) into keys; gives 2, or 0 when it has no
// Big5 code (ring the bell).
int terminal_input_chinese_keys(uint32_t code_point, uint16_t keys[2]);

// Once curses runs: curses' input modes (raw, no echo, no decoding), the
// Esc wait from ESCDELAY, the wake pipe, an empty decoder.
void terminal_input_start();

// Closes the wake pipe.
void terminal_input_stop();

// The console driver's wait_for_keys: flushes, then waits until at least
// one key code is in the console's queue.  While waiting it follows a
// resize, stops when asked to and repaints after a stop and resume.
void terminal_input_wait_for_keys();
