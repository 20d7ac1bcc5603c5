/*
 * Converts text between stored bytes and UTF-8 along one of three paths, picked by the encoding
 * argument of each call. Raw bytes are appended as they are, code page 437 goes byte by byte
 * through the platform's tables, and Big5 goes through an iconv descriptor opened and closed
 * within the call. Both directions append to the caller's string without clearing it, so a failed
 * call can leave a converted beginning there. Nothing is kept between calls; only the choice of
 * the encoding in force reads shared state, display_env.chinese_active.
 */
#include "env/terminal_text.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <iconv.h>

#include "env/display_environment.h"
#include "platform/cp437.h"

int terminal_text_encoding_in_force() {
  // Any non-zero value counts, because refresh_chinese_mode may store a raw mode byte here instead
  // of 1.
  return display_env.chinese_active != 0 ? terminal_text_big5 : terminal_text_cp437;
}

const char* terminal_text_encoding_name(int encoding) {
  switch (encoding) {
    case terminal_text_cp437: return "code page 437";
    case terminal_text_big5: return "Big5";
    default: return "raw bytes";
  }
}

static void terminal_text_put_utf8(uint32_t code_point, std::string* out) {
  char bytes[3];
  out->append(bytes, static_cast<size_t>(cp437_utf8(code_point, bytes)));
}

// One UTF-8 character at text[*i]: its code point, *i moved past it; -1
// for a byte sequence that is not UTF-8 (overlong forms and surrogates
// included).
static int64_t terminal_text_next_utf8(const char* text, size_t length, size_t* i) {
  const uint8_t lead = static_cast<uint8_t>(text[*i]);
  int more = 0;
  uint32_t code_point = 0;
  // Smallest code point that needs a sequence of this length: C0h 80h decodes to 0, below 80h, and
  // is refused as overlong.
  uint32_t least = 0;
  if (lead < 0x80) {
    ++*i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1;
    code_point = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    code_point = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    code_point = lead & 0x07;
    least = 0x10000;
  } else {
    return -1;
  }
  // Tests the index of the last continuation byte before any is read: a lead E2h at offset 0 of a
  // 2-byte text gives 2 >= 2 and stops.
  if (*i + static_cast<size_t>(more) >= length) return -1;
  for (int k = 1; k <= more; ++k) {
    const uint8_t b = static_cast<uint8_t>(text[*i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: C3h A9h gives 3, then 3 * 64 + 29h = E9h.
    code_point = (code_point << 6) | (b & 0x3F);
  }
  if (code_point < least || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return -1;
  *i += static_cast<size_t>(more) + 1;
  return code_point;
}

// Big5 and UTF-8 through iconv, in either direction.
static bool terminal_text_iconv(const char* to, const char* from, const char* bytes, size_t length, std::string* out,
                                size_t* bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (bad != nullptr) *bad = 0;
    return false;
  }
  char* in = const_cast<char*>(bytes);
  size_t in_left = length;
  bool whole = true;
  while (in_left > 0) {
    char piece[256];
    char* put = piece;
    size_t room = sizeof piece;
    const size_t r = iconv(cd, &in, &in_left, &put, &room);
    out->append(piece, static_cast<size_t>(put - piece));
    // E2BIG only means that the piece is full; iconv has advanced `in`, so the loop goes on with
    // an empty piece. Other errors leave `in` at the sequence that failed, which gives *bad its
    // offset.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      whole = false;
      break;
    }
  }
  if (whole) {
    char piece[64];
    char* put = piece;
    size_t room = sizeof piece;
    // A call without input writes out what the converter still holds back: towards BIG5-HKSCS it
    // can keep a letter waiting for a combining mark.
    iconv(cd, nullptr, nullptr, &put, &room);
    out->append(piece, static_cast<size_t>(put - piece));
  }
  iconv_close(cd);
  if (!whole && bad != nullptr) *bad = static_cast<size_t>(in - bytes);
  return whole;
}

bool terminal_text_to_utf8(int encoding, const char* bytes, size_t length, std::string* out, size_t* bad) {
  assert(out != nullptr && (bytes != nullptr || length == 0));
  if (encoding == terminal_text_raw) {
    out->append(bytes, length);
    return true;
  }
  if (encoding == terminal_text_big5) return terminal_text_iconv("UTF-8", "BIG5-HKSCS", bytes, length, out, bad);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    terminal_text_put_utf8(b < 0x80 ? b : cp437_glyph(b), out);
  }
  return true;
}

bool terminal_text_from_utf8(int encoding, const char* text, size_t length, std::string* out, size_t* bad) {
  assert(out != nullptr && (text != nullptr || length == 0));
  if (encoding == terminal_text_raw) {
    out->append(text, length);
    return true;
  }
  // Checked here first, so that both encodings refuse the same non-UTF-8.
  for (size_t i = 0; i < length;) {
    const size_t at = i;
    const int64_t code_point = terminal_text_next_utf8(text, length, &i);
    int byte = -1;
    if (code_point >= 0 && code_point < 0x80) byte = static_cast<int>(code_point);
    if (code_point >= 0x80 && encoding == terminal_text_cp437) byte = cp437_byte_of(static_cast<uint32_t>(code_point));
    // For Big5 a byte of -1 is no failure: this pass only validates the UTF-8, and iconv decides
    // below whether each character has a code.
    if (code_point < 0 || (encoding == terminal_text_cp437 && byte < 0)) {
      if (bad != nullptr) *bad = at;
      return false;
    }
    if (encoding == terminal_text_cp437) out->push_back(static_cast<char>(byte));
  }
  if (encoding == terminal_text_big5) return terminal_text_iconv("BIG5-HKSCS", "UTF-8", text, length, out, bad);
  return true;
}
