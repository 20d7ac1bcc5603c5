// Services of a resident Chinese display system (and of a double-byte DOS).
//
// A resident Chinese system extends the BIOS video (interrupt 10h), keyboard
// (16h) and printer (17h) services, and DOS (21h) may carry a double-byte
// lead-byte table.  The program reaches all of them only through the record
// `chinese_system`.  This system has no resident Chinese system and no
// double-byte DOS: the user's terminal plays the part of one resident
// system instead (below), present when the locale says Traditional Chinese
// or Big5, or when QJ7_CHINESE=1 asks for it; otherwise every member gives
// no answer (false).  Tests replace members to emulate each kind of
// resident system.
//
// Every query gives true when the service answered and then fills its
// outputs; false leaves the outputs untouched.  The outputs are the values
// the detection and conversion logic tests, named after the register or the
// block byte they come from.
#pragma once

#include <cstddef>
#include <cstdint>

struct chinese_system_methods {
  // Video AX = CC00h, DS = BX = 0: DS:BX comes back pointing at the
  // information block (DS = 0: no answer).  Gives the word at offset 2Ah of
  // the block, the code type.
  bool (*query_cc_information)(uint16_t* code_type_word);
  // Video AX = CC05h, BL = FFh: BL after the call (bit 1 clear: Chinese).
  bool (*query_cc_mode)(uint8_t* bl);

  // The interrupt vector table at 0000:0000: the vector (offset, segment)
  // of interrupt `number`.
  bool (*read_interrupt_vector)(uint8_t number, uint16_t* offset, uint16_t* segment);
  // `count` bytes of memory at segment:offset.
  bool (*read_memory)(uint16_t segment, uint16_t offset, uint8_t* bytes, uint16_t count);

  // Video AH = 0Fh: BL after the call (0: Chinese, for a jump-table system).
  bool (*query_video_state)(uint8_t* bl);

  // Video AH = 91h, DX = FFFFh, BX = 0: DX and BX after the call.
  bool (*query_91_presence)(uint16_t* dx, uint16_t* bx);
  // Video AH = 91h, DX = BX = FFFFh: AX and DL after the call.
  bool (*query_91_code)(uint16_t* ax, uint8_t* dl);
  // Video AH = 91h: DX after the call (bit 15 clear: Chinese).
  bool (*query_91_mode)(uint16_t* dx);

  // Video AH = 59h: AH after the call (changed: present).
  bool (*query_59_presence)(uint8_t* ah);
  // Video AH = 64h, DS = SI = FFFFh: DS:SI comes back pointing at the state
  // block (DS or SI still FFFFh: no answer).  Gives byte 95h of the block
  // (bit 3 clear: Chinese).
  bool (*query_64_state)(uint8_t* state_byte);
  // Video AX = 5E00h; nothing is read back.
  void (*select_5e00)();
  // Video AX = 6F03h, BX = A4A4h: BX after the call.
  bool (*query_6f_code)(uint16_t* bx);

  // Keyboard AX = DB80h, CX = 1, DX = 0: AX and DX after the call.
  bool (*query_db80)(uint16_t* ax, uint16_t* dx);
  // Video AX = DBE0h, CX = 5, ES = 0: ES = 0 after the call is no answer;
  // else the far pointer at ES:(BX + FFh) leads to a table whose byte at
  // offset 16h is given here.
  bool (*query_dbe0_table)(uint8_t* table_byte);
  // Video AX = 4B82h: the word at offset 0103h of the segment given in CX.
  bool (*query_4b82)(uint16_t* signature);
  // Printer AH = 21h: the word at offset 0103h of the segment given in CX.
  bool (*query_printer_21)(uint16_t* signature);
  // Printer AH = 16h: AL after the call (0: English, else Chinese).
  bool (*query_printer_16_mode)(uint8_t* al);
  // DOS AX = 6300h: the first word of the lead-byte table at DS:SI.
  bool (*query_dbcs_table)(uint16_t* first_word);

  // Video AX = CC03h, BH = FFh, BL = `target_type` (06h or 08h), CX =
  // `common_code`: CX after the call, the character in the displayed code,
  // high byte first.
  bool (*cc_convert_character)(uint8_t target_type, uint16_t common_code, uint16_t* converted);
  // Video AX = 9381h, BL = 0, BH = `bh` (4: code type 6, 3: code type 8),
  // CX = 0, DH = DL = 3Fh, DS:SI = `source` (NUL-terminated Big5), ES:DI =
  // `destination` (`capacity` bytes; may be the source): the destination
  // holds the converted NUL-terminated text.
  bool (*convert_string_91)(uint8_t bh, const char* source, char* destination, size_t capacity);
};

extern chinese_system_methods chinese_system;

// The services of this system: none answers.
const chinese_system_methods& chinese_system_absent();

// Put the services of this system back into `chinese_system` (no resident
// system; the terminal's mode back to Chinese).
void chinese_system_reset();

// ---- The user's terminal as the resident system.
//
// It answers as a video service CCh system showing code type 1 (Big5): the
// information block's code type word is 1, and the mode query reports the
// terminal's mode, Chinese until the user switches it (Ctrl-Space, taken
// by the terminal front end).  Its other services go unanswered.

// Whether the terminal shows Chinese, from the environment as `variable`
// (system_environment.variable) gives it; an empty value counts as unset.
//   QJ7_CHINESE=1: present; QJ7_CHINESE=0: absent, whatever the locale.
//   The first set of LC_ALL, LC_MESSAGES, LANG names zh_TW, zh_HK or zh_MO
//   (any codeset): present.
//   The codeset of the first set of LC_ALL, LC_CTYPE, LANG (after '.',
//   before '@') is Big5 or Big5-HKSCS, in any case and with or without the
//   hyphen: present.
// Only the names are read, not whether such a locale is installed.
bool chinese_system_terminal_wanted(const char* (*variable)(const char* name));

// The services of the terminal as the resident system.
const chinese_system_methods& chinese_system_terminal();

// Puts the terminal's services into `chinese_system`, with its Chinese mode
// on, when chinese_system_terminal_wanted says so through
// system_environment; gives whether it did.
bool chinese_system_use_terminal();

// Whether the terminal's services are in `chinese_system` now.
bool chinese_system_terminal_in_use();

// The terminal's mode: true while Chinese.  Switching flips it.
bool chinese_system_terminal_chinese();
void chinese_system_terminal_switch();
