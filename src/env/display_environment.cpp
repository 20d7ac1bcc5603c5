#include "env/display_environment.h"

#include "platform/chinese_system.h"

static constexpr display_environment display_env_initial = {no_system, 1, 0};

constinit display_environment display_env = display_env_initial;

void display_environment_reset() { display_env = display_env_initial; }

// Each probe gives true when it identified its system, having set
// system_kind and code_type; false lets detection go on to the next.

// Video service CCh: the information block's word at 2Ah is the code type;
// 0 there means the system is not usable.
static bool probe_video_cc() {
  uint16_t code_type_word = 0;
  if (!chinese_system.query_cc_information(&code_type_word)) return false;
  if (code_type_word == 0) return false;
  display_env.system_kind = video_cc_system;
  display_env.code_type = static_cast<int16_t>(code_type_word);
  return true;
}

// The resident module starts its segment with a table of 3-byte near jumps
// (E9h, rel16), one per hooked interrupt in the order of the list below, so
// hooked interrupt i points at offset 3*i.  Some loaders put a table of
// 5-byte far jumps (EAh, offset word, segment word) in front of it, so that
// interrupt i points at offset 5*i of that table instead, which jumps on to
// offset 3*i of the module.  One matching vector is enough.
//   module segment:0000  E9 xx xx   (interrupt 15h)
//                  0003  E9 xx xx   (interrupt 05h)
//                  ...
//                  003F  1: the module shows code type 2, else code type 1
static bool probe_jump_table() {
  static const uint8_t hooked[7] = {0x15, 0x05, 0x08, 0x09, 0x10, 0x16, 0x17};
  for (uint16_t i = 0; i < 7; ++i) {
    uint16_t offset = 0;
    uint16_t segment = 0;
    if (!chinese_system.read_interrupt_vector(hooked[i], &offset, &segment)) continue;
    if (offset == 5 * i) {
      uint8_t far_jump[5];
      if (chinese_system.read_memory(segment, offset, far_jump, 5) && far_jump[0] == 0xEA) {
        offset = static_cast<uint16_t>(far_jump[1] | far_jump[2] << 8);
        segment = static_cast<uint16_t>(far_jump[3] | far_jump[4] << 8);
      }
    }
    if (offset != 3 * i) continue;
    uint8_t opcode = 0;
    if (!chinese_system.read_memory(segment, offset, &opcode, 1) || opcode != 0xE9) continue;
    uint8_t code_flag = 0;
    const bool flag_read = chinese_system.read_memory(segment, 0x3F, &code_flag, 1);
    display_env.system_kind = jump_table_system;
    display_env.code_type = flag_read && code_flag == 1 ? 2 : 1;
    return true;
  }
  return false;
}

// Video service 91h.  Versions below 1500h (AX, signed) show Big5 only;
// later ones give the code in DL as one nibble written twice.
static bool probe_video_91() {
  uint16_t dx = 0xFFFF;
  uint16_t bx = 0;
  if (!chinese_system.query_91_presence(&dx, &bx)) return false;
  if (dx == 0xFFFF || bx == 0) return false;
  uint16_t ax = 0;
  uint8_t dl = 0;
  if (!chinese_system.query_91_code(&ax, &dl)) return false;
  int16_t code_type = 0;
  if (static_cast<int16_t>(ax) < 0x1500) {
    code_type = 1;
  } else {
    const uint8_t high = dl >> 4;
    const uint8_t low = dl & 0x0F;
    if (high != low) return false;
    // Low nibble -> code type.
    switch (low) {
      case 0: code_type = 1; break;
      case 5: code_type = 2; break;
      case 1: code_type = 3; break;
      case 2: code_type = 5; break;
      case 3: code_type = 8; break;
      case 4: code_type = 6; break;
      default: return false;
    }
  }
  display_env.system_kind = video_91_system;
  display_env.code_type = code_type;
  return true;
}

