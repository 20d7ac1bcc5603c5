/*
 * Checks the mapping between code page 437 bytes and Unicode glyphs in both directions. Bytes 1 to
 * 255 must survive a round trip through their glyphs, and code points outside the page must give
 * -1. Sample glyphs, and the system's iconv table where it exists, then confirm the values
 * themselves, which a round trip alone cannot do.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <set>

TEST(Cp437, EveryByteComesBackFromItsGlyph) {
  // insert reports false in second for a value already present, so two bytes sharing a glyph fail
  // here by name.
  std::set<uint16_t> seen;
  for (int b = 1; b < 256; ++b) {
    uint16_t glyph = cp437_glyph(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b << " shares its glyph";
    EXPECT_EQ(cp437_byte_of(glyph), b) << "byte " << b;
  }
  // The blank of 0x00 belongs to 0x20.
  EXPECT_EQ(cp437_glyph(0x00), 0x0020);
  EXPECT_EQ(cp437_byte_of(0x0020), 0x20);
}

TEST(Cp437, CodePointsOutsideTheCodePageHaveNoByte) {
  // 0x0001 has no byte although byte 0x01 has a glyph: that glyph is 0x263A, and the lookup goes
  // by glyph, not by byte value.
  for (uint32_t code_point : {0x0000u, 0x0001u, 0x001Bu, 0x007Fu, 0x0080u, 0x00A4u, 0x20ACu, 0x2501u, 0xFFFDu,
                              0x1F600u, 0x110000u}) {
    EXPECT_EQ(cp437_byte_of(code_point), -1) << std::hex << code_point;
  }
}

TEST(Cp437, HighHalfAgreesWithTheSystemConverter) {
  // glibc's IBM437 converter is a second, independent table for 0x80-0xFF
  // (its 0x00-0x1F and 0x7F are control characters, not glyphs).
  iconv_t converter = iconv_open("UTF-32LE", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter on this system";
  for (int b = 0x80; b < 0x100; ++b) {
    char in[1] = {static_cast<char>(b)};
    // Naming the byte order in "UTF-32LE" keeps a byte order mark out of the output, so the one
    // character fills these four bytes exactly.
    uint32_t out = 0;
    char* in_at = in;
    size_t in_left = 1;
    char* out_at = reinterpret_cast<char*>(&out);
    size_t out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<size_t>(-1)) << "byte " << b;
    EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(b)), out) << "byte " << b;
  }
  iconv_close(converter);
}

TEST(Cp437, GlyphsOfTheControlPositionsAreThePcSymbols) {
  struct {
    int byte;
    uint16_t glyph;
  } cases[] = {{0x01, 0x263A}, {0x03, 0x2665}, {0x07, 0x2022}, {0x0D, 0x266A}, {0x10, 0x25BA},
               {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302}, {0xB3, 0x2502}, {0xC4, 0x2500},
               {0xC9, 0x2554}, {0xDA, 0x250C}, {0xDB, 0x2588}, {0xB0, 0x2591}, {0xFF, 0x00A0}};
  for (const auto& c : cases) EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(c.byte)), c.glyph) << "byte " << c.byte;
  // Nothing shown is a control character.
  for (int b = 0; b < 256; ++b) {
    uint16_t glyph = cp437_glyph(static_cast<uint8_t>(b));
    // The last range stops short of 0xA0, the no-break space that byte 0xFF maps to.
    EXPECT_TRUE(glyph >= 0x20 && glyph != 0x7F && !(glyph >= 0x80 && glyph < 0xA0)) << "byte " << b;
  }
}

TEST(Cp437, EveryGlyphIsOneColumnWide) {
  // A glyph of another width would shift the rest of its row.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int b = 0; b < 256; ++b) {
    // wcwidth answers according to LC_CTYPE and gives -1 for an unprintable character, hence the
    // UTF-8 locale set above.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437_glyph(static_cast<uint8_t>(b)))), 1) << "byte " << b;
  }
  std::setlocale(LC_CTYPE, "C");
}
