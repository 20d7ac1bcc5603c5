// Conversion of Big5 message texts into the displayed codes: the worked
// characters in every code type, the range tables themselves, bytes that
// have no character, and the resident systems that convert for themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "env/code_conversion.h"
#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/chinese_system.h"
#include "support/headless.h"

namespace {

// Feeds Big5 text through convert_for_display() and checks the bytes that come out. A byte pair
// first becomes a common code, and from that the code of type 2, 3 or 5; types 1 and 7 keep the
// Big5 bytes, and type 4 shows the common code itself. The global display_env steers this, and
// converted() sets it and leaves it set. Types 6 and 8 reach a resident service only under the
// video CC and 91h kinds; the emulated services log their calls in `converter`, which SetUp()
// clears. The assertion lets a message buffer be converted in place.
static_assert(message_buffer_size >= conversion_buffer_size);

// A Big5 code and what it must become in each scheme. `common` doubles as the type 4 code.
struct worked_character {
  const char* what;
  uint16_t big5;
  uint16_t common;
  uint16_t type2;
  uint16_t type3;
  uint16_t type5;
};

// The common codes count characters. A Big5 row has 157 of them, 63 with trails 40h-7Eh and 94
// with A1h-FEh. B5A7h lies 17 rows after A440h and 69 places into its row, so its common code is
// 765 + 17 * 157 + 69 = 3503.
const worked_character worked[] = {
    {"ideographic space", 0xA140, 0, 0x8140, 0xA1A1, 0x8130},
    {"full-width colon", 0xA147, 7, 0x8146, 0xA1A8, 0x8137},
    {"box-drawing horizontal line", 0xA277, 212, 0x8A74, 0xA3B9, 0x824F},
    {"first frequently used character", 0xA440, 765, 0x8C40, 0xC4A1, 0x92A0},
    {"bi (brush)", 0xB5A7, 3503, 0x9AAB, 0xE1AD, 0xA143},
    {"first less frequently used character", 0xC940, 6166, 0xA940, 0xA121, 0xB030},
};

uint8_t high(uint16_t code) { return static_cast<uint8_t>(code >> 8); }
uint8_t low(uint16_t code) { return static_cast<uint8_t>(code & 0xFF); }

// High byte first. The list of two chars keeps the length at 2 even when a byte is zero, as both
// are for common code 0.
std::string bytes_of(uint16_t code) { return {static_cast<char>(high(code)), static_cast<char>(low(code))}; }

// Text converted for `kind` and `code_type`, kept to `length` bytes (a
// converted character may contain a NUL byte).
std::string converted(const std::string& big5, int kind, int16_t code_type, size_t length) {
  // These settings stay in force after the return, and some tests call convert_for_display()
  // directly afterwards and rely on them.
  display_env.system_kind = kind;
  display_env.code_type = code_type;
  char buffer[conversion_buffer_size];
  // The filler makes a missing terminator visible: the last byte returned would be 'x' where a NUL
  // is expected.
  std::memset(buffer, 'x', sizeof buffer);
  convert_for_display(big5.c_str(), buffer);
  // The extra byte is the one after the text, which the callers expect to be NUL. An explicit
  // length is needed because a string built from the pointer alone would end at the first NUL
  // inside a converted character.
  return std::string(buffer, length + 1);
}

// The source length also serves as the result length, since the table conversions replace two
// bytes by two bytes.
std::string converted(const std::string& big5, int16_t code_type) {
  return converted(big5, dbcs_dos, code_type, big5.size());
}

std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

// The emulated resident converters, and what they were asked.
struct resident_converter {
  std::vector<uint16_t> cc_common_codes;
  // Receives 06h for code type 6 and 08h for code type 8.
  std::vector<uint8_t> cc_targets;
  std::vector<uint8_t> string_bh;
  // Compared as an address only, to show which buffer the service was handed.
  const char* string_source;
};

// Kept at namespace scope so that the emulating lambdas can reach it without a capture.
resident_converter converter;

// Marks the common code with a leading digit that depends on the target, so a test can tell from
// the bytes which conversion was asked for. Common code 765 is 2FDh and becomes E2FDh for target
// 06h and D2FDh for any other.
void emulate_cc_conversion() {
  chinese_system.cc_convert_character = [](uint8_t target, uint16_t common, uint16_t* out) {
    converter.cc_targets.push_back(target);
    converter.cc_common_codes.push_back(common);
    *out = static_cast<uint16_t>((target == 0x06 ? 0xE000 : 0xD000) | common);
    return true;
  };
}

// The 91h string service writes "<BH>" and the text with every byte above
// 7Fh turned into '#'.
void emulate_91_conversion() {
  chinese_system.convert_string_91 = [](uint8_t bh, const char* source, char* destination, size_t capacity) {
    converter.string_bh.push_back(bh);
    converter.string_source = source;
    // The result is built apart from the destination because source and destination can be the
    // same buffer. The prefix moves the text to the right, so writing directly would overwrite
    // characters not read yet.
    std::string out = "<" + std::to_string(bh) + ">";
    for (const char* p = source; *p != '\0'; ++p) out += static_cast<uint8_t>(*p) >= 0x80 ? '#' : *p;
    // The capacity has to cover the terminating NUL as well as the text.
    EXPECT_GE(capacity, out.size() + 1);
    std::memcpy(destination, out.c_str(), out.size() + 1);
    return true;
  };
}

class code_conversion_test : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_console_reset();
    // Tests that install no emulation depend on this reset: they then meet resident systems that
    // do not convert.
    chinese_system_reset();
    converter = resident_converter{};
  }
  void TearDown() override {
    chinese_system_reset();
    // converted() leaves its kind and code type behind, so they are put back here for whatever
    // test runs next.
    display_env = display_environment{no_system, 1, 0};
  }
};

