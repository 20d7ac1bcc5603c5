// A pinned clock for tests where a date matters: system_clock gives one
// fixed moment as "now", so that nothing depends on the day a test runs.
#pragma once

#include <string>

#include "platform/system_clock.h"

// The moment the fixtures pin: 4 March 2007, 09:08:07 local time (single
// digits, so that the zero padding shows).
inline constexpr system_clock_time test_clock_default = {2007, 3, 4, 9, 8, 7};

// Make system_clock give `when` as now.  Other moments (file times) are
// still broken down by the real clock.  system_clock_reset() unpins it.
void test_clock_pin(const system_clock_time& when = test_clock_default);

// The pinned day as the memo header stores it, "YYYY/MM/DD".
std::string test_clock_date_text();
