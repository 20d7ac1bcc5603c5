/*
 * Passes a result's messages to one global hook; with none connected they are dropped and only the
 * verdict is returned.
 */
#include "memo/memo_report.h"

constinit memo_report_hook memo_reporting = {nullptr};

void memo_report_connect(void (*report)(int message)) { memo_reporting.report = report; }

bool memo_report(const memo_result& result) {
  if (memo_reporting.report != nullptr) {
    for (int i = 0; i < result.count; ++i) memo_reporting.report(result.messages[i]);
  }
  return memo_ok(result);
}