TEST_F(code_conversion_test, worked_characters_in_every_code_type) {
  for (const worked_character& c : worked) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(big5_to_common(high(c.big5), low(c.big5)), c.common);
    EXPECT_EQ(common_to_type2(c.common), c.type2);
    EXPECT_EQ(common_to_type3(c.common), c.type3);
    EXPECT_EQ(common_to_type5(c.common), c.type5);

    // The ASCII neighbours show that exactly two bytes are replaced and that the text around them
    // keeps its place.
    const std::string big5 = "A" + bytes_of(c.big5) + "z";
    const struct {
      int16_t code_type;
      std::string expected;
    } by_type[] = {
        {1, big5},
        {7, big5},
        {2, "A" + bytes_of(c.type2) + "z"},
        {3, "A" + bytes_of(c.type3) + "z"},
        {4, "A" + bytes_of(c.common) + "z"},
        {5, "A" + bytes_of(c.type5) + "z"},
    };
    for (const auto& t : by_type) {
      SCOPED_TRACE(t.code_type);
      EXPECT_EQ(converted(big5, t.code_type), with_nul(t.expected));
    }
  }
}

TEST_F(code_conversion_test, big5_areas_meet_the_common_code_at_their_edges) {
  // The pairs sit on both sides of each seam. A3E0h is 2 * 157 + 63 + 63 = 440, but A3E1h jumps to
  // 33176. The codes from 32768 up run on through three separate areas: C6A1h-C8FEh ends at 33175,
  // A3E1h-A3FEh takes 33176 to 33205, and F9D6h-FEFEh goes from 33206 to 34031.
  const struct {
    uint16_t big5;
    uint16_t common;
  } edges[] = {
      {0xA140, 0},     {0xA17E, 62},    {0xA1A1, 63},    {0xA3E0, 440},   {0xA3E1, 33176},
      {0xA3FE, 33205}, {0xA440, 765},   {0xC67E, 6165},  {0xC6A1, 32768}, {0xC8FE, 33175},
      {0xC940, 6166},  {0xF9D5, 13817}, {0xF9D6, 33206}, {0xFEFE, 34031},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << std::hex << e.big5);
    EXPECT_EQ(big5_to_common(high(e.big5), low(e.big5)), e.common);
  }
}

