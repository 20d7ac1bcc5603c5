#include "platform/terminal_big5.h"

#include <iconv.h>

#include <cassert>
#include <cstddef>

// The two converters, Big5 to UTF-32 and back; `opened` once both were
// asked for (either may then be terminal_big5_no_converter).
struct terminal_big5_state {
  bool opened;
  iconv_t to_unicode;
  iconv_t from_unicode;
};

constinit static terminal_big5_state terminal_big5 = {false, nullptr, nullptr};

static const iconv_t terminal_big5_no_converter = reinterpret_cast<iconv_t>(-1);

static void terminal_big5_open() {
  if (terminal_big5.opened) return;
  terminal_big5.opened = true;
  terminal_big5.to_unicode = iconv_open("UTF-32LE", "BIG5-HKSCS");
  terminal_big5.from_unicode = iconv_open("BIG5-HKSCS", "UTF-32LE");
}

// Runs `converter` over `in` (`in_size` bytes) into `out`, then flushes
// its state so that nothing waits for a following character; gives the
// bytes written, or -1.
static int terminal_big5_convert(iconv_t converter, const char* in, size_t in_size, char* out, size_t out_size) {
  if (converter == terminal_big5_no_converter) return -1;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* source = const_cast<char*>(in);
  char* target = out;
  size_t source_left = in_size;
  size_t target_left = out_size;
  if (iconv(converter, &source, &source_left, &target, &target_left) == static_cast<size_t>(-1)) return -1;
  if (iconv(converter, nullptr, nullptr, &target, &target_left) == static_cast<size_t>(-1)) return -1;
  if (source_left != 0) return -1;
  return static_cast<int>(out_size - target_left);
}

bool terminal_big5_character(uint8_t lead, uint8_t trail, uint32_t* code_point) {
  assert(code_point != nullptr);
  if (lead < 0x81 || lead > 0xFE) return false;
  if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return false;
  terminal_big5_open();
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[16];
  // A pair that stands for a letter with a combining mark (two characters)
  // is not one character here.
  if (terminal_big5_convert(terminal_big5.to_unicode, in, 2, out, sizeof out) != 4) return false;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(out[i]);
  *code_point = value;
  return true;
}

bool terminal_big5_code(uint32_t code_point, uint8_t out[2]) {
  assert(out != nullptr);
  if (code_point < 0x80 || code_point > 0x10FFFF) return false;
  terminal_big5_open();
  char in[4];
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>(code_point >> (8 * i) & 0xFF);
  char bytes[8];
  if (terminal_big5_convert(terminal_big5.from_unicode, in, 4, bytes, sizeof bytes) != 2) return false;
  out[0] = static_cast<uint8_t>(bytes[0]);
  out[1] = static_cast<uint8_t>(bytes[1]);
  return out[0] >= 0x81;
}
