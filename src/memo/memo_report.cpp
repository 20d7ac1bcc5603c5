/*
 * Passes failure numbers through one program-wide, replaceable hook.
 */
#include "memo/memo_report.h"

// Constant-initialized, so even static constructors may report.
constinit memo_report_hook memo_reporting = {nullptr};

void memo_report_connect(void (*report)(int message)) { memo_reporting.report = report; }

void memo_report(int message) {
  if (memo_reporting.report != nullptr) memo_reporting.report(message);
}