TEST_F(code_conversion_test, byte_pairs_that_are_not_big5_give_ff_ff) {
  // Three pairs have a lead outside A1h-FEh. The others have a valid lead and a trail below 40h,
  // between 7Fh and A0h, or above FEh.
  const uint16_t invalid[] = {0x8140, 0xA040, 0xFF40, 0xA13F, 0xA17F, 0xA1A0, 0xA1FF, 0xA100 | 0x80};
  for (uint16_t pair : invalid) {
    SCOPED_TRACE(testing::Message() << std::hex << pair);
    EXPECT_EQ(big5_to_common(high(pair), low(pair)), no_character);
    for (int16_t code_type : {2, 3, 4, 5}) {
      // The literal is split before "b" because b is a hexadecimal digit and would otherwise be
      // read as part of the \xFF escape.
      EXPECT_EQ(converted("a" + bytes_of(pair) + "b", code_type), with_nul("a\xFF\xFF" "b"));
    }
  }
  // No character is never looked up again.
  EXPECT_EQ(common_to_type2(no_character), no_character);
  EXPECT_EQ(common_to_type3(no_character), no_character);
  EXPECT_EQ(common_to_type5(no_character), no_character);
}

TEST_F(code_conversion_test, symbols_of_rows_a1_to_a3_without_a_type_2_code) {
  std::vector<uint16_t> missing;
  for (int lead = 0xA1; lead <= 0xA3; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const uint16_t common = big5_to_common(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
      // Pairs that are not Big5 have no type 2 code either and must not be counted as missing
      // symbols.
      if (common == no_character) continue;
      if (common_to_type2(common) == no_character) missing.push_back(static_cast<uint16_t>(lead << 8 | trail));
    }
  }
  ASSERT_EQ(missing.size(), 43u);
  // The scan goes upwards, so the front is the lowest pair. A14Ah is common code 10, the value
  // that also falls into a gap of table 2 in the lookup test.
  EXPECT_EQ(missing.front(), 0xA14A);
  EXPECT_EQ(converted("\xA1\x4A", 2), with_nul("\xFF\xFF"));
  // They do have codes in types 3 and 5.
  for (uint16_t big5 : missing) {
    const uint16_t common = big5_to_common(high(big5), low(big5));
    EXPECT_NE(common_to_type3(common), no_character) << std::hex << big5;
    EXPECT_NE(common_to_type5(common), no_character) << std::hex << big5;
  }
}

TEST_F(code_conversion_test, duplicated_characters_share_their_type_3_and_5_codes_only) {
  const struct {
    uint16_t first;
    uint16_t second;
  } pairs[] = {{0xA461, 0xC94A}, {0xDCD1, 0xDDFC}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.first);
    const uint16_t a = big5_to_common(high(p.first), low(p.first));
    const uint16_t b = big5_to_common(high(p.second), low(p.second));
    EXPECT_EQ(common_to_type3(a), common_to_type3(b));
    EXPECT_EQ(common_to_type5(a), common_to_type5(b));
    // Different type 2 codes prove that the two Big5 codes keep separate common codes, even though
    // types 3 and 5 merge them.
    EXPECT_NE(common_to_type2(a), common_to_type2(b));
    EXPECT_NE(common_to_type2(a), no_character);
    EXPECT_NE(common_to_type2(b), no_character);
  }
  // A fixed value, because the equalities above would also hold if both sides had no character.
  // A461h is 33 places after A440h, whose type 3 code is C4A1h, and C4A1h + 33 is C4C2h.
  EXPECT_EQ(common_to_type3(big5_to_common(0xA4, 0x61)), 0xC4C2);
}

