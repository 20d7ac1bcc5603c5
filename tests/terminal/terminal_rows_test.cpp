// What the terminal shows for the console's cells (terminal_rows.h),
// checked without a terminal: colours and attributes, glyphs, the cursor,
// and rows with Big5 pairs.
#include "platform/terminal_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/terminal_locale.h"

// Gives attributes, code page 437 bytes, cursor shapes and rows of cells to the terminal_rows
// functions and compares the results with tables written out by hand. The row tests share one
// layout: a cell is a character byte at 2 * column and its attribute right after it, and a
// parallel array holds one mark per cell saying whether the byte leads a pair, trails one or
// stands alone. The side of a vertical frame line depends on the rows around it, so it is worked
// out from the whole screen, while a row is converted with such side flags as an optional input.
TEST(TerminalColour, PcColoursBecomeCursesColours) {
  // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 light grey,
  // +8 bright.  Curses: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta
  // 6 cyan 7 white, +8 bright.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The two numberings swap the bits for blue and red (1 and 4) and agree on green (2) and bright
  // (8). Cyan, 3 or binary 011, becomes 6 or 110, and bright red, 12, becomes 9.
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(terminal_rows_curses_colour(pc), expected[pc]) << "PC colour " << pc;
}

// One attribute on one kind of terminal and the style it must give. Colours are curses numbers,
// already converted from the PC's, and are -1 in a monochrome style, where the flags alone carry
// the attribute.
struct style_case {
  uint8_t attribute;
  int colours;
  int video_mode;
  int foreground;
  int background;
  bool bold;
  bool underline;
  bool reverse;
  bool blink;
  bool invisible;
};

TEST(TerminalColour, AttributesOfTheProgramOnEveryKindOfTerminal) {
  // The low four bits are the foreground and the high four the background. 0x1F is PC 15 on PC 1,
  // so curses 15 on 4; with 8 colours the foreground drops to 7 and bold stands for the lost
  // brightness. That is why 0x19 stays visible with 8 colours although both numbers become 4,
  // while 0x44, equal before the reduction too, is invisible. In monochrome bit 7 means blink
  // instead of a bright background, as 0x87 shows.
  const style_case cases[] = {
      // 16 colours: the program's four colour attributes and plain grey.
      {0x1F, 16, 3, 15, 4, false, false, false, false, false},  // bright white on blue
      {0x3E, 16, 3, 11, 6, false, false, false, false, false},  // yellow on cyan
      {0x70, 16, 3, 0, 7, false, false, false, false, false},   // black on light grey
      {0x4E, 16, 3, 11, 1, false, false, false, false, false},  // yellow on red
      {0x07, 16, 3, 7, 0, false, false, false, false, false},
      {0xC1, 16, 3, 4, 9, false, false, false, false, false},   // bit 7: a bright background
      {0x11, 16, 3, 4, 4, false, false, false, false, true},    // its own background: a blank
      // 8 colours: bright foregrounds in bold, bright backgrounds as their
      // base colour.
      {0x1F, 8, 3, 7, 4, true, false, false, false, false},
      {0x3E, 8, 3, 3, 6, true, false, false, false, false},
      {0xC1, 8, 3, 4, 1, false, false, false, false, false},
      {0x19, 8, 3, 4, 4, true, false, false, false, false},     // bright blue on blue is visible
      {0x44, 8, 3, 1, 1, false, false, false, false, true},
      // Monochrome: mode 7, or no colours at all.
      {0x07, 16, 7, -1, -1, false, false, false, false, false},
      {0x70, 16, 7, -1, -1, false, false, true, false, false},
      {0x0F, 8, 7, -1, -1, true, false, false, false, false},
      {0x01, 0, 7, -1, -1, false, true, false, false, false},
      {0x00, 0, 7, -1, -1, false, false, false, false, true},
      {0x87, 0, 7, -1, -1, false, false, false, true, false},
      {0x70, 0, 3, -1, -1, false, false, true, false, false},   // no colours: mono whatever the mode
  };
  for (const style_case& c : cases) {
    terminal_rows_style s = terminal_rows_style_of(c.attribute, c.colours, c.video_mode);
    // The fields are checked one by one, so each failure needs the inputs in its message to tell
    // the table's rows apart.
    std::string where = "attribute " + std::to_string(c.attribute) + ", " + std::to_string(c.colours) +
                        " colours, mode " + std::to_string(c.video_mode);
    EXPECT_EQ(s.foreground, c.foreground) << where;
    EXPECT_EQ(s.background, c.background) << where;
    EXPECT_EQ(s.bold, c.bold) << where;
    EXPECT_EQ(s.underline, c.underline) << where;
    EXPECT_EQ(s.reverse, c.reverse) << where;
    EXPECT_EQ(s.blink, c.blink) << where;
    EXPECT_EQ(s.invisible, c.invisible) << where;
  }
}

