// The locale's character set and its fallback (terminal_locale.h),
// checked without a terminal.
#include "platform/terminal_locale.h"

#include <gtest/gtest.h>

// Passes literal strings to two decisions, so no case depends on the locale of the machine running
// it. The first maps a codeset name to one of three encodings, and the second takes the values of
// LC_ALL, LC_CTYPE and LANG and gives a character-type locale to fall back to, or null for none.
// Spelling variants such as "UTF-8" and "utf8" must give the same answer in both.
TEST(TerminalBig5, TheLocalesCodesetChoosesHowCharactersAreWritten) {
  EXPECT_EQ(terminal_locale_encoding_of("UTF-8"), terminal_locale_encoding_utf8);
  EXPECT_EQ(terminal_locale_encoding_of("utf8"), terminal_locale_encoding_utf8);
  EXPECT_EQ(terminal_locale_encoding_of("BIG5"), terminal_locale_encoding_big5);
  EXPECT_EQ(terminal_locale_encoding_of("BIG5-HKSCS"), terminal_locale_encoding_big5);
  EXPECT_EQ(terminal_locale_encoding_of("ANSI_X3.4-1968"), terminal_locale_encoding_other);
  EXPECT_EQ(terminal_locale_encoding_of("ISO-8859-1"), terminal_locale_encoding_other);
}

TEST(TerminalLocale, AnUninstalledUtf8LocaleFallsBackToCUtf8ForTheCharacterType) {
  struct fallback_case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* expected;
  };
  // The first value that is set and not empty decides alone: an empty LC_ALL lets LANG's
  // zh_HK.UTF-8 through, while an LC_CTYPE of zh_TW.Big5 hides a UTF-8 LANG and gives null.
  const fallback_case cases[] = {
      {nullptr, nullptr, "zh_TW.UTF-8", "C.UTF-8"},
      {nullptr, nullptr, "zh_TW.utf8", "C.UTF-8"},
      {nullptr, nullptr, "zh_TW.UTF-8@radical", "C.UTF-8"},
      {"", nullptr, "zh_HK.UTF-8", "C.UTF-8"},
      {nullptr, "zh_TW.Big5", "zh_TW.UTF-8", nullptr},  // LC_CTYPE comes first
      {"zh_TW.BIG5", nullptr, "en_US.UTF-8", nullptr},   // and LC_ALL before it
      {nullptr, nullptr, "zh_TW", nullptr},
      {nullptr, nullptr, "de_DE.ISO-8859-1", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const fallback_case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    const char* got = terminal_locale_fallback_character_type(c.lc_all, c.lc_ctype, c.lang);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.expected);
    }
  }
}
