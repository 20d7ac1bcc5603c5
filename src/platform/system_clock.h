// The clock of this system.  Everything that needs the date or the time
// asks the one record `system_clock`, so that tests can pin the clock to a
// moment of their choosing and never depend on the day they run.
#pragma once

#include <cstdint>

// A moment broken down in local time.
struct system_clock_time {
  int year;     // e.g. 1991
  int month;    // 1..12
  int day;      // 1..31
  int hour;     // 0..23
  int minute;   // 0..59
  int second;   // 0..60 (a leap second)
};

struct system_clock_methods {
  int64_t (*now)();                                          // seconds since the epoch
  int (*local_time)(int64_t seconds, system_clock_time* out);  // 0, or -1 when it cannot be broken down
  int64_t (*milliseconds)();   // a steady count of milliseconds from an arbitrary start (for pacing, not dates)
};

extern system_clock_methods system_clock;

// The real services of this system.
const system_clock_methods& system_clock_native();

// Put the real services back into `system_clock`.
void system_clock_reset();
