/*
 * Puts saved screens back, showing an error box on failure; a guard's destructor and an explicit
 * early end run the same code.
 */
#include "ui/saved_screen.h"

#include <cassert>

#include "ui/message_box.h"

screen_restore_result saved_screen_restore(int16_t saved, int release) {
  const screen_restore_result result = restore_screen(saved, release);
  if (result == screen_restore_failed) show_screen_failure();
  return result;
}

saved_screen_guard::~saved_screen_guard() { saved_screen_end(this); }

screen_restore_result saved_screen_end(saved_screen_guard* guard) {
  assert(guard != nullptr);
  // Taking the handle out first leaves -1 in the guard, so the destructor's later call returns
  // early instead of releasing the screen twice.
  const int16_t saved = saved_screen_hand_on(guard);
  if (saved == -1) return screen_restored;
  return saved_screen_restore(saved, 1);
}

int16_t saved_screen_hand_on(saved_screen_guard* guard) {
  assert(guard != nullptr);
  const int16_t saved = guard->handle;
  guard->handle = -1;
  return saved;
}
