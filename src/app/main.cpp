#include "app/main_menu.h"
#include "platform/printer.h"
#include "platform/terminal.h"
#include "store/list_store.h"

int main() {
  // The store first: when it cannot be set up the program ends before
  // anything is drawn.
  if (list_store_setup(2048, 20) == -1) return 255;
  printer_choose_from_environment();
  if (terminal_open() != 0) {
    list_store_shutdown();
    return 1;
  }
  const int status = qj7_session();
  terminal_close();
  return status;
}
