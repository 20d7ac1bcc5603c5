#include "support/ui_fixture.h"

#include "memo/memo_report.h"
#include "app/program_state.h"
#include "store/list_store.h"
#include "ui/message_box.h"

void ui_fixture::SetUp() {
  dir_ = test_dir_enter();
  program_state_reset();
  headless_reset();
  memo_report_connect([](int message) { show_error(message); });
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
}

void ui_fixture::TearDown() {
  program_state_reset();
  test_dir_leave(&dir_);
}
