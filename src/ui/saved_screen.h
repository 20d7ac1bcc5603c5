// Saved screens put back with their failure shown: error box 16 when a row
// of the copy cannot be fetched (window.h says what is back then).
#pragma once

#include <cstdint>

#include "ui/window.h"

// restore_screen, then error box 16 (show_screen_failure) when it failed.
screen_restore_result saved_screen_restore(int16_t saved, int release);

// A saved screen that is put back and released when the guard's scope
// ends, on whichever path it is left, unless saved_screen_end or
// saved_screen_hand_on came first.  A guard holding -1 does nothing.
struct saved_screen_guard {
  int16_t handle;  // the saved-screen handle, or -1

  explicit saved_screen_guard(int16_t saved) : handle(saved) {}
  ~saved_screen_guard();
  saved_screen_guard(const saved_screen_guard&) = delete;
  saved_screen_guard& operator=(const saved_screen_guard&) = delete;
};

// Put the guard's screen back and release it now (saved_screen_restore);
// the guard then holds -1.  screen_restored when it held -1 (nothing to
// put back).
screen_restore_result saved_screen_end(saved_screen_guard* guard);

// Give the guard's handle up to the caller, who ends that screen itself;
// the guard then holds -1.
int16_t saved_screen_hand_on(saved_screen_guard* guard);
