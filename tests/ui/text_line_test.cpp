#include "ui/text_line.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "support/headless.h"

namespace {

void chinese_on() {
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  refresh_chinese_mode();
  ASSERT_EQ(display_env.chinese_active, 1);
}

struct trim_case {
  const char* text;
  int length;
};

TEST(text_line_test, trimmed_length_counts_only_trailing_spaces) {
  const trim_case cases[] = {
      {"ab  ", 2}, {"    ", 0}, {"", 0}, {"ab\t", 3}, {"ab\t  ", 3}, {" a b ", 4}, {"abc", 3},
  };
  for (const trim_case& c : cases) EXPECT_EQ(trimmed_length(c.text), c.length) << '"' << c.text << '"';
}

TEST(text_line_test, trim_trailing_spaces_cuts_in_place) {
  char text[] = "ab c \t   ";
  trim_trailing_spaces(text);
  EXPECT_STREQ(text, "ab c \t");
  char spaces[] = "   ";
  trim_trailing_spaces(spaces);
  EXPECT_STREQ(spaces, "");
}

struct kind_case {
  const char* text;
  bool chinese;
  const char* map;  // expected digits, one past the text included when it ends on a lead byte
};

TEST(text_line_test, char_kind_map) {
  const kind_case cases[] = {
      {"a\xA4\x40" "b", true, "1201"},
      {"a\xA4\x40" "b", false, "1111"},
      {"\xA4\xA4\xA4\xA4", true, "2020"},  // a second byte is taken whatever its value
      {"\x81 x", true, "201"},              // even a space
      {"ab\xA4", true, "1120"},             // lead byte last: its "0" goes one past the text
      {"", true, ""},
  };
  for (const kind_case& c : cases) {
    headless_reset();
    if (c.chinese) chinese_on();
    char map[16];
    std::memset(map, '#', sizeof map);
    char_kind_map(c.text, map);
    size_t n = std::strlen(c.map);
    EXPECT_EQ(std::string(map, n), c.map) << '"' << c.text << '"';
    EXPECT_EQ(map[n], '#') << "written past the map of \"" << c.text << '"';
  }
}

// The walk must stop at the text's NUL even when a lead byte stands right
// before it.  The text ends at the last byte of a page whose next page is
// inaccessible, so one read past the NUL ends the test with a fault.
TEST(text_line_test, char_kind_map_never_reads_past_the_text) {
  headless_reset();
  chinese_on();
  const long page = sysconf(_SC_PAGESIZE);
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
  char* page_end = static_cast<char*>(area) + page;
  const kind_case cases[] = {
      {"a\xA4", true, "120"}, {"\xA4\x40", true, "20"}, {"\xA4\x40\xB0", true, "2020"}, {"\xC8", true, "20"},
  };
  for (const kind_case& c : cases) {
    size_t n = std::strlen(c.text);
    char* text = page_end - (n + 1);
    std::memcpy(text, c.text, n + 1);
    char map[8];
    char_kind_map(text, map);
    EXPECT_EQ(std::string(map, std::strlen(c.map)), c.map);
  }
  munmap(area, 2 * page);
}

struct tab_case {
  const char* source;
  const char* result;
};

TEST(text_line_test, expand_tabs_to_eight_column_stops) {
  const tab_case cases[] = {
      {"\t", "        "},
      {"1234567\t", "1234567 "},
      {"12345678\t", "12345678        "},
      {"a\tb\tc", "a       b       c"},
      {"\t\tx", "                x"},
      {"no tabs", "no tabs"},
      {"", ""},
  };
  for (const tab_case& c : cases) {
    char out[64];
    EXPECT_EQ(expand_tabs(c.source, out, sizeof out), 0);
    EXPECT_STREQ(out, c.result) << '"' << c.source << '"';
  }
}

// 256 TABs need 2048 bytes and the NUL: one byte more than a 2048-byte
// buffer holds.  The expansion stops inside the buffer, NUL-terminated.
TEST(text_line_test, expand_tabs_stays_inside_its_buffer) {
  std::string tabs(256, '\t');
  std::vector<char> area(2048 + 64, 'G');
  EXPECT_EQ(expand_tabs(tabs.c_str(), area.data(), 2048), -1);
  EXPECT_EQ(std::string(area.data()), std::string(2047, ' '));
  for (size_t i = 2048; i < area.size(); ++i) ASSERT_EQ(area[i], 'G') << "byte " << i;

  std::vector<char> whole(text_line_expanded_size(tabs.size()));
  EXPECT_EQ(expand_tabs(tabs.c_str(), whole.data(), whole.size()), 0);
  EXPECT_EQ(std::string(whole.data()), std::string(2048, ' '));

  // Exactly the needed size fits; one less does not.
  char exact[9];
  EXPECT_EQ(expand_tabs("ab\t", exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "ab      ");
  EXPECT_EQ(expand_tabs("ab\t", exact, 8), -1);
  EXPECT_STREQ(exact, "ab     ");
  EXPECT_EQ(expand_tabs("abc", exact, 1), -1);
  EXPECT_STREQ(exact, "");
}

TEST(text_line_test, compress_tabs) {
  const tab_case cases[] = {
      {"        a", "\ta"},
      {"abc     d", "abc\td"},
      {"abc    d", "abc    d"},      // the run does not reach the stop
      {"1234567 x", "1234567\tx"},   // one space before a stop
      {"a                 b", "a\t\t  b"},  // columns 1 to 18: stops 8 and 16, two spaces left
      {"ab      ", "ab\t"},          // trailing run up to the NUL
      {"abcdefgh  x", "abcdefgh  x"},
      {"a\t      b", "a\t\tb"},      // a TAB already there counts one column
      {"\"a       b\"       c", "\"a       b\"\t  c"},
      {"'a       b'       c", "'a       b'\t  c"},
      {"\"it's\"          x", "\"it's\"          x"},  // the single quote stays open
      {"'say \"hi'        x", "'say \"hi'        x"},  // the double quote stays open
      {"\"\"      x", "\"\"\tx"},
      {"", ""},
  };
  for (const tab_case& c : cases) {
    char out[64];
    compress_tabs(c.source, out);
    EXPECT_STREQ(out, c.result) << '"' << c.source << '"';
  }
}

void expect_round_trip(const std::string& line) {
  std::vector<char> compressed(line.size() + 1, 'G');
  compress_tabs(line.c_str(), compressed.data());
  ASSERT_LE(std::strlen(compressed.data()), line.size());
  std::vector<char> expanded(text_line_expanded_size(line.size()));
  ASSERT_EQ(expand_tabs(compressed.data(), expanded.data(), expanded.size()), 0);
  EXPECT_EQ(std::string(expanded.data()), line);
}

TEST(text_line_test, compress_then_expand_gives_the_line_back) {
  const char* lines[] = {
      "", " ", "       ", "        ", "         x", "x       y       z       ",
      "Record  Name                      Remark", "'a'   \"b\"         'c  d'       e",
  };
  for (const char* l : lines) expect_round_trip(l);
}

TEST(text_line_test, compress_then_expand_round_trip_on_random_lines) {
  std::mt19937 random(20240611);
  const char alphabet[] = {' ', ' ', ' ', ' ', ' ', 'a', 'Z', '"', '\'', '\xA4', '\x40', '.'};
  for (int round = 0; round < 500; ++round) {
    size_t length = std::uniform_int_distribution<size_t>(0, round % 50 == 0 ? 2037 : 120)(random);
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      line.push_back(alphabet[std::uniform_int_distribution<size_t>(0, sizeof alphabet - 1)(random)]);
    }
    expect_round_trip(line);
    if (HasFailure()) {
      ADD_FAILURE() << "line: \"" << line << '"';
      return;
    }
  }
}

}  // namespace