TEST(TerminalColour, EightColoursNeedNoMorePairsThanTheTerminalHas) {
  // An 8-colour terminal has 64 pairs, pair 0 its own colours: the 256
  // attributes must fit in 63 foreground/background combinations.
  std::map<std::pair<int, int>, int> pairs;
  for (int a = 0; a < 256; ++a) {
    terminal_rows_style s = terminal_rows_style_of(static_cast<uint8_t>(a), terminal_rows_8_colours, 3);
    // A foreground of -1 would mean a monochrome style, which uses no colour pair and would spoil
    // the count.
    ASSERT_GE(s.foreground, 0);
    // A blank is drawn with any foreground but its background: count the
    // background with grey, or black on grey.
    int foreground = s.invisible ? (s.background == 7 ? 0 : 7) : s.foreground;
    // Just the number of distinct keys matters, not how often each occurs. Bold is left out
    // because it takes no pair of its own: 0x17 and 0x1F both need {7, 4}. An invisible 0x44 is
    // counted as {7, 1}, the same key as 0x47.
    pairs[{foreground, s.background}]++;
  }
  EXPECT_LE(pairs.size(), 63u);
}

// The mode matters to terminal_rows_style_of as well: in the table above, mode 7 gives a
// monochrome style even with 16 colours.
TEST(TerminalVideoMode, ColourTerminalsReportMode3OthersMode7) {
  EXPECT_EQ(terminal_rows_video_mode_for(terminal_rows_16_colours), 3);
  EXPECT_EQ(terminal_rows_video_mode_for(terminal_rows_8_colours), 3);
  EXPECT_EQ(terminal_rows_video_mode_for(terminal_rows_no_colours), 7);
}

TEST(TerminalGlyph, Utf8LocaleShowsTheCodePage437Glyph) {
  for (int b = 0; b < 256; ++b) {
    terminal_rows_glyph g = terminal_rows_glyph_of(static_cast<uint8_t>(b), true);
    EXPECT_EQ(g.line_drawing, 0) << "byte " << b;
    // Byte 0 is shown as a space. The other control bytes are expected to show their code page 437
    // pictures, so they must not be passed on as control codes.
    EXPECT_EQ(g.code_point, b == 0 ? 0x20u : cp437_glyph(static_cast<uint8_t>(b))) << "byte " << b;
  }
}

