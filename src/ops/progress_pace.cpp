/*
 * Decides by clock when an offered line may show; offers and ticks share one helper that restarts
 * the interval and clears the wait.
 */
#include "ops/progress_pace.h"

#include "platform/system_clock.h"

static bool progress_pace_show(progress_pace* p, int64_t now) {
  p->shown = true;
  p->shown_at = now;
  p->waiting = false;
  return true;
}

bool progress_pace_offer(progress_pace* p, bool last) {
  const int64_t now = system_clock.milliseconds();
  if (!p->shown || last || now - p->shown_at >= progress_pace_interval_ms) return progress_pace_show(p, now);
  p->waiting = true;
  return false;
}

bool progress_pace_due(progress_pace* p) {
  if (!p->waiting) return false;
  const int64_t now = system_clock.milliseconds();
  // With a line shown at 1000, one offered at 1060 waits until a tick at 1100 or later.
  if (now - p->shown_at < progress_pace_interval_ms) return false;
  return progress_pace_show(p, now);
}
