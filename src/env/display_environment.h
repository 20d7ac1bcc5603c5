// The display environment: which resident Chinese display system was found
// at start-up, the character code it shows, and whether its Chinese mode is
// on now.  The resident systems are reached through the record
// `chinese_system` (platform/chinese_system.h): here the user's terminal,
// when the locale asks for Chinese, answers as a video service CCh system
// of code type 1; otherwise none answers, detection ends with no_system
// and every text is English.  Tests emulate each kind of resident system
// there, or set system_kind (dbcs_dos is always Chinese) to exercise the
// double-byte rules.
#pragma once

#include <cstdint>

enum system_kind_value : int {
  no_system = 0,
  video_cc_system,
  jump_table_system,
  video_91_system,
  video_64_system,
  keyboard_db_system,
  printer_21_system,
  dbcs_dos,
};

struct display_environment {
  int system_kind;
  int16_t code_type;
  int16_t chinese_active;
};

extern display_environment display_env;

// Back to the state before detection: no Chinese system, code type 1, not
// active.
void display_environment_reset();

// Probe once at start-up; -1 when chinese_active ended at 0, else 0.
int detect_display_environment();

// Ask the detected system whether its Chinese mode is on; sets chinese_active.
void refresh_chinese_mode();
