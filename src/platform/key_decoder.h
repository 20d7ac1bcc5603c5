// Terminal input bytes to PC key codes.
//
// A pure decoder: the terminal module reads bytes from the terminal, adds
// them here and takes key codes out; nothing here touches a terminal, a
// clock or curses.  Decoded, per first byte:
//
//   0x1B alone (after a timeout)   Esc 0x011B
//   ESC [ ... final                CSI key sequences of xterm, tmux/screen,
//                                  rxvt and the Linux console
//   ESC O ... final                SS3 sequences (VT100 application cursor
//                                  and keypad modes)
//   ESC ESC [ / ESC ESC O          the same keys with Meta held (rxvt)
//   ESC + any other key            Alt-key: swallowed
//   0x7F, 0x08                     Backspace 0x0E08
//   0x0D, 0x0A                     Enter 0x1C0D
//   0x09                           Tab 0x0F09
//   other bytes below 0x80         ascii_key_code: printable ASCII with its
//                                  US-layout scan code, Ctrl-letters
//   UTF-8 sequences                the code page 437 byte of the character
//                                  as a key code with scan code 0, the way
//                                  Alt+keypad entry delivers it on the PC;
//                                  characters code page 437 lacks and
//                                  malformed UTF-8 are reported as unmapped
//
// Modifier parameters (CSI 1;5A, CSI 3;2~, ESC O 2P) are dropped: the plain
// key is delivered.  Sequences with no key here (F3 and up, mouse reports,
// private-mode replies, Alt-keys) are swallowed whole so that none of their
// bytes leaks out as typed characters.
#pragma once

#include <cstdint>

inline constexpr int key_decoder_capacity = 64;
// A control sequence with no final byte after this many bytes is dropped,
// and the rest of it skipped up to its final byte.
inline constexpr int key_decoder_longest_sequence = 32;

struct key_decoder {
  uint8_t bytes[key_decoder_capacity];  // read, not yet decoded, oldest first
  int count;
  bool skipping;  // inside an over-long control sequence
  // Set by the caller: every byte of 0x80 and above is a key of its own,
  // the byte alone (a Big5 terminal, whose double-byte characters arrive
  // as their two bytes).
  bool high_bytes_raw;
  // The Unicode character of the UTF-8 sequence that the last
  // key_decoder_next decoded (as a key or unmapped); 0 after any other unit.
  uint32_t character;
  // Whether that unit was Ctrl-Space (the byte 0x00), which is swallowed:
  // the terminal's own key for switching its language.
  bool ctrl_space;
};

enum key_decode_status {
  key_decode_empty,       // no bytes waiting
  key_decode_key,         // one key code decoded into *key
  key_decode_swallowed,   // bytes consumed that make no key
  key_decode_unmapped,    // a character with no code page 437 byte (or bad UTF-8) consumed: ring the bell
  key_decode_incomplete,  // the waiting bytes begin a sequence: add more bytes, or call again with timed_out
};

void key_decoder_reset(key_decoder* decoder);

// Appends up to `count` bytes; returns how many were taken (fewer when the
// buffer fills: decode with key_decoder_next, then add the rest).
int key_decoder_add(key_decoder* decoder, const uint8_t* bytes, int count);

// Decodes the oldest waiting unit.  `timed_out` says that no byte has come
// for the escape wait: an incomplete start is then resolved (a lone ESC is
// Esc, a partial sequence is swallowed, a partial UTF-8 character unmapped)
// instead of reported as incomplete.  A full buffer is resolved the same
// way, so a full decoder always makes progress.
key_decode_status key_decoder_next(key_decoder* decoder, bool timed_out, uint16_t* key);
