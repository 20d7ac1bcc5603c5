/*
 * Puts the console back first, then the screen state on it.
 */
#include "support/headless.h"

#include "ui/console.h"

void headless_reset() {
  headless_console_reset();
  screen_state_reset();
}