// Video services 59h (presence), 64h (state block), 5E00h (select) and 6Fh
// (code): BX 0042h is Big5, 1203h code type 2; anything else is unusable.
static bool probe_video_64() {
  uint8_t ah = 0x59;
  if (!chinese_system.query_59_presence(&ah) || ah == 0x59) return false;
  uint8_t state_byte = 0;
  if (!chinese_system.query_64_state(&state_byte)) return false;
  chinese_system.select_5e00();
  uint16_t bx = 0xA4A4;
  if (!chinese_system.query_6f_code(&bx)) return false;
  if (bx == 0x0042) {
    display_env.code_type = 1;
  } else if (bx == 0x1203) {
    display_env.code_type = 2;
  } else {
    return false;
  }
  display_env.system_kind = video_64_system;
  return true;
}

// Keyboard service DBh answers AX = 0, DX = 58h while its Chinese mode is
// on.  The DBE0h table byte tells the code: below 90h (or no table) code
// type 5, else Big5.
static bool probe_keyboard_db() {
  uint16_t ax = 0xDB80;
  uint16_t dx = 0;
  if (!chinese_system.query_db80(&ax, &dx)) return false;
  if (ax != 0 || dx != 0x58) return false;
  uint8_t table_byte = 0;
  const bool answered = chinese_system.query_dbe0_table(&table_byte);
  display_env.system_kind = keyboard_db_system;
  display_env.code_type = !answered || table_byte < 0x90 ? 5 : 1;
  return true;
}

// Video service 4B82h and printer service 21h each name a segment that
// carries the signature 55AAh at 0103h.  Here only a DBE0h table byte of 0
// means code type 5.
static bool probe_printer_21() {
  uint16_t signature = 0;
  if (!chinese_system.query_4b82(&signature) || signature != 0x55AA) return false;
  signature = 0;
  if (!chinese_system.query_printer_21(&signature) || signature != 0x55AA) return false;
  uint8_t table_byte = 0xFF;
  const bool answered = chinese_system.query_dbe0_table(&table_byte);
  display_env.system_kind = printer_21_system;
  display_env.code_type = answered && table_byte == 0 ? 5 : 1;
  return true;
}

// A double-byte DOS: a lead-byte table whose first range is not empty.
static bool probe_dbcs_dos() {
  uint16_t first_word = 0;
  if (!chinese_system.query_dbcs_table(&first_word) || first_word == 0) return false;
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 2;
  return true;
}

int detect_display_environment() {
  // The probes in order; the first that recognises its system wins.
  if (!probe_video_cc() && !probe_jump_table() && !probe_video_91() && !probe_video_64() &&
      !probe_keyboard_db() && !probe_printer_21() && !probe_dbcs_dos()) {
    display_env.system_kind = no_system;
    display_env.code_type = 1;
  }
  refresh_chinese_mode();
  return display_env.chinese_active == 0 ? -1 : 0;
}

// Each kind reports its mode in its own way; a query that goes unanswered
// counts as Chinese mode off.
void refresh_chinese_mode() {
  int16_t active = 0;
  switch (display_env.system_kind) {
    case video_cc_system: {
      uint8_t bl = 0xFF;
      active = chinese_system.query_cc_mode(&bl) && (bl & 0x02) == 0 ? 1 : 0;
      break;
    }
    case jump_table_system: {
      uint8_t bl = 0xFF;
      active = chinese_system.query_video_state(&bl) && bl == 0 ? 1 : 0;
      break;
    }
    case video_91_system: {
      uint16_t dx = 0xFFFF;
      active = chinese_system.query_91_mode(&dx) && (dx & 0x8000) == 0 ? 1 : 0;
      break;
    }
    case video_64_system: {
      uint8_t state_byte = 0xFF;
      active = chinese_system.query_64_state(&state_byte) && (state_byte & 0x08) == 0 ? 1 : 0;
      break;
    }
    case printer_21_system: {
      // The mode byte itself is kept: any non-zero value means Chinese.
      uint8_t al = 0;
      active = chinese_system.query_printer_16_mode(&al) ? al : 0;
      break;
    }
    case keyboard_db_system: {
      uint16_t ax = 0xDB80;
      uint16_t dx = 1;
      active = chinese_system.query_db80(&ax, &dx) && dx != 1 ? 1 : 0;
      break;
    }
    case dbcs_dos:
      // A double-byte DOS has no mode to switch: it is always Chinese.
      active = 1;
      break;
    case no_system:
    default:
      active = 0;
      break;
  }
  display_env.chinese_active = active;
}