// The arms (up, down, left, right) of a box-drawing glyph or of a VT100
// line-drawing letter, double lines counted as single.
static std::string arms_of_glyph(uint32_t code_point) {
  // The arms are written in the fixed order u, d, l, r, because the result is compared as a string
  // with that of arms_of_letter. Mixed corners count by shape alone: 0x2552 and 0x2553 give "dr"
  // just as 0x250C does.
  static const std::map<uint32_t, std::string> arms = {
      {0x2500, "lr"}, {0x2550, "lr"}, {0x2502, "ud"}, {0x2551, "ud"},
      {0x250C, "dr"}, {0x2554, "dr"}, {0x2552, "dr"}, {0x2553, "dr"},
      {0x2510, "dl"}, {0x2557, "dl"}, {0x2555, "dl"}, {0x2556, "dl"},
      {0x2514, "ur"}, {0x255A, "ur"}, {0x2558, "ur"}, {0x2559, "ur"},
      {0x2518, "ul"}, {0x255D, "ul"}, {0x255B, "ul"}, {0x255C, "ul"},
      {0x251C, "udr"}, {0x2560, "udr"}, {0x255E, "udr"}, {0x255F, "udr"},
      {0x2524, "udl"}, {0x2563, "udl"}, {0x2561, "udl"}, {0x2562, "udl"},
      {0x252C, "dlr"}, {0x2566, "dlr"}, {0x2564, "dlr"}, {0x2565, "dlr"},
      {0x2534, "ulr"}, {0x2569, "ulr"}, {0x2567, "ulr"}, {0x2568, "ulr"},
      {0x253C, "udlr"}, {0x256C, "udlr"}, {0x256A, "udlr"}, {0x256B, "udlr"},
  };
  auto found = arms.find(code_point);
  // An empty string means that the glyph is not a box piece, and the caller skips the byte.
  return found == arms.end() ? "" : found->second;
}

static std::string arms_of_letter(char letter) {
  switch (letter) {
    case 'q': return "lr";
    case 'x': return "ud";
    case 'l': return "dr";
    case 'k': return "dl";
    case 'm': return "ur";
    case 'j': return "ul";
    case 't': return "udr";
    case 'u': return "udl";
    case 'w': return "dlr";
    case 'v': return "ulr";
    case 'n': return "udlr";
    // This also takes the 0 of a glyph with no line-drawing letter. As the caller compares with a
    // non-empty string, a box byte left without a letter fails the test.
    default: return "";
  }
}

TEST(TerminalGlyph, WithoutUtf8BoxesUseTheLineDrawingLetterOfTheSameShape) {
  int boxes = 0;
  for (int b = 0; b < 256; ++b) {
    std::string arms = arms_of_glyph(cp437_glyph(static_cast<uint8_t>(b)));
    if (arms.empty()) continue;
    ++boxes;
    terminal_rows_glyph g = terminal_rows_glyph_of(static_cast<uint8_t>(b), false);
    EXPECT_EQ(arms_of_letter(g.line_drawing), arms) << "byte " << b;
  }
  // Equals the number of entries in the map of arms, so all of them must occur in code page 437.
  // Without this check, a cp437_glyph that returned no box glyphs would pass with every byte
  // skipped.
  EXPECT_EQ(boxes, 40);
}

TEST(TerminalGlyph, WithoutUtf8NothingElseIsSentButPrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    terminal_rows_glyph g = terminal_rows_glyph_of(static_cast<uint8_t>(b), false);
    // A non-zero line_drawing is a letter for the terminal's line-drawing set, so the limits on
    // code_point below do not apply to it.
    if (g.line_drawing != 0) continue;
    // Covers control bytes and bytes from 0x80 up too. Sent raw, a byte such as 0x07 or 0x1B would
    // act on the terminal instead of filling a cell, and the columns after it would shift.
    EXPECT_TRUE(g.code_point >= 0x20 && g.code_point <= 0x7E) << "byte " << b;
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(g.code_point, static_cast<uint32_t>(b)) << "byte " << b;
    }
  }
  EXPECT_EQ(terminal_rows_glyph_of(0x00, false).code_point, 0x20u);
  EXPECT_EQ(terminal_rows_glyph_of(0x82, false).code_point, static_cast<uint32_t>('?'));  // é
  EXPECT_EQ(terminal_rows_glyph_of(0x1B, false).line_drawing, ',');                       // ← as an arrow
  EXPECT_EQ(terminal_rows_glyph_of(0xDB, false).line_drawing, '0');                       // █ as a block
}

