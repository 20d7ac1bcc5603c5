// How a result of the memo file layer is told: each of its messages by
// catalogue number, through one hook.  The full-screen program connects
// the hook to its error box, which waits for a key; a program without a
// screen connects it to its own output.  The memo layer itself never
// calls memo_report: the caller that got the result does, once.
#pragma once

#include "memo/memo_result.h"

struct memo_report_hook {
  void (*report)(int message);   // null: nobody is told
};

extern memo_report_hook memo_reporting;

// Connect (or, with null, disconnect) the hook.
void memo_report_connect(void (*report)(int message));

// Tell every message of `result`, in order, through the hook.  Gives
// memo_ok(result).
bool memo_report(const memo_result& result);
