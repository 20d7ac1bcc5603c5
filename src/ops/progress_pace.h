// The pace of a progress line on the screen (condense's "n of N .. Compress
// Record NAME", the batch transfers' notices): shown at once the first
// time, then at most once in progress_pace_interval_ms, so that a run of
// short records does not spend its time on the terminal.  A line that had
// to wait is never lost: it is shown at the next offer or tick once the
// interval has passed (ticks come from inside long work, such as the copy
// of a long record), and at the end.
#pragma once

#include <cstdint>

inline constexpr int64_t progress_pace_interval_ms = 100;

struct progress_pace {
  bool shown = false;     // a line has been shown
  int64_t shown_at = 0;   // system_clock.milliseconds() when it was
  bool waiting = false;   // a line was offered and not shown yet
};

// A new line is offered: true when it is to be shown now (the first, the
// last when `last`, or the interval has passed since one was shown), and
// the pace then counts it shown; false when it waits.
bool progress_pace_offer(progress_pace* p, bool last);

// From inside long work: true when a waiting line is due now (the pace
// then counts it shown).
bool progress_pace_due(progress_pace* p);