TEST(TerminalCursor, ShapesBecomeHiddenUnderlineOrBlock) {
  // The high byte is the first scan line and the low byte the last, with 0x20 in the high byte
  // hiding the cursor: 0x2607 is 0x0607 hidden. A cursor low in the cell (6 to 7, or 10 to 12) is
  // an underline, and one that starts near the top (1 to 7, or 2 to 12) is a block.
  struct {
    uint16_t shape;
    int kind;
  } cases[] = {
      {0x0607, terminal_rows_cursor_underline},  // start-up shape
      {0x0507, terminal_rows_cursor_underline},  // overwrite, colour
      {0x0A0C, terminal_rows_cursor_underline},  // overwrite, monochrome
      {0x0107, terminal_rows_cursor_block},      // insert, colour
      {0x020C, terminal_rows_cursor_block},      // insert, monochrome
      {0x2607, terminal_rows_cursor_hidden},     // hide_cursor of the start-up shape
      {0x2107, terminal_rows_cursor_hidden},
      {0x0706, terminal_rows_cursor_block},      // first line after the last: wraps round
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_rows_cursor_kind(c.shape), c.kind) << std::hex << c.shape;
}
// ---- Big5 in the terminal.

struct shown_cell {
  uint32_t code_point;
  uint8_t attribute;
  // 2 on the left cell of a wide character, 0 on the cell it covers (whose code point is 0 too),
  // and 1 elsewhere. The widths of a row therefore add up to its number of cells, which keeps
  // later columns in place.
  int width;
};

struct shown_row_case {
  const char* what;
  std::vector<std::pair<uint8_t, uint8_t>> cells;  // character, attribute
  const char* marks;                                // per cell: L lead, T trail, . single
  std::vector<bool> vertical_right;                 // empty: none
  // False shows each byte by itself in code page 437, even where the marks say it belongs to a
  // pair.
  bool chinese;
  int encoding;
  std::vector<shown_cell> expected;
};

// Turns the readable string into one mark per character. Anything but L and T becomes a single
// cell, so a mistyped letter is not reported.
std::vector<uint8_t> pair_marks(const char* marks) {
  std::vector<uint8_t> out;
  for (const char* m = marks; *m != '\0'; ++m) {
    out.push_back(*m == 'L' ? console_cell_lead : *m == 'T' ? console_cell_trail : console_cell_single);
  }
  return out;
}

