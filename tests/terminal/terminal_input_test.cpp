// What the key wait works out without a terminal (terminal_input.h): the
// Esc wait from ESCDELAY, and the keys a character typed in Chinese mode
// gives.
#include "platform/terminal_input.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(TerminalEscapeWait, EscdelayIsReadAsWholeMilliseconds) {
  const struct {
    const char* value;
    int wait;
  } cases[] = {
      {nullptr, terminal_input_default_escape_wait_ms},  // unset
      {"", terminal_input_default_escape_wait_ms},
      {"10", 10},
      {"0", 0},  // Esc at once, as ncurses takes it
      {"250", 250},
      {"25ms", terminal_input_default_escape_wait_ms},  // not a number: as if unset
      {"-5", terminal_input_default_escape_wait_ms},
      {" 10", terminal_input_default_escape_wait_ms},
      {"99999999999999999999", terminal_input_longest_escape_wait_ms},  // no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_input_escape_wait_for(c.value), c.wait) << (c.value != nullptr ? c.value : "(unset)");
  }
  // The default reads a split arrow key (bytes 50 ms apart) as one key.
  EXPECT_GT(terminal_input_default_escape_wait_ms, 50);
}
struct typed_case {
  uint32_t code_point;
  int count;
  uint16_t lead;
  uint16_t trail;
};

TEST(TerminalBig5, TypedCharactersBecomeTheKeyCodesOfTheirBig5Bytes) {
  const typed_case cases[] = {
      {0x4E2D, 2, 0x00A4, 0x00A4},  // 中
      {0x6587, 2, 0x00A4, 0x00E5},  // 文
      {0x3000, 2, 0x00A1, 0x0040},  // ideographic space
      {0xFF0C, 2, 0x00A1, 0x0041},  // fullwidth comma
      {0x1F600, 0, 0, 0},           // an emoji: no Big5 code, a beep
      {0x00FF, 0, 0, 0},            // ÿ: no Big5 code
      {0x05E7, 0, 0, 0},            // Hebrew
      {0x0E01, 0, 0, 0},            // Thai
  };
  for (const typed_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.code_point);
    uint16_t keys[2] = {0xFFFF, 0xFFFF};
    ASSERT_EQ(terminal_input_chinese_keys(c.code_point, keys), c.count);
    if (c.count == 2) {
      EXPECT_EQ(keys[0], c.lead);
      EXPECT_EQ(keys[1], c.trail);
    }
  }
}
