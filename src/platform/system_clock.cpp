/*
 * Answers date, time and pacing questions through a replaceable record that starts out, and is
 * reset, to the system's clocks.
 */
#include "platform/system_clock.h"

#include <cassert>
#include <cstring>
#include <ctime>
#include <time.h>

static int64_t native_now() { return static_cast<int64_t>(std::time(nullptr)); }

static int native_local_time(int64_t seconds, system_clock_time* out) {
  assert(out != nullptr);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local;
  std::memset(&local, 0, sizeof local);
  if (localtime_r(&t, &local) == nullptr) return -1;
  // The C library counts years from 1900 and months from 0: 91 and 0 become 1991 and 1.
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  return 0;
}

static int64_t native_milliseconds() {
  struct timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  // Nanoseconds are cut, not rounded: 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static constexpr system_clock_methods native_methods = {native_now, native_local_time, native_milliseconds};

constinit system_clock_methods system_clock = native_methods;

const system_clock_methods& system_clock_native() { return native_methods; }

void system_clock_reset() { system_clock = native_methods; }
