/*
 * Hands the reset functions of four modules to the platform layer's reset in one call.
 */
#include "app/program_state.h"

#include "env/display_environment.h"
#include "memo/memo_file.h"
#include "platform/platform_state.h"
#include "store/list_store.h"
#include "ui/console.h"

void program_state_reset() {
  // A new module that keeps state needs its reset listed here.
  platform_state_reset({memo_reset, list_store_reset, display_environment_reset, screen_state_reset});
}
