#include "support/ui_fixture.h"

#include "store/list_store.h"

void ui_fixture::SetUp() {
  dir_ = test_dir_enter();
  headless_reset();
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
}

void ui_fixture::TearDown() {
  list_store_shutdown();
  test_dir_leave(&dir_);
}
