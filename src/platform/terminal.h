// The terminal front end: shows the console's cell buffer in the user's
// terminal (through ncursesw) and turns what the terminal sends into key
// codes for the console's key queue.
//
// terminal_open attaches a console driver whose wait_for_keys, called when
// a key is wanted and none is queued, sends the cells and cursor that
// changed since the last time, then blocks until the terminal sends a key.
// A terminal of 24 rows shows 24 of the screen's 25 rows, chosen from the
// cells at every flush (row_window.h); a smaller one shows a notice.
// Between opening and closing, the terminal is in raw mode with the
// alternate screen, and any way out of the program (a normal end, a
// terminating signal, a crash signal) puts it back as it was; so does a
// stop (Ctrl-Z, SIGTSTP), until the program is continued.
//
// These are its entry points; the work is done by its modules, one job
// each (docs/terminal.md):
//
//   terminal_rows     what a row of cells looks like (pure)
//   terminal_big5     Big5 and Unicode, both ways
//   terminal_locale   the locale and the character set it writes
//   terminal_caps     the terminfo entry, its fallback, the capabilities
//   terminal_stderr   standard error held while the screen is ours
//   terminal_signals  every signal puts the terminal back
//   terminal_input    waiting for keys
//   terminal_output   sending the rows and the cursor
//   terminal_title    the window title
//   terminal_suspend  Ctrl-Z and SIGTSTP: the terminal given back, a stop,
//                     the terminal taken again
//
// This header does not include curses, so that it can sit beside the
// console operations (whose beep and clear_screen curses would shadow).
#pragma once

// Checks that standard input and output are a terminal, sets the locale
// from the environment, starts curses (raw, no echo, colours) on TERM's
// entry or, when there is none, its family's (saying so in one line on
// standard error), installs the signal handlers, takes the Esc wait from
// ESCDELAY, saves the window title where the terminal has one, sets
// console.video_mode (3 with colours, 7 without) and attaches the driver.
// Returns 0, or -1 after writing one line to standard error (not a
// terminal, or a terminal type with no entry or that cannot address the
// cursor, with a TERM to try); on -1 nothing has been drawn.
int terminal_open();

// What ends the program when the user presses Esc or Ctrl-C on the notice
// shown while the terminal is too small: it must not return.  No write is
// in progress while a key is awaited, so the program may end there through
// its normal shutdown.  Without one (or with null) the files left for a
// signal to remove (leftover_files) are removed, the terminal is closed and
// the process exits with status 0.
void terminal_set_leave(void (*leave)());

// Shows the last cells, then restores the terminal: modes, colours, cursor
// and the screen that was there before.  Does nothing when not open, so it
// may be called more than once.
void terminal_close();

// Sends the changed cells and the cursor now, without waiting for a key:
// for a notice drawn before a long piece of work.  Does nothing when not
// open.
void terminal_flush();
