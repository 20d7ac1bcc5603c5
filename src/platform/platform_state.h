// Every platform record back to the real services of this system and its
// initial state, with the layers above let go in between: what a test
// calls first and last so that it can leave nothing behind for the next.
//
// The layers above are named by what they must do, not linked: each test
// program links only its own layer and those below, and passes null for
// the rest.
#pragma once

struct platform_state_layers {
  void (*memo)();     // close the memo file, back to the initial state
  void (*store)();    // shut the list store down, back to the initial state
  void (*env)();      // the display environment as before detection
  void (*screen)();   // the screen state as at program start
};

// In this order: the real file, memory, directory, clock, environment and
// random services (so that what is let go next goes through them and not
// through a replacement that fails); the memo file; the list store (while
// the memory drivers it may hold pages in are still there); then the
// drivers, the Chinese system, the test drives, the console and the
// printer; then the display environment and the screen state.
void platform_state_reset(const platform_state_layers& above);
