// The key codes the program reads: what the keyboard service gives for each
// key, scan code in the high byte and character byte in the low byte.
#pragma once

#include <cstdint>

enum : uint16_t {
  key_esc = 0x011B,
  key_backspace = 0x0E08,
  key_shift_tab = 0x0F00,
  key_tab = 0x0F09,
  key_ctrl_t = 0x1414,
  key_enter = 0x1C0D,
  key_ctrl_s = 0x1F13,
  key_ctrl_d = 0x2004,
  key_ctrl_g = 0x2207,
  key_ctrl_v = 0x2F16,
  key_f1 = 0x3B00,
  key_f2 = 0x3C00,
  key_home = 0x4700,
  key_up = 0x4800,
  key_pgup = 0x4900,
  key_left = 0x4B00,
  key_right = 0x4D00,
  key_end = 0x4F00,
  key_down = 0x5000,
  key_pgdn = 0x5100,
  key_ins = 0x5200,
  key_del = 0x5300,
  key_keypad_enter = 0xE00D,
};
