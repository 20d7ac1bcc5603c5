// The message catalogue: the tables against their generator, pinned texts
// of both languages, the fetch's choice of language at every call, and the
// edges of the numbering.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "support/headless.h"

namespace {

// Whole Chinese texts (Big5) of messages whose bytes are worth pinning: the
// ones that keep ASCII words, a button, the error-box line and the text with
// the rare character E8 6B.
struct chinese_sample {
  // Index into the catalogue, handed to the fetch as it stands.
  int number;
  // Expected bytes up to the first NUL, since the test builds a std::string from this pointer.
  const char* big5;
};
const chinese_sample chinese_samples[] = {
    {1, "\x20\x20\x20\x20\x20\x20\x20\x20\x51\x4A\x37\x20\xB5\xA7\xB0\x4F\xC0\xC9\xBA\xFB\xC5\x40\xB5\x7B\xA6\xA1\x20\x31\x2E\x31\x30\x20\xAA\xA9"},
    {13, "\xA1\x6D\xBD\xD0\xAB\xF6\xA5\xF4\xB7\x4E\xC1\xE4\xC4\x7E\xC4\xF2\xA1\x6E"},
    {14, "\xA6\xB9\xC0\xC9\xA4\xA3\xAC\x4F\x20\x51\x4A\x37\x20\xAA\xBA\xB5\xA7\xB0\x4F\xC0\xC9\x20\x21"},
    {29, "\xA1\x6D\x20\xBD\x54\x20\x20\xA9\x77\x20\xA1\x6E"},
    {32, "\x51\x4A\x37\x20\xAA\xBA\xB5\xA7\xB0\x4F\xC0\xC9\xA8\x53\xA6\xB3\xB6\x7D\xB1\xD2\xA1\x43"},
    {67, "\x25\x33\x6C\x64\x20\x6F\x66\x20\x25\x33\x6C\x64\x20\x2E\x2E\x20\xC0\xA3\xC1\x59\xB0\x4F\xBF\xFD\x20\x25\x73"},
    {71, "\xC0\xC9\xAE\xD7\xAE\xE6\xA6\xA1\xBF\xF9\xE8\x6B\x20\x21"},
};

// Reads a text straight from one table, with no language choice, to give the expected value for a
// fetch. The buffer is filled with 'x' first, so a copy that left out its ending NUL would bring
// x's into the result instead of stopping at a zero that happened to be there.
std::string copied(const unsigned char* table, int number) {
  char out[message_buffer_size];
  std::memset(out, 'x', sizeof out);
  message_catalogue_copy(table, number, out);
  return out;
}

// code_type stays 1, the value most tests give use_chinese, so between the two helpers only
// system_kind differs. Neither helper sets chinese_active; the fetch has to work that out.
void use_english() {
  display_env.system_kind = no_system;
  display_env.code_type = 1;
}

void use_chinese(int16_t code_type) {
  display_env.system_kind = dbcs_dos;
  display_env.code_type = code_type;
}

// Copies the text into a string at once, so the tests compare contents and not pointers, and a
// later fetch cannot change a result already taken.
std::string fetched(int number) { return fetch_message(number).text; }

class message_catalogue_test : public ::testing::Test {
 protected:
  void SetUp() override { headless_console_reset(); }
};

TEST_F(message_catalogue_test, tables_have_their_sizes_and_74_nul_ended_texts) {
  EXPECT_EQ(message_table_english_size, 1422u);
  EXPECT_EQ(message_table_chinese_size, 1257u);
  struct table_and_size {
    const unsigned char* table;
    size_t size;
  };
  for (const table_and_size& t : {table_and_size{message_table_english, message_table_english_size},
                                  table_and_size{message_table_chinese, message_table_chinese_size}}) {
    const unsigned char* table = t.table;
    const size_t size = t.size;
    size_t nuls = 0;
    // Counts zero bytes over the whole table. The total equals the number of texts, 0 to 73, only
    // while no text holds a NUL of its own.
    for (size_t i = 0; i < size; ++i) nuls += table[i] == 0;
    EXPECT_EQ(nuls, 74u);
    // Text 72's NUL, then the lone NUL of text 73 closing the table.
    EXPECT_EQ(table[size - 2], 0);
    EXPECT_EQ(table[size - 1], 0);
  }
}

TEST_F(message_catalogue_test, every_fetch_gives_the_text_of_its_number_in_the_language_in_use) {
  // The language changes twice for each number, so a choice remembered from an earlier fetch would
  // fail here. The expected texts come from the same tables, so this checks which table is read;
  // the wording itself is pinned by the samples.
  for (int n = 0; n < message_count; ++n) {
    SCOPED_TRACE(n);
    use_english();
    EXPECT_EQ(fetched(n), copied(message_table_english, n));
    use_chinese(1);
    EXPECT_EQ(fetched(n), copied(message_table_chinese, n));
  }
}

TEST_F(message_catalogue_test, frame_pieces_are_two_box_drawing_bytes_in_both_languages) {
  struct piece {
    int number;
    const char* english;
    const char* chinese;
  };
  // Each piece is two bytes in both languages. English needs separate sides, bar then blank for 23
  // and blank then bar for 24, while in Chinese one double-byte character serves as both.
  const piece pieces[] = {
      {19, "\xDA\xC4", "\xA2\x7A"}, {20, "\xC4\xBF", "\xA2\x7B"}, {21, "\xC0\xC4", "\xA2\x7C"},
      {22, "\xC4\xD9", "\xA2\x7D"}, {23, "\xB3\x20", "\xA2\x78"}, {24, "\x20\xB3", "\xA2\x78"},
      {25, "\xC4\xC4", "\xA2\x77"},
  };
  for (const piece& p : pieces) {
    SCOPED_TRACE(p.number);
    use_english();
    EXPECT_EQ(fetched(p.number), std::string(p.english));
    use_chinese(1);
    EXPECT_EQ(fetched(p.number), std::string(p.chinese));
  }
}

TEST_F(message_catalogue_test, separator_line_is_46_bytes_of_box_drawing_in_both_languages) {
  const std::string english = "\xC3" + std::string(44, '\xC4') + "\xB4";
  std::string chinese = "\xA2\x75";
  // Two bytes for the left end, 21 times 2 for the line and two for the right end make 46, the
  // same as 1 + 44 + 1 in English.
  for (int i = 0; i < 21; ++i) chinese += "\xA2\x77";
  chinese += "\xA2\x74";
  ASSERT_EQ(chinese.size(), 46u);
  use_english();
  EXPECT_EQ(fetched(2), english);
  use_chinese(1);
  EXPECT_EQ(fetched(2), chinese);
}

TEST_F(message_catalogue_test, message_73_is_empty_in_both_languages) {
  use_english();
  EXPECT_EQ(fetched(73), "");
  use_chinese(1);
  EXPECT_EQ(fetched(73), "");
}

TEST_F(message_catalogue_test, chinese_texts_keep_their_ascii_words) {
  use_chinese(1);
  for (int n : {1, 14, 32}) {
    SCOPED_TRACE(n);
    EXPECT_NE(fetched(n).find("QJ7"), std::string::npos);
  }
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(fetched(67).rfind("%3ld of %3ld .. ", 0), 0u);
  // The words after the format's prefix are Chinese, not the English ones.
  EXPECT_EQ(fetched(67).find("Compress"), std::string::npos);
}

TEST_F(message_catalogue_test, chinese_samples_are_byte_for_byte) {
  use_chinese(1);
  for (const chinese_sample& s : chinese_samples) {
    SCOPED_TRACE(s.number);
    EXPECT_EQ(fetched(s.number), std::string(s.big5));
  }
}

TEST_F(message_catalogue_test, chinese_texts_are_whole_big5_characters_between_ascii) {
  // A stray or lost byte would split a double-byte character and shift
  // every character after it on the screen.
  for (int n = 0; n < message_count; ++n) {
    SCOPED_TRACE(n);
    const std::string text = copied(message_table_chinese, n);
    // Walks by characters, not bytes: a byte below 0x80 stands alone, any other takes the next
    // byte as its trail. A trail may itself look like ASCII, as in E8 6B of text 71, so it must be
    // consumed with its lead and never judged alone.
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char lead = static_cast<unsigned char>(text[i]);
      if (lead < 0x80) {
        EXPECT_GE(lead, 0x20) << "at " << i;
        continue;
      }
      // An ASSERT, because going on would read a trail byte past the end of the text.
      ASSERT_LT(i + 1, text.size()) << "lead byte with no trail byte at " << i;
      // Steps i onto the trail, so the loop's own increment reaches the next character and the
      // lead is reported at i - 1.
      const unsigned char trail = static_cast<unsigned char>(text[++i]);
      EXPECT_TRUE(lead >= 0xA1 && lead <= 0xF9) << "lead " << int(lead) << " at " << i - 1;
      EXPECT_TRUE((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))
          << "trail " << int(trail) << " at " << i;
    }
  }
}

