// Which of the keys the terminal's bytes decode to stops the program
// (terminal_suspend.h): Ctrl-Z alone, whatever else sends the byte 0x1A or
// a key code that ends in it.
#include "platform/terminal_suspend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/key_decoder.h"

namespace {

// The stop keys among the keys `bytes` decode to, and how many keys there
// were, the bytes fed whole and then timed out.
struct decoded_keys {
  int keys = 0;
  int stops = 0;
};

decoded_keys decode(const std::string& bytes, bool high_bytes_raw) {
  key_decoder decoder;
  key_decoder_reset(&decoder);
  decoder.high_bytes_raw = high_bytes_raw;
  key_decoder_add(&decoder, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  decoded_keys found;
  for (bool timed_out : {false, true}) {
    for (;;) {
      uint16_t key = 0;
      const key_decode_status status = key_decoder_next(&decoder, timed_out, &key);
      if (status == key_decode_empty || status == key_decode_incomplete) break;
      if (status != key_decode_key) continue;
      ++found.keys;
      found.stops += terminal_suspend_is_stop_key(key) ? 1 : 0;
    }
  }
  return found;
}

TEST(TerminalSuspend, OnlyCtrlZIsTheStopKey) {
  const struct {
    const char* name;
    std::string bytes;
    bool high_bytes_raw;
    int keys;
    int stops;
  } cases[] = {
      {"Ctrl-Z", "\x1A", false, 1, 1},
      {"Ctrl-Z twice, between letters", "a\x1A\x1Az", false, 4, 2},
      {"the arrow typed (code page 437 0x1A, no scan code)", "\xE2\x86\x92", false, 1, 0},
      {"Z and z (the same scan code)", "Zz", false, 2, 0},
      {"Ctrl-Y, Ctrl-C, Ctrl-backslash", "\x19\x03\x1C", false, 3, 0},
      {"Alt-Ctrl-Z: no key at all", "\x1B\x1A", false, 0, 0},
      {"Ctrl-Z after a Big5 lead byte, on a Big5 terminal", "\xA4\x1A", true, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const decoded_keys found = decode(c.bytes, c.high_bytes_raw);
    EXPECT_EQ(found.keys, c.keys);
    EXPECT_EQ(found.stops, c.stops);
  }
}

}  // namespace
