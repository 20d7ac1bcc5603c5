// Key codes of typed characters on a US keyboard layout.
#pragma once

#include <cstdint>

// The key code for character byte `c`: its US-layout scan code in the high
// byte and the byte itself in the low byte.  Control bytes 1-26 give the
// Ctrl-letter codes (Tab, Enter and Backspace their own keys' codes), Esc
// gives 0x011B; bytes of 0x80 and above (halves of double-byte characters
// or code page 437 letters) have no scan code and give the byte alone.
uint16_t ascii_key_code(uint8_t c);
