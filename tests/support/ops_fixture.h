// The fixture of the operations' tests: the memo fixture with the screen
// of the program on top, a headless console with the blank background
// saved as the program saves it, and the memo layer's failures shown as
// error boxes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/headless.h"
#include "support/memo_fixture.h"

class ops_fixture : public memo_fixture {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Start the list store again with other page and buffer counts; the saved
// background, which lives in the list store, is saved again.
void ops_fixture_restart_store(uint16_t page_size, int16_t buffers);

// Run `operation`, answering the boxes it shows with `answers` (one key
// script per box, in order); it must show exactly that many.  Gives row 21
// of each box, blanks at both ends removed.
std::vector<std::string> ops_fixture_run_boxes(const std::function<void()>& operation,
                                               const std::vector<std::string>& answers);