TEST_F(code_conversion_test, type_5_trails_skip_the_punctuation_between_digits_and_letters) {
  for (int lead = 0xA1; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const uint16_t common = big5_to_common(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
      if (common == no_character) continue;
      const uint16_t code = common_to_type5(common);
      if (code == no_character) continue;
      const uint8_t t = low(code);
      // The excluded trails below 80h include the signs from ':' to '@' and from '[' to the
      // backquote.
      const bool allowed = (t >= '0' && t <= '9') || (t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z') ||
                           (t >= 0x80 && t <= 0xFD);
      // Fatal, so that one wrong range stops the scan at its first pair and does not report
      // thousands.
      ASSERT_TRUE(allowed) << std::hex << lead << " " << trail << " -> " << code;
      ASSERT_TRUE(high(code) >= 0x81 && high(code) <= 0xD8) << std::hex << lead << " " << trail;
    }
  }
}

TEST_F(code_conversion_test, every_catalogue_character_has_a_code_in_types_2_3_and_5) {
  for (int16_t code_type : {2, 3, 5}) {
    for (int n = 0; n < message_count; ++n) {
      SCOPED_TRACE(testing::Message() << "type " << code_type << " message " << n);
      char big5[message_buffer_size];
      message_catalogue_copy(message_table_chinese, n, big5);
      const std::string out = converted(big5, code_type);
      ASSERT_EQ(out.size(), std::strlen(big5) + 1);
      // Walks source and result side by side, which works because both have the same byte
      // positions. The bound leaves out the final NUL.
      for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (static_cast<uint8_t>(big5[i]) < 0x80) {
          EXPECT_EQ(out[i], big5[i]) << "at " << i;
          continue;
        }
        EXPECT_FALSE(static_cast<uint8_t>(out[i]) == 0xFF && static_cast<uint8_t>(out[i + 1]) == 0xFF) << "at " << i;
        // Steps over the trail byte. A Big5 trail can be as low as 40h and would otherwise be
        // taken for an ASCII character that has to stay the same.
        ++i;
      }
    }
  }
}

TEST_F(code_conversion_test, ascii_passes_every_conversion_unchanged) {
  const std::string ascii = "QJ7 DOS %3ld of %3ld .. %s ~";
  for (int kind : {dbcs_dos, video_cc_system, video_91_system, keyboard_db_system}) {
    for (int16_t code_type : {1, 2, 3, 4, 5, 6, 7, 8}) {
      if (kind == video_91_system && (code_type == 6 || code_type == 8)) continue;  // whole text to the resident
      SCOPED_TRACE(testing::Message() << kind << " " << code_type);
      emulate_cc_conversion();
      EXPECT_EQ(converted(ascii, kind, code_type, ascii.size()), with_nul(ascii));
    }
  }
  // The character service was installed for every kind above, so an empty log shows that ASCII
  // bytes are not sent to it.
  EXPECT_TRUE(converter.cc_common_codes.empty());
}

TEST_F(code_conversion_test, converting_in_place_gives_what_a_separate_buffer_gets) {
  char big5[message_buffer_size];
  message_catalogue_copy(message_table_chinese, 1, big5);  // "QJ7" among Chinese words
  for (int16_t code_type : {2, 3, 5}) {
    SCOPED_TRACE(code_type);
    const std::string separate = converted(big5, code_type);
    char in_place[message_buffer_size];
    std::memcpy(in_place, big5, sizeof in_place);
    // Uses the kind and code type that converted() has just set; the two results are comparable
    // only in this order.
    convert_for_display(in_place, in_place);
    EXPECT_EQ(std::string(in_place, std::strlen(big5) + 1), separate);
    // Guards against a conversion that does nothing, which would make the two results equal as
    // well.
    EXPECT_NE(separate, with_nul(big5));
  }
}

TEST_F(code_conversion_test, a_lead_byte_before_the_nul_does_not_take_the_nul_as_trail) {
  char text[conversion_buffer_size] = "ab\xB5";
  text[4] = 'Z';  // past the NUL: must stay unread and unwritten
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 2;
  convert_for_display(text, text);
  // Compares five bytes, past the NUL, so that a change to the 'Z' shows. The lone lead byte stays
  // as it is.
  EXPECT_EQ(std::string(text, 5), std::string("ab\xB5\0Z", 5));
}

