// Big5 and Unicode (terminal_big5.h), checked without a terminal.
#include "platform/terminal_big5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

TEST(TerminalBig5, EveryTextOfTheProgramsFramesAndCommonCharactersConverts) {
  // The frame pieces and the symbols the screens use, and the ETEN
  // extensions that records made under DOS Chinese systems hold.
  const std::pair<uint16_t, uint32_t> pairs[] = {
      {0xA277, 0x2500}, {0xA278, 0x2502}, {0xA279, 0x2595}, {0xA27A, 0x250C}, {0xA27B, 0x2510},
      {0xA27C, 0x2514}, {0xA27D, 0x2518}, {0xA274, 0x2524}, {0xA275, 0x251C}, {0xA140, 0x3000},
      {0xA4A4, 0x4E2D}, {0xA4E5, 0x6587}, {0xC6A1, 0x2460}, {0xF9F9, 0x2550},
  };
  for (auto [big5, expected] : pairs) {
    uint32_t code_point = 0;
    EXPECT_TRUE(terminal_big5_character(static_cast<uint8_t>(big5 >> 8), static_cast<uint8_t>(big5), &code_point))
        << std::hex << big5;
    EXPECT_EQ(code_point, expected) << std::hex << big5;
  }
}