// The marks, not the byte values, decide what is a pair: 0xA4 0xA4 marked LT is U+4E2D, two cells
// wide, but marked as singles it is two placeholders. A mark is not enough either, as 0xA4 '0'
// marked LT has no character and falls apart into a placeholder and a plain '0'. In each case the
// output has exactly one entry per input cell.
TEST(TerminalBig5, RowsOfCellsAsTheTerminalShowsThem) {
  const uint8_t a = 0x1F;
  // A second attribute, to put a colour change inside a pair. A wide character takes its lead's
  // attribute for both cells, whereas bytes shown singly keep their own.
  const uint8_t b = 0x3E;
  const uint32_t q = terminal_rows_placeholder;
  // In UTF-8 a frame piece's glyph fills one cell, so its pair needs a second one: a line where
  // the piece has an arm on that side, otherwise a space. 0xA2 0x7A gives 0x250C then 0x2500, but
  // the right corner 0xA2 0x7B gives 0x2500 then 0x2510, which puts the corner in the outer cell.
  // On a Big5 terminal the same pieces are two cells wide and need no filler.
  const shown_row_case cases[] = {
      {"a valid pair: one character two cells wide", {{'x', a}, {0xA4, a}, {0xA4, a}, {'y', a}}, ".LT.", {}, true,
       terminal_locale_encoding_utf8, {{'x', a, 1}, {0x4E2D, a, 2}, {0, a, 0}, {'y', a, 1}}},
      {"frame pieces: a one-cell glyph keeps two cells, lines run on",
       {{0xA2, a}, {0x7A, a}, {0xA2, a}, {0x77, a}, {0xA2, a}, {0x7B, a}, {0xA2, a}, {0x78, a}, {0xA2, a}, {0x7C, a},
        {0xA2, a}, {0x7D, a}}, "LTLTLTLTLTLT", {},
       true, terminal_locale_encoding_utf8,
       {{0x250C, a, 1}, {0x2500, a, 1}, {0x2500, a, 1}, {0x2500, a, 1}, {0x2500, a, 1}, {0x2510, a, 1},
        {0x2502, a, 1}, {' ', a, 1}, {0x2514, a, 1}, {0x2500, a, 1}, {0x2500, a, 1}, {0x2518, a, 1}}},
      {"a frame's sides: the right one in the right cell",
       {{0xA2, a}, {0x78, a}, {'x', a}, {0xA2, a}, {0x78, a}}, "LT.LT", {false, false, false, true, false}, true,
       terminal_locale_encoding_utf8, {{0x2502, a, 1}, {' ', a, 1}, {'x', a, 1}, {' ', a, 1}, {0x2502, a, 1}}},
      {"the separator's ends", {{0xA2, a}, {0x75, a}, {0xA2, a}, {0x74, a}}, "LTLT", {}, true, terminal_locale_encoding_utf8,
       {{0x251C, a, 1}, {0x2500, a, 1}, {0x2500, a, 1}, {0x2524, a, 1}}},
      {"a lead in the last cell: one placeholder", {{'x', a}, {0xA4, a}}, "..", {}, true, terminal_locale_encoding_utf8,
       {{'x', a, 1}, {q, a, 1}}},
      {"a lead with an invalid trail: a placeholder, then the trail on its own", {{0xA4, a}, {'0', a}, {'z', a}}, "LT.",
       {}, true, terminal_locale_encoding_utf8, {{q, a, 1}, {'0', a, 1}, {'z', a, 1}}},
      {"a trail of a pair that has no character", {{0xA3, a}, {0xFE, a}, {' ', a}}, "LT.", {}, true,
       terminal_locale_encoding_utf8, {{q, a, 1}, {q, a, 1}, {' ', a, 1}}},
      {"a pair across an attribute change: the lead's attribute", {{0xA4, a}, {0xA4, b}, {'z', b}}, "LT.", {}, true,
       terminal_locale_encoding_utf8, {{0x4E2D, a, 2}, {0, a, 0}, {'z', b, 1}}},
      {"two pairs running on", {{0xA4, a}, {0xA4, a}, {0xA4, a}, {0xE5, a}}, "LTLT", {}, true, terminal_locale_encoding_utf8,
       {{0x4E2D, a, 2}, {0, a, 0}, {0x6587, a, 2}, {0, a, 0}}},
      {"bytes of a valid pair not written as one: two placeholders", {{0xA4, a}, {0xA4, a}, {'z', a}}, "...", {}, true,
       terminal_locale_encoding_utf8, {{q, a, 1}, {q, a, 1}, {'z', a, 1}}},
      {"a lead cut from its trail, before a frame piece: a placeholder, the piece whole",
       {{0xA4, a}, {0xA2, b}, {0x7A, b}, {0xA2, b}, {0x77, b}}, ".LTLT", {}, true, terminal_locale_encoding_utf8,
       {{q, a, 1}, {0x250C, b, 1}, {0x2500, b, 1}, {0x2500, b, 1}, {0x2500, b, 1}}},
      {"a pair's second half between a frame and a letter", {{0xA2, b}, {0x78, b}, {0xA4, a}, {'z', a}}, "LT..", {},
       true, terminal_locale_encoding_utf8, {{0x2502, b, 1}, {' ', b, 1}, {q, a, 1}, {'z', a, 1}}},
      {"English mode: code page 437 on the same bytes", {{0xA4, a}, {0xA4, b}, {0xA2, a}, {0x77, a}}, "LTLT", {}, false,
       terminal_locale_encoding_utf8, {{0x00F1, a, 1}, {0x00F1, b, 1}, {0x00F3, a, 1}, {'w', a, 1}}},
      {"a Big5 terminal: the character, which the locale writes as its bytes", {{0xA4, a}, {0xA4, a}}, "LT", {}, true,
       terminal_locale_encoding_big5, {{0x4E2D, a, 2}, {0, a, 0}}},
      {"a Big5 terminal: frame pieces two cells wide, as the terminal shows them",
       {{0xA2, a}, {0x7A, a}, {0xA2, a}, {0x77, a}, {0xA2, a}, {0x7B, a}}, "LTLTLT", {}, true, terminal_locale_encoding_big5,
       {{0x250C, a, 2}, {0, a, 0}, {0x2500, a, 2}, {0, a, 0}, {0x2510, a, 2}, {0, a, 0}}},
      {"a Big5 terminal: an unmarked lead is a placeholder too", {{0xA4, a}, {0xA4, a}, {0xA4, a}}, ".LT", {}, true,
       terminal_locale_encoding_big5, {{q, a, 1}, {0x4E2D, a, 2}, {0, a, 0}}},
      {"another non-UTF-8 terminal: placeholders, columns kept", {{0xA4, a}, {0xA4, a}, {'z', a}}, "LT.", {}, true,
       terminal_locale_encoding_other, {{q, a, 1}, {q, a, 1}, {'z', a, 1}}},
  };
  for (const shown_row_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> cells;
    for (auto [byte, attribute] : c.cells) {
      cells.push_back(byte);
      cells.push_back(attribute);
    }
    const std::vector<uint8_t> marks = pair_marks(c.marks);
    // There must be one mark per cell, since the call below is given a single count for both
    // arrays.
    ASSERT_EQ(marks.size(), c.cells.size());
    std::vector<terminal_rows_shown_cell> out(c.cells.size());
    // A plain array is needed because std::vector<bool> has no bool storage to point to. Cells not
    // listed stay false. The longest list in the table has 5 entries; one of more than 16 would
    // overrun the array.
    bool right[16] = {};
    for (size_t i = 0; i < c.vertical_right.size(); ++i) right[i] = c.vertical_right[i];
    // With null for the sides, a vertical piece goes in the left cell of its pair: 0xA2 0x78 gives
    // 0x2502, then a space. A true flag at the lead's column moves it to the right cell.
    terminal_rows_shown(cells.data(), marks.data(), static_cast<int>(c.cells.size()), c.chinese, c.encoding,
                       c.vertical_right.empty() ? nullptr : right, out.data());
    // Guards the indexing of c.expected below, which has to list an entry for every cell, covered
    // ones included.
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "cell " << i);
      EXPECT_EQ(out[i].code_point, c.expected[i].code_point);
      EXPECT_EQ(out[i].attribute, c.expected[i].attribute);
      EXPECT_EQ(out[i].width, c.expected[i].width);
    }
  }
}

