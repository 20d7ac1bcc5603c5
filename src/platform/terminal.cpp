/*
 * Brings the terminal modules up and down in a fixed order around one flag, terminal_shared.open.
 * Opening prepares locale, curses, input and output, then attaches the driver through which the
 * console waits for keys, beeps, flushes and sets the title. Closing detaches that driver first
 * and then undoes the modules. Both do nothing when the flag already says so.
 */
#include "platform/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console_device.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_input.h"
#include "platform/terminal_locale.h"
#include "platform/terminal_output.h"
#include "platform/terminal_shared.h"
#include "platform/terminal_signals.h"
#include "platform/terminal_stderr.h"
#include "platform/terminal_title.h"

static const console_driver terminal_driver = {terminal_input_wait_for_keys, terminal_output_bell, terminal_flush,
                                               terminal_title_show};

// Whether terminal_close is registered to run at exit (once per process).
constinit static bool terminal_exit_hook_registered = false;

static void terminal_close_at_exit() { terminal_close(); }

int terminal_open() {
  if (terminal_shared.open) return 0;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("qj7memo needs a terminal: standard input and output must both be a terminal\n", stderr);
    return -1;
  }
  terminal_shared.close = terminal_close;
  terminal_shared.encoding = terminal_locale_set();
  terminal_shared.utf8 = terminal_shared.encoding == terminal_locale_encoding_utf8;
  terminal_signals_save();
  // A failure here leaves open false, so a later terminal_close does nothing; the refusal has
  // already been printed.
  if (!terminal_caps_start(std::getenv("TERM"))) return -1;
  terminal_input_start();
  terminal_output_start();
  terminal_stderr_hold();
  // Set before the handlers and the exit hook exist, because terminal_close returns at once while
  // this is false.
  terminal_shared.open = true;
  terminal_signals_install();
  if (!terminal_exit_hook_registered) {
    std::atexit(terminal_close_at_exit);
    terminal_exit_hook_registered = true;
  }
  terminal_output_enter();
  terminal_title_start();
  console_device_attach(&terminal_driver);
  return 0;
}

void terminal_set_leave(void (*leave)()) { terminal_shared.leave = leave; }

void terminal_close() {
  if (!terminal_shared.open) return;
  if (!terminal_output_too_small()) terminal_output_flush();
  console_device_attach(nullptr);
  // Handlers go before the wake pipe and the curses screen are destroyed below.
  terminal_signals_remove();
  terminal_output_leave();
  terminal_title_restore();
  terminal_output_end();
  terminal_caps_end();
  terminal_input_stop();
  terminal_shared.open = false;
  std::fflush(stdout);
  std::fflush(stderr);
  // Last, once the screen has been given back.
  terminal_stderr_release();
}

void terminal_flush() {
  if (!terminal_shared.open) return;
  terminal_output_take_new_size();
  terminal_output_flush();
}
