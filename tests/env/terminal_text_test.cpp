// Texts between UTF-8 and a memo file's bytes: code page 437 both ways,
// Big5 through iconv, raw bytes, and the refusals with their offsets.
#include "env/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

#include "env/display_environment.h"
#include "env/message_catalogue.h"

namespace {

std::string to_utf8(int encoding, const std::string& bytes, bool* whole = nullptr) {
  std::string out;
  const bool ok = terminal_text_to_utf8(encoding, bytes.data(), bytes.size(), &out);
  if (whole != nullptr) *whole = ok;
  return out;
}

TEST(terminal_text, code_page_437_keeps_ascii_and_control_bytes_and_maps_the_rest) {
  const std::string stored = "A\t\x1A\r\x80\xC4\xE0\xFF";
  const std::string shown = "A\t\x1A\r\xC3\x87\xE2\x94\x80\xCE\xB1\xC2\xA0";  // Ç ─ α no-break space
  EXPECT_EQ(to_utf8(terminal_text_cp437, stored), shown);
  std::string back;
  ASSERT_TRUE(terminal_text_from_utf8(terminal_text_cp437, shown.data(), shown.size(), &back));
  EXPECT_EQ(back, stored);
}

TEST(terminal_text, what_code_page_437_cannot_hold_is_refused_at_its_offset) {
  struct refusal {
    const char* title;
    std::string text;
    size_t offset;
  };
  const refusal cases[] = {
      {"a snowman", "ok \xE2\x98\x83", 3},
      {"a stray continuation byte", "ab\x80", 2},
      {"a lead byte at the end", "abc\xC3", 3},
      {"an overlong slash", "\xC0\xAF", 0},
      {"a surrogate", "x\xED\xA0\x80", 1},
      {"a character past the last plane", "\xF4\x90\x80\x80", 0},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.title);
    std::string out;
    size_t bad = 99;
    EXPECT_FALSE(terminal_text_from_utf8(terminal_text_cp437, c.text.data(), c.text.size(), &out, &bad));
    EXPECT_EQ(bad, c.offset);
  }
}

TEST(terminal_text, big5_goes_through_iconv_both_ways) {
  const std::string stored = "\xA4\xA4\xA4\xE5 memo";  // 中文
  const std::string shown = "\xE4\xB8\xAD\xE6\x96\x87 memo";
  EXPECT_EQ(to_utf8(terminal_text_big5, stored), shown);
  std::string back;
  ASSERT_TRUE(terminal_text_from_utf8(terminal_text_big5, shown.data(), shown.size(), &back));
  EXPECT_EQ(back, stored);
  // A snowman has no Big5 code.
  std::string out;
  size_t bad = 99;
  const std::string snow = "ab\xE2\x98\x83";
  EXPECT_FALSE(terminal_text_from_utf8(terminal_text_big5, snow.data(), snow.size(), &out, &bad));
  EXPECT_EQ(bad, 2u);
  bool whole = true;
  to_utf8(terminal_text_big5, "ok\xA4", &whole);
  EXPECT_FALSE(whole) << "half a Big5 character has no UTF-8 form";
}

TEST(terminal_text, raw_passes_bytes_and_the_rule_follows_the_chinese_mode) {
  const std::string bytes("\xFF\x00\xC4", 3);
  EXPECT_EQ(to_utf8(terminal_text_raw, bytes), bytes);
  display_environment_reset();
  EXPECT_EQ(terminal_text_encoding_in_force(), terminal_text_cp437);
  display_env.chinese_active = 1;
  EXPECT_EQ(terminal_text_encoding_in_force(), terminal_text_big5);
  display_environment_reset();
}

// Every Chinese text of the catalogue, the frame pieces among them, has a
// UTF-8 form through the converter the screen and the command line use,
// and comes back to the same bytes.
TEST(terminal_text, every_chinese_catalogue_text_converts_both_ways) {
  for (int number = 0; number < message_count; ++number) {
    SCOPED_TRACE(number);
    char text[message_buffer_size];
    message_catalogue_copy(message_table_chinese, number, text);
    const std::string bytes(text);
    std::string utf8;
    size_t bad = 0;
    ASSERT_TRUE(terminal_text_to_utf8(terminal_text_big5, bytes.data(), bytes.size(), &utf8, &bad)) << "at byte " << bad;
    std::string back;
    ASSERT_TRUE(terminal_text_from_utf8(terminal_text_big5, utf8.data(), utf8.size(), &back, &bad)) << "at byte " << bad;
    EXPECT_EQ(back, bytes);
  }
}

// The record names users type with the extensions of Big5 (ETEN and Hong
// Kong characters) convert as well, as the screen shows them.
TEST(terminal_text, big5_extensions_convert) {
  const std::string frame = "\xA2\x77\xA2\x78\xA2\x79\xA2\x7A\xA2\x7B\xA2\x7C\xA2\x7D";  // frame pieces
  const std::string eten = "\xC6\xA1";                                   // an ETEN extension
  for (const std::string& bytes : {frame, eten}) {
    std::string utf8;
    EXPECT_TRUE(terminal_text_to_utf8(terminal_text_big5, bytes.data(), bytes.size(), &utf8));
  }
}

}  // namespace
