/*
 * Prepares the process on the first call; later calls return at once, so a target may call it per
 * input.
 */
#include "fuzz_memo.h"

#include "fuzz_support.h"
#include "memo/memo_report.h"
#include "store/list_store.h"
#include "ui/message_box.h"

void fuzz_memo_start() {
  static bool started = false;
  if (started) return;
  started = true;
  fuzz_scratch_enter();
  // A non-zero result aborts before reports are connected.
  fuzz_require(list_store_setup(list_store_page_size, list_store_buffer_count) == 0, "store set-up failed");
  memo_report_connect([](int message) { show_error(message); });
}
