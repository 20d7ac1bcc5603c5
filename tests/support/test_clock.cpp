/*
 * Replaces two functions of the shared system_clock as a pair: `now` returns one fixed count of
 * seconds, and the local time function answers that count with the pinned fields. The count itself
 * is never converted, so the two need not agree.
 */
#include "support/test_clock.h"

#include <cstdio>

// An epoch value no real clock gives today: only the pinned moment has it.
static constexpr int64_t pinned_seconds = 1173000487;
static system_clock_time pinned = test_clock_default;

static int64_t pinned_now() { return pinned_seconds; }

static int pinned_local_time(int64_t seconds, system_clock_time* out) {
  if (seconds != pinned_seconds) return system_clock_native().local_time(seconds, out);
  *out = pinned;
  return 0;
}

void test_clock_pin(const system_clock_time& when) {
  pinned = when;
  system_clock.now = pinned_now;
  system_clock.local_time = pinned_local_time;
}

std::string test_clock_date_text() {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", pinned.year, pinned.month, pinned.day);
  return text;
}
