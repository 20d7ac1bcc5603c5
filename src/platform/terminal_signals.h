// The terminal front end's signal handling: every way out of the program
// by a signal puts the terminal back as it was.
//
// Each signal whose default action ends a process, and the crash signals,
// runs a handler that does only async-signal-safe work: it writes prepared
// bytes that undo the terminal's modes, puts back the terminal modes saved
// at start, hands back standard error (terminal_stderr.h), removes the
// list store's files (platform/leftover_files.h) and raises the signal
// again with its default action, so that the program ends by it.  A
// signal ignored at start (nohup) stays ignored.  SIGWINCH, SIGCONT and
// SIGTSTP only set a flag and wake the key wait (terminal_shared.h); the
// key wait does the rest, a stop included (terminal_suspend.h).
#pragma once

// Before curses starts: keeps the terminal's modes and the signals'
// dispositions, to be put back at the end.
void terminal_signals_save();

// Once the terminal is open: prepares the bytes the fatal handlers write
// (from the terminal's entry) and installs the handlers.
void terminal_signals_install();

// Puts back the dispositions terminal_signals_save kept.
void terminal_signals_remove();

// Whether the program may stop for job control: SIGTSTP was not ignored
// when it started (terminal_signals_save).  Where it was, no SIGTSTP
// handler goes in and Ctrl-Z stays an ordinary key.
bool terminal_signals_can_stop();

// Stops the process with SIGTSTP's default action and returns once it is
// continued (SIGCONT), with the SIGTSTP handler back in place.
// `whole_job`: the whole process group stops, as the terminal's suspend
// character would stop it, so that a script waiting for the program stops
// with it and the shell takes the terminal back; else the process alone,
// as a SIGTSTP sent to it alone would stop it.  Called from the key wait,
// with the terminal given back (terminal_suspend.h).
void terminal_signals_stop(bool whole_job);
