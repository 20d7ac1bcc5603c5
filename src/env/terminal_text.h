// Texts between a memo file's bytes and the UTF-8 of a Linux terminal, for
// the command line: record names, remarks, contents and messages.
//
// A memo file stores the bytes that were typed under DOS: code page 437,
// or Big5 while a Chinese display system is in force (the rule the
// full-screen program follows: display_env.chinese_active).  In code page
// 437 the bytes below 0x80 are ASCII, control bytes (TAB, CR, LF, 0x1A)
// included, and 0x80-0xFF are the letters, box drawing and signs of the
// PC's character set.  Big5 goes through iconv.  Raw passes bytes through.
#pragma once

#include <cstddef>
#include <string>

enum terminal_text_encoding : int {
  terminal_text_cp437 = 0,
  terminal_text_big5 = 1,
  terminal_text_raw = 2,
};

// The encoding of memo file texts now: Big5 while Chinese is in force,
// else code page 437.
int terminal_text_encoding_in_force();

// "code page 437", "Big5" or "raw bytes", for messages.
const char* terminal_text_encoding_name(int encoding);

// Stored bytes to UTF-8, appended to *out.  False (with *out holding what
// was converted before) when the bytes have no UTF-8 form, which only Big5
// text can lack; *bad (when not null) is then the offset of the first byte
// that could not be converted.
bool terminal_text_to_utf8(int encoding, const char* bytes, size_t length, std::string* out, size_t* bad = nullptr);

// UTF-8 to stored bytes, appended to *out.  False when the text is not
// UTF-8 or holds a character that has no code in the encoding; *bad (when
// not null) is then the offset of that character in `text`.
bool terminal_text_from_utf8(int encoding, const char* text, size_t length, std::string* out, size_t* bad = nullptr);