TEST_F(code_conversion_test, video_cc_converts_each_character_through_the_resident_service) {
  emulate_cc_conversion();
  const std::string big5 = "Q\xA4\x40 \xB5\xA7";
  // The log below holds two codes for five characters' worth of text positions: 'Q' and the blank
  // are copied, and only the Big5 pairs are passed on.
  EXPECT_EQ(converted(big5, video_cc_system, 6, big5.size()), with_nul("Q\xE2\xFD \xED\xAF"));
  EXPECT_EQ(converter.cc_common_codes, (std::vector<uint16_t>{765, 3503}));
  EXPECT_EQ(converter.cc_targets, (std::vector<uint8_t>{0x06, 0x06}));
  converter = resident_converter{};
  EXPECT_EQ(converted(big5, video_cc_system, 8, big5.size()), with_nul("Q\xD2\xFD \xDD\xAF"));
  EXPECT_EQ(converter.cc_targets, (std::vector<uint8_t>{0x08, 0x08}));
  // Code type 2 under a video CC system still uses the tables.
  converter = resident_converter{};
  EXPECT_EQ(converted("\xA4\x40", video_cc_system, 2, 2), with_nul("\x8C\x40"));
  EXPECT_TRUE(converter.cc_common_codes.empty());
}

TEST_F(code_conversion_test, video_91_converts_the_whole_text_through_the_resident_service) {
  emulate_91_conversion();
  // Code type 6 asks the service with BH = 4 and code type 8 with BH = 3.
  for (auto [code_type, bh] : {std::pair<int16_t, uint8_t>{6, 4}, {8, 3}}) {
    SCOPED_TRACE(code_type);
    converter = resident_converter{};
    display_env.system_kind = video_91_system;
    display_env.code_type = code_type;
    char text[conversion_buffer_size] = "A\xA4\x40z";
    convert_for_display(text, text);
    // In the pair A4h 40h only the lead is above 7Fh, so it becomes '#' while the trail stays as
    // '@'.
    EXPECT_EQ(std::string(text), "<" + std::to_string(bh) + ">A#@z");
    EXPECT_EQ(converter.string_bh, (std::vector<uint8_t>{bh}));
    // The service is given the caller's own buffer as its source, not a copy of it.
    EXPECT_EQ(converter.string_source, text);
  }
  // Code types the tables handle do not go to the resident system.
  converter = resident_converter{};
  EXPECT_EQ(converted("\xA4\x40", video_91_system, 2, 2), with_nul("\x8C\x40"));
  EXPECT_TRUE(converter.string_bh.empty());
}

TEST_F(code_conversion_test, code_types_6_and_8_stay_big5_for_other_kinds) {
  // Both services are installed although none should be used, so that a wrong call would appear in
  // the logs.
  emulate_cc_conversion();
  emulate_91_conversion();
  const std::string big5 = "A\xA4\x40z";
  for (int kind : {jump_table_system, video_64_system, keyboard_db_system, printer_21_system, dbcs_dos}) {
    for (int16_t code_type : {6, 8}) {
      SCOPED_TRACE(testing::Message() << kind << " " << code_type);
      EXPECT_EQ(converted(big5, kind, code_type, big5.size()), with_nul(big5));
    }
  }
  EXPECT_TRUE(converter.cc_common_codes.empty());
  EXPECT_TRUE(converter.string_bh.empty());
}

TEST_F(code_conversion_test, resident_services_that_do_not_answer_leave_the_text_readable) {
  // A 91h system that does not convert: the text stays Big5.  A CC system
  // that does not convert leaves the common code in CX.
  const std::string big5 = "A\xB5\xA7z";
  EXPECT_EQ(converted(big5, video_91_system, 6, big5.size()), with_nul(big5));
  // The common code 3503 is 0DAFh, which gives the bytes 0Dh and AFh.
  EXPECT_EQ(converted(big5, video_cc_system, 8, big5.size()), with_nul("A\x0D\xAFz"));
}