TEST_F(message_catalogue_test, language_follows_the_chinese_mode_at_every_fetch) {
  const std::string english = " Open MemoFile ";
  const std::string chinese = copied(message_table_chinese, 3);
  // If both texts were equal, the checks below would pass whatever language was chosen.
  ASSERT_NE(english, chinese);

  use_chinese(1);
  EXPECT_EQ(fetched(3), chinese);
  // The flag is checked after the fetch because the fetch is what sets it.
  EXPECT_EQ(display_env.chinese_active, 1);
  use_english();
  EXPECT_EQ(fetched(3), english);
  EXPECT_EQ(display_env.chinese_active, 0);
  // Going back to Chinese catches a switch that works in one direction only.
  use_chinese(1);
  EXPECT_EQ(fetched(3), chinese);
}

TEST_F(message_catalogue_test, fetch_refreshes_a_stale_chinese_mode_flag) {
  // The flag left by an earlier query is not trusted: the fetch asks again.
  display_env.system_kind = no_system;
  // In both halves the flag contradicts system_kind, so a fetch that believed it would return the
  // other language's text.
  display_env.chinese_active = 1;
  EXPECT_EQ(fetched(13), "< Press any key to continue >");
  display_env.system_kind = dbcs_dos;
  display_env.chinese_active = 0;
  EXPECT_EQ(fetched(13), copied(message_table_chinese, 13));
}

