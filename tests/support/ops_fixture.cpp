/*
 * Adds the screen to the memo fixture: a headless console, a saved blank background, and error
 * boxes in place of recorded reports. The background is kept in the list store, so it has to be
 * saved after the store starts and dropped before the store ends or restarts.
 */
#include "support/ops_fixture.h"

#include <gtest/gtest.h>

#include "env/display_environment.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "platform/platform_state.h"
#include "store/list_store.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "support/headless.h"
#include "ui/console.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

// The blank background every operation clears its screen with.
static void save_background() {
  clear_screen();
  paint_attributes(0, 0, 2000, static_cast<uint8_t>(screen.attr_screen));
  screen.main_screen_save = save_screen();
  ASSERT_NE(screen.main_screen_save, -1);
}

// Setting the handle to -1 makes a second call do nothing.
static void drop_background() {
  if (screen.main_screen_save != -1) saved_screen_restore(screen.main_screen_save, 1);
  screen.main_screen_save = -1;
}

void ops_fixture::SetUp() {
  memo_fixture::SetUp();
  headless_reset();
  // The memo layer's failures are error boxes, as in the program.
  memo_report_connect([](int message) { show_error(message); });
  save_background();
}

// Faulted file calls are put back first, so that closing the memo file uses the real ones. The
// background goes before the reset of the list store that holds it.
void ops_fixture::TearDown() {
  file_io_reset();
  memo_fixture_clear_state();
  drop_background();
  platform_state_reset({memo_reset, list_store_reset, display_environment_reset, screen_state_reset});
  memo_fixture::TearDown();
}

void ops_fixture_restart_store(uint16_t page_size, int16_t buffers) {
  drop_background();
  memo_fixture_restart_store(page_size, buffers);
  save_background();
}

// headless_run_steps takes a plain function pointer, which cannot carry a std::function, so the
// operation is handed over here. It is set only during a run, so runs must not be nested.
static const std::function<void()>* pending_operation = nullptr;
static void run_pending_operation() { (*pending_operation)(); }

static std::string trimmed_both_ends(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::vector<std::string> ops_fixture_run_boxes(const std::function<void()>& operation,
                                                const std::vector<std::string>& answers) {
  pending_operation = &operation;
  std::vector<headless_snapshot> shots = headless_run_steps(answers, run_pending_operation);
  pending_operation = nullptr;
  std::vector<std::string> rows;
  // Frame bars of the box are not text: keep what lies between them.
  for (const headless_snapshot& s : shots) {
    std::string row = s.text_at(21, 0, 80);
    size_t left = row.find('\xB3');
    size_t right = row.rfind('\xB3');
    // Bars at columns 10 and 69 leave the 58 columns from 11 on. A row with one bar or none is
    // kept whole.
    if (left != std::string::npos && right != left) row = row.substr(left + 1, right - left - 1);
    rows.push_back(trimmed_both_ends(row));
  }
  return rows;
}
