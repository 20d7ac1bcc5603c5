// How the memo file layer tells of a failure: by the catalogue number of
// its message (16 list store failure, 17 no memory, 33 file can not open,
// 34 short read or write, 14 not a memo file).  The full-screen program
// connects the hook to its error box, which waits for a key; a program
// without a screen connects it to its own output.  Until it is connected a
// failure is only given back by the function's result.
#pragma once

struct memo_report_hook {
  void (*report)(int message);   // null: nobody is told
};

extern memo_report_hook memo_reporting;

// Connect (or, with null, disconnect) the hook.
void memo_report_connect(void (*report)(int message));

// Tell of a failure through the hook.
void memo_report(int message);
