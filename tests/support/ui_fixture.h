// Fixture for tests of the screen: every record of the screen and the
// layers below it in its initial state (before and after), headless console,
// a scratch directory as current directory and TEMP, and the list store set
// up as the program sets it up (2048-byte pages, 20 buffers).
#pragma once

#include <gtest/gtest.h>

#include "support/headless.h"
#include "support/test_dir.h"

class ui_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  test_dir dir_;
};
