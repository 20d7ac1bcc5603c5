#include "support/ui_fixture.h"

#include "memo/memo_report.h"
#include "store/list_store.h"
#include "ui/message_box.h"

void ui_fixture::SetUp() {
  dir_ = test_dir_enter();
  headless_reset();
  memo_report_connect([](int message) { show_error(message); });
  ASSERT_EQ(list_store_setup(2048, 20), 0);
}

void ui_fixture::TearDown() {
  list_store_shutdown();
  test_dir_leave(&dir_);
}
