#include <cstdlib>

#include "app/command_line.h"
#include "app/main_menu.h"
#include "platform/chinese_system.h"
#include "platform/leftover_files.h"
#include "platform/printer.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "store/list_store.h"

// Esc or Ctrl-C on the too-small notice: the normal shutdown from wherever
// the program was waiting for a key (no write is ever in progress then),
// the terminal restored, status 0.
static void main_leave_from_notice() {
  shut_down();
  // A file that an error box's wait had left in place (condense's
  // temporary file) goes too.
  leftover_files_remove_all();
  terminal_close();
  std::exit(0);
}

int main(int argc, char** argv) {
  // Before anything opens a file: no file of the program may become its
  // standard input, output or error.
  if (!standard_streams_fill()) return 255;
  // The terminal shows Chinese as a resident system would when the locale
  // (or QJ7_CHINESE) asks for it; detection then finds it, for the
  // commands as for the full-screen program.
  chinese_system_use_terminal();
  // The commands, --help and --version need no terminal.
  const char* memo_file = nullptr;
  const int command_status = command_line_run(argc, argv, &memo_file);
  if (command_status != command_line_full_screen) return command_status;
  // The store first: when it cannot be set up the program ends before
  // anything is drawn.
  if (list_store_setup(2048, 20) == -1) return 255;
  printer_choose_from_environment();
  if (terminal_open() != 0) {
    list_store_shutdown();
    return 1;
  }
  terminal_set_leave(main_leave_from_notice);
  const int status = qj7_session_open(memo_file);
  terminal_close();
  return status;
}
