#include "env/display_environment.h"

display_environment display_env = {no_system, 1, 0};

// This system has no resident Chinese display system and no double-byte
// DOS: every probe goes unanswered, so detection always ends with no_system
// and code type 1.
int detect_display_environment() {
  display_env.system_kind = no_system;
  display_env.code_type = 1;
  refresh_chinese_mode();
  return display_env.chinese_active == 0 ? -1 : 0;
}

void refresh_chinese_mode() {
  switch (display_env.system_kind) {
    case dbcs_dos:
      // A double-byte DOS has no mode to switch: it is always Chinese.
      display_env.chinese_active = 1;
      break;
    case no_system:
    default:
      // The other kinds would be asked through their services, which no
      // platform here offers; an unanswered query means Chinese mode off.
      display_env.chinese_active = 0;
      break;
  }
}
