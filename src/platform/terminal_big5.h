// Big5 and Unicode, for the terminal front end while it is the resident
// Chinese system (platform/chinese_system.h): the character of a stored
// Big5 pair, to show it (terminal_rows.h), and the Big5 pair of a typed
// character, to queue it as keys (terminal_input.h).
//
// The converter is iconv's BIG5-HKSCS, for its Hong Kong and ETEN
// characters (docs/chinese.md).  Both directions are opened on first use
// and kept for the run; nothing here needs a terminal, so they are tested
// from tables.
#pragma once

#include <cstdint>

// The Unicode character of the Big5 pair lead, trail: true and *code_point,
// or false when the pair is not a character (a lead outside 0x81-0xFE, a
// trail outside 0x40-0x7E and 0xA1-0xFE, or a pair with no character).
bool terminal_big5_character(uint8_t lead, uint8_t trail, uint32_t* code_point);

// The Big5 bytes of a Unicode character: true and out[0] (lead), out[1]
// (trail), or false when it has no Big5 code of two bytes.
bool terminal_big5_code(uint32_t code_point, uint8_t out[2]);
