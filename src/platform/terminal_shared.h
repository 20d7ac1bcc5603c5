// The state that more than one of the terminal front end's files needs,
// in one record, each member with who writes it and what holds for it.
// Internal to the front end (src/platform/terminal*.cpp): nothing else
// includes it.  What one file alone needs stays private to that file.
//
// The signal handlers (terminal_signals.cpp) read open, given_back,
// cursor_style_sent, cursor_style_default, title_pushed and wake_pipe.  Of
// those cursor_style_sent changes while the handlers are in only from
// false to true; title_pushed goes back to false when the title is popped,
// for a stop (terminal_suspend.h) or after terminal_close has taken the
// handlers out, so that no way out pops it twice.  The fatal handlers
// clear open as the process ends; SIGWINCH, SIGCONT and SIGTSTP set
// resized, resumed and stop_wanted, which the program reads and clears
// while it runs, and given_back changes while the handlers are in, so
// those four are volatile sig_atomic_t.
#pragma once

#include <csignal>

struct terminal_shared_state {
  // Set by terminal_open once curses runs, standard error is held
  // (terminal_stderr.h) and the wake pipe is made, just before the signal
  // handlers go in; cleared by terminal_close, or by a fatal signal's
  // handler once it has put the terminal back.  The other members mean
  // something only while it is set.
  bool open;
  // The locale's character set (terminal_locale_encoding_*) and whether it
  // is UTF-8: set by terminal_open before curses starts, left alone while
  // open.
  int encoding;
  bool utf8;
  // Capabilities the front end sends outside curses, looked up by
  // terminal_caps_start and left alone until terminal_caps_end: null where
  // the entry lacks one, else pointing into curses' copy of the entry, so
  // not to be used after terminal_caps_end.
  const char* keypad_transmit;  // smkx: keypad transmit (application) mode on
  const char* keypad_local;     // rmkx: keypad transmit mode off
  const char* cursor_style;     // Ss: DECSCUSR, the cursor's style
  // The terminal's own default shape (Ss with 0, no padding), the one its
  // user chose; "" when cursor_style is null.  A copy: valid while open.
  char cursor_style_default[32];
  // False at start; set by terminal_output once it has sent a cursor
  // style, after which every way out (terminal_close and the fatal
  // signals) sends cursor_style_default.
  bool cursor_style_sent;
  // Set by terminal_title_start once the user's title is on the terminal's
  // title stack, cleared when terminal_title_restore pops it; while it is
  // set every way out pops it.  A stop pops it too and pushes it again
  // (terminal_title_give_back, terminal_title_take_again).
  bool title_pushed;
  // Made by terminal_input_start (non-blocking, close on exec; -1 -1 when
  // it could not be made), closed by terminal_input_stop.  The SIGWINCH,
  // SIGCONT and SIGTSTP handlers write a byte to [1] to wake the key wait,
  // which polls [0].
  int wake_pipe[2];
  // Set by the SIGWINCH handler (and by terminal_output_resume after a
  // stop): the size may have changed.  Cleared when
  // terminal_output_take_new_size takes it again, before the next flush.
  volatile sig_atomic_t resized;
  // Set by the SIGCONT handler; cleared by the key wait, which then takes
  // the terminal again (terminal_output_resume: the size, a full repaint,
  // keypad transmit mode), and by a stop of the program's own, which does
  // that itself.
  volatile sig_atomic_t resumed;
  // Set by the SIGTSTP handler: a stop was asked for from outside (kill
  // -TSTP).  The key wait stops the program (terminal_suspend.h), which
  // clears it just before the stop.
  volatile sig_atomic_t stop_wanted;
  // Set by terminal_suspend while the terminal is given back to the shell
  // for a stop (from just after endwin to just before the terminal is
  // taken again): the fatal handlers then have nothing of the terminal to
  // put back.
  volatile sig_atomic_t given_back;
  // What Esc or Ctrl-C on the too-small notice calls (terminal_set_leave);
  // null: none.
  void (*leave)();
  // Puts the terminal back (terminal_close), set by terminal_open: the key
  // wait ends the program through it on a hangup or from the too-small
  // notice, without knowing the entry points above it.
  void (*close)();
};

inline constinit terminal_shared_state terminal_shared = {};