TEST(TerminalBig5, AFrameRowKeepsItsColumnsAndItsRightEdge) {
  // A frame's top line 20 cells wide, cut at the end of an 80-cell row: the
  // right corner sits in the same two cells as its bytes, and every cell
  // after a pair keeps its column.
  std::vector<uint8_t> cells(160, 0);
  std::vector<uint8_t> marks(80, console_cell_single);
  for (int column = 0; column < 80; ++column) {
    cells[2 * column] = ' ';
    cells[2 * column + 1] = 0x70;
  }
  const int left = 60;
  // Ten pairs start at the even columns 60 to 78. The first is the left corner, the last the right
  // corner, and the eight between are horizontal pieces.
  for (int column = left; column < 80; column += 2) {
    cells[2 * column] = 0xA2;
    // Index 2 * column + 2 is the character byte of the next cell, which holds the pair's trail.
    // For the last pair it is 158, still inside the 160 bytes.
    cells[2 * column + 2] = column == left ? 0x7A : column == 78 ? 0x7B : 0x77;
    marks[column] = console_cell_lead;
    marks[column + 1] = console_cell_trail;
  }
  terminal_rows_shown_cell out[80];
  // No side flags are needed, as this row has no vertical pieces.
  terminal_rows_shown(cells.data(), marks.data(), 80, true, terminal_locale_encoding_utf8, nullptr, out);
  EXPECT_EQ(out[left - 1].code_point, U' ');
  EXPECT_EQ(out[left].code_point, 0x250Cu);
  // Columns 61 to 78 must be an unbroken line. 61 is the filler to the right of the left corner
  // and 78 the filler to the left of the right one, so a gap at either end means that a filler is
  // on the wrong side.
  for (int column = left + 1; column < 79; ++column) EXPECT_EQ(out[column].code_point, 0x2500u) << column;
  EXPECT_EQ(out[79].code_point, 0x2510u);
}
TEST(TerminalBig5, AVerticalLineTakesItsSideFromThePieceAboveOrBelowIt) {
  // Two frames side by side, 6 cells wide, on a screen of 4 rows x 12:
  //   ┌─┐┌─┐      (each piece a Big5 pair)
  //   │ ││ │
  //   │ ││ │
  //   └─┘└─┘
  const int rows = 4;
  const int columns = 12;
  std::vector<uint8_t> screen(2 * rows * columns, 0);
  std::vector<uint8_t> marks(rows * columns, console_cell_single);
  // Writes a frame piece as a marked pair, with 0xA2 as the lead and the given trail in the next
  // cell. It touches two cells, so column + 1 must stay below columns. Attributes are left at 0.
  auto put = [&](int row, int column, uint8_t trail) {
    uint8_t* cell = screen.data() + 2 * (row * columns + column);
    cell[0] = 0xA2;
    cell[2] = trail;
    marks[row * columns + column] = console_cell_lead;
    marks[row * columns + column + 1] = console_cell_trail;
  };
  for (int frame = 0; frame < 2; ++frame) {
    const int left = 6 * frame;
    put(0, left, 0x7A);
    put(0, left + 2, 0x77);
    put(0, left + 4, 0x7B);
    for (int row = 1; row < 3; ++row) {
      put(row, left, 0x78);
      // The inside of the frame is two spaces whose marks stay single, so nothing joins the left
      // side to the right one.
      screen[2 * (row * columns + left + 2)] = ' ';
      screen[2 * (row * columns + left + 3)] = ' ';
      put(row, left + 4, 0x78);
    }
    put(3, left, 0x7C);
    put(3, left + 2, 0x77);
    put(3, left + 4, 0x7D);
  }
  for (int row = 1; row < 3; ++row) {
    bool right[columns];
    // Takes the whole screen and a row number because 0xA2 0x78 is the same pair on either side of
    // a frame. Here row 1 has the top corners just above it, and row 2 the bottom corners just
    // below.
    terminal_rows_vertical_sides(screen.data(), marks.data(), rows, columns, row, right);
    for (int column = 0; column < columns; ++column) {
      // The flag belongs on the lead's column of a right-hand side: 4 and 10, not the trails at 5
      // and 11. The left sides at 0 and 6 stay false, even though 6 directly follows the first
      // frame's right side.
      EXPECT_EQ(right[column], column == 4 || column == 10) << "row " << row << " column " << column;
    }
  }
  // The second frame's right corners with their bytes still there but no
  // longer written as pairs (windows drawn over them): its right side no
  // longer ends at a corner.
  for (int row : {0, 3}) {
    // Only the marks change, at both the top and the bottom. An answer taken from the bytes 0xA2
    // 0x7B and 0xA2 0x7D alone would still find the corners.
    marks[row * columns + 10] = console_cell_single;
    marks[row * columns + 11] = console_cell_single;
  }
  bool right[columns];
  terminal_rows_vertical_sides(screen.data(), marks.data(), rows, columns, 1, right);
  // The first frame's corners are untouched, so its side must keep its flag. The second falls back
  // to false, the same value a left side has.
  EXPECT_TRUE(right[4]);
  EXPECT_FALSE(right[10]);
}
