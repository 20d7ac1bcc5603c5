#include "support/ui_fixture.h"

#include "env/display_environment.h"
#include "platform/platform_state.h"
#include "store/list_store.h"
#include "ui/console.h"

// The screen and every layer below it; the layers above are not linked here.
static void ui_fixture_reset() {
  platform_state_reset({nullptr, list_store_reset, display_environment_reset, screen_state_reset});
}

void ui_fixture::SetUp() {
  dir_ = test_dir_enter();
  ui_fixture_reset();
  headless_reset();
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
}

void ui_fixture::TearDown() {
  ui_fixture_reset();
  test_dir_leave(&dir_);
}
