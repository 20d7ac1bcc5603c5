/*
 * Builds failed results and joins them; every message goes through memo_result_add, which enforces
 * the limit.
 */
#include "memo/memo_result.h"

#include <cerrno>

memo_result memo_failure(int message) {
  memo_result r;
  r.failed = true;
  if (message != 0) memo_result_add(&r, message);
  return r;
}

memo_result memo_system_failure(int message, long got) {
  memo_result r;
  r.failed = true;
  memo_result_add(&r, message, got < 0 ? errno : 0);
  return r;
}

void memo_result_add(memo_result* r, int message, int error) {
  // Set before the early return, so message 0 or a full list still records the first error.
  if (r->error == 0) r->error = error;
  if (message == 0 || r->count >= memo_result_messages) return;
  r->messages[r->count++] = static_cast<int16_t>(message);
}

void memo_result_merge(memo_result* r, const memo_result& later, bool fail_too) {
  for (int i = 0; i < later.count; ++i) memo_result_add(r, later.messages[i]);
  // Taken separately, so an error that came without messages is carried over too.
  if (r->error == 0) r->error = later.error;
  if (fail_too && later.failed) r->failed = true;
}