TEST_F(message_catalogue_test, big5_code_types_get_the_stored_bytes_unchanged) {
  for (int16_t code_type : {int16_t{1}, int16_t{7}}) {
    SCOPED_TRACE(code_type);
    use_chinese(code_type);
    for (int n = 0; n < message_count; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(fetched(n), copied(message_table_chinese, n));
    }
  }
}

TEST_F(message_catalogue_test, numbers_outside_the_catalogue_give_an_empty_text) {
  // -1 and 74 lie just outside the valid 0 to 73; the extreme ints catch arithmetic on the number
  // that would overflow or wrap into range.
  for (int n : {-1, 74, 75, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(n);
    // As the buffer starts full of x's, an empty result shows that the copy wrote a NUL even for a
    // number it refuses.
    EXPECT_EQ(copied(message_table_english, n), "");
    EXPECT_EQ(copied(message_table_chinese, n), "");
    use_english();
    EXPECT_EQ(fetched(n), "");
    use_chinese(1);
    EXPECT_EQ(fetched(n), "");
  }
}

TEST_F(message_catalogue_test, tables_match_their_generator) {
  // The bytes are generated from the texts in tools/make_catalogue.py; an
  // edit to one without the other must not go unnoticed.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  const std::string command = std::string("python3 '") + QJ7_SOURCE_DIR + "/tools/make_catalogue.py' --check '" +
                              QJ7_SOURCE_DIR + "/src/env/message_catalogue.cpp'";
  // Zero means the shell ran and the script reported success. Any other status fails, and the
  // command is printed so it can be run by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
