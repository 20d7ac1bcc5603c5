// What a memo file operation gives back: whether it did what it was asked,
// what it found or made (a position, a count), and the messages to tell
// the user of what went wrong on the way, in the order they arose, with
// the system's error number where a system call failed.
//
// The memo layer tells nobody itself.  The caller that shows or prints
// messages tells a result once, through memo_report (memo/memo_report.h),
// and decides by memo_ok what to do next.  An operation can be done and
// still carry a message: a record saved with its content cut short, a
// file opened whose directory could be loaded only in part.
#pragma once

#include <cstdint>

// Messages one result holds; an operation that meets more failures than
// this keeps the first ones (the later ones are the same failure seen again
// by the steps that follow it).
inline constexpr int memo_result_messages = 4;

struct memo_result {
  int32_t value = 0;                          // what the operation gives (see each one), else 0
  bool failed = false;                        // not done (see each operation for what is left)
  int8_t count = 0;                           // messages held
  int16_t messages[memo_result_messages] = {};   // message_number values, in the order they arose
  int error = 0;                              // errno of the first failed system call, or 0
};

// Done, giving `value`, nothing to tell.
inline memo_result memo_done(int32_t value = 0) {
  memo_result r;
  r.value = value;
  return r;
}

// Not done; `message` to tell (0: nothing to tell), no system error.
memo_result memo_failure(int message);

// Not done, after a system call that failed and left its reason in errno
// (`got`: what the call gave; a short transfer without an error has none).
memo_result memo_system_failure(int message, long got = -1);

// Add `message` to tell (and the system's reason, when there is none yet)
// without changing whether `r` is done.
void memo_result_add(memo_result* r, int message, int error = 0);

// Add everything `later` has to tell to `r` (its messages after those of
// `r`); `r` fails too when `later` failed and `fail_too` is true.
void memo_result_merge(memo_result* r, const memo_result& later, bool fail_too = false);

inline bool memo_ok(const memo_result& r) { return !r.failed; }

// The first message to tell, or 0.
inline int memo_result_message(const memo_result& r) { return r.count > 0 ? r.messages[0] : 0; }
