// The state that more than one of the terminal front end's files needs,
// in one record.  Internal to the front end (terminal*.cpp): nothing else
// includes it.  What one file alone needs stays in that file.
//
// Who writes what, and what holds:
//
//   open             set by terminal_open once everything below is in place
//                    and the signal handlers are about to go in; cleared by
//                    terminal_close, or by a fatal signal's handler once it
//                    has put the terminal back.  While it is set curses runs
//                    on the terminal, standard error is held
//                    (terminal_stderr.h) and the handlers are installed.
//   encoding, utf8   the locale's character set (terminal_locale_encoding_*)
//                    and whether it is UTF-8; set before curses starts and
//                    left alone while open.
//   keypad_transmit, keypad_local, cursor_style, cursor_style_default
//                    looked up by terminal_caps_start and left alone until
//                    terminal_caps_end; the pointers are null where the entry
//                    lacks the capability and point into curses' copy of the
//                    entry, so they are not used after terminal_caps_end.
//                    cursor_style_default is "" when cursor_style is null.
//   cursor_style_sent
//                    false at start; set by terminal_output once it has sent
//                    a cursor style, after which every way out (close and the
//                    fatal signals) sends cursor_style_default.
//   title_pushed     set by terminal_title_start once the user's title is on
//                    the terminal's title stack, cleared when it is popped;
//                    while set every way out pops it.
//   wake_pipe        made by terminal_input_start (non-blocking, close on
//                    exec; -1 -1 when it could not be made), closed by
//                    terminal_input_stop.  The SIGWINCH and SIGCONT handlers
//                    write a byte to [1]; the key wait polls [0].
//   resized          set by the SIGWINCH handler (and by the key wait after a
//                    SIGCONT); cleared by whoever takes the size again
//                    (terminal_output_take_new_size) before the next flush.
//   resumed          set by the SIGCONT handler; cleared by the key wait,
//                    which sends keypad transmit mode again after the flush.
//   leave            what Esc or Ctrl-C on the too-small notice calls
//                    (terminal_set_leave); null: none.
//
// The signal handlers read open, cursor_style_sent, cursor_style_default,
// title_pushed and wake_pipe.  The fatal ones clear open as the process
// ends; SIGWINCH and SIGCONT set resized and resumed, which the program
// reads and clears while it runs, so those two are volatile sig_atomic_t.
#pragma once

#include <csignal>

struct terminal_shared_state {
  bool open;
  int encoding;
  bool utf8;
  const char* keypad_transmit;
  const char* keypad_local;
  const char* cursor_style;
  char cursor_style_default[32];
  bool cursor_style_sent;
  bool title_pushed;
  int wake_pipe[2];
  volatile sig_atomic_t resized;
  volatile sig_atomic_t resumed;
  void (*leave)();
};

inline constinit terminal_shared_state terminal_shared = {};