TEST_F(code_conversion_test, fetch_converts_chinese_texts_only_for_converted_code_types) {
  display_env.system_kind = dbcs_dos;
  char big5[message_buffer_size];
  message_catalogue_copy(message_table_chinese, 13, big5);
  for (int16_t code_type : {1, 7}) {
    display_env.code_type = code_type;
    EXPECT_STREQ(fetch_message(13).text, big5) << code_type;
  }
  display_env.code_type = 2;
  // Copied into a string of its own, so the later conversion for comparison works beside it.
  const std::string shown = fetch_message(13).text;
  ASSERT_EQ(shown.size(), std::strlen(big5));
  EXPECT_NE(shown, big5);
  // "《" (A16Dh, common code 45) is 8173h in type 2.
  EXPECT_EQ(shown.substr(0, 2), "\x81\x73");
  // converted() returns the terminating NUL too; substr() drops it before the comparison.
  EXPECT_EQ(shown, converted(big5, 2).substr(0, shown.size()));
}

// `count` includes the closing record, so the last usable record is at count - 2.
struct named_table {
  const char* name;
  const code_range* records;
  size_t count;
};

const named_table tables[] = {
    {"table 1", code_conversion_table1, code_conversion_table1_records},
    {"table 2", code_conversion_table2, code_conversion_table2_records},
    {"table 3", code_conversion_table3, code_conversion_table3_records},
};

TEST_F(code_conversion_test, range_tables_are_sorted_without_overlaps_and_closed) {
  for (const named_table& t : tables) {
    SCOPED_TRACE(t.name);
    // The closing record starts at FFFFh, the value that stands for no character, and maps it onto
    // itself.
    const code_range& sentinel = t.records[t.count - 1];
    EXPECT_EQ(sentinel.start, 0xFFFF);
    EXPECT_EQ(sentinel.count, 0xFFFF);
    EXPECT_EQ(sentinel.target, 0xFFFF);
    for (size_t i = 0; i + 1 < t.count; ++i) {
      SCOPED_TRACE(i);
      const code_range& r = t.records[i];
      EXPECT_GT(r.count, 0);
      EXPECT_LT(uint32_t{r.target} + r.count, 0xFFFFu);  // never maps onto no character
      // A record may touch the next one but not reach into it. {8, 2, 8} covers 8 and 9 and ends
      // before 10, so the next record could start at 10; in table 2 it starts at 11. The last real
      // record is held to FFFFh instead.
      if (i + 2 < t.count) EXPECT_LE(uint32_t{r.start} + r.count, t.records[i + 1].start);
      else EXPECT_LT(uint32_t{r.start} + r.count, 0xFFFFu);
    }
  }
}

TEST_F(code_conversion_test, lookup_maps_inside_a_record_and_nothing_in_its_gaps) {
  // Inside a record the result is the target plus the distance from the start, so 9 in {8, 2, 8}
  // gives 9. Other cases take the last value of a range and the one after it, such as 34031 and
  // 34032.
  const struct {
    const code_range* table;
    uint16_t value;
    uint16_t expected;
  } cases[] = {
      {code_conversion_table2, 8, 8},       {code_conversion_table2, 9, 9},
      {code_conversion_table2, 10, no_character},  // gap after {8, 2, 8}
      {code_conversion_table2, 11, 35},     {code_conversion_table2, 765 + 5400, 2068 + 5400},
      {code_conversion_table2, 34031, 16491}, {code_conversion_table2, 34032, no_character},
      {code_conversion_table3, 0, 8836},    {code_conversion_table3, 504, no_character},
      {code_conversion_table3, 13817, 7649}, {code_conversion_table3, 13818, no_character},
      {code_conversion_table1, 14757, 34031}, {code_conversion_table1, 14758, no_character},
      {code_conversion_table1, no_character, no_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(code_conversion_lookup(c.table, c.value), c.expected);
  }
}

}  // namespace
