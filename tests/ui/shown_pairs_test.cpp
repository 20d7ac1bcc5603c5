// What a Chinese terminal shows of screens drawn with the program's own cell
// writers: the text, the boxes, the saved and restored screens, rendered by
// the terminal front end's row mapping.  Only the cells written as one
// double-byte character are joined; a half left behind by a window drawn
// over it, or cut at the end of a row, is one placeholder and moves nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "env/display_environment.h"
#include "platform/console_device.h"
#include "platform/terminal_locale.h"
#include "platform/terminal_rows.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

using shown_pairs_test = ui_fixture;

void append_utf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Columns [column, column + width) of screen row `row` as a UTF-8 terminal
// in Chinese mode shows them: one character per shown cell, a two-cell
// character once.
std::string shown(int row, int column, int width) {
  bool right[console_columns];
  terminal_rows_vertical_sides(console.cells, console.pairs, console_rows, console_columns, row, right);
  terminal_rows_shown_cell out[console_columns];
  terminal_rows_shown(console.cells + 2 * row * console_columns, console.pairs + row * console_columns, console_columns,
                      true, terminal_locale_encoding_utf8, right, out);
  std::string text;
  for (int c = column; c < column + width; ++c) {
    if (out[c].width != 0) append_utf8(out[c].code_point, &text);
  }
  return text;
}

// Big5: 中 A4A4, 文 A4E5.
const char* const chinese_row = "\xa4\xa4\xa4\xe5\xa4\xa4\xa4\xe5\xa4\xa4\xa4\xe5";  // 中文中文中文

void background() { put_text(10, 20, chinese_row); }

// A box whose left side lands on the second byte of the row's first 文
// (columns 22-23): its frame starts at column 23.
void box_over_a_trail() { draw_box(10, 24, 10, 1, 0x70); }

// A box whose right side ends on the first byte of the row's second 文
// (columns 26-27): the frame's last cell is column 26.
void box_over_a_lead() { draw_box(10, 18, 8, 1, 0x70); }

struct shown_case {
  const char* what;
  void (*scene)();
  int row;
  int column;
  int width;
  const char* expected;
};

TEST_F(shown_pairs_test, only_cells_written_as_one_character_are_shown_as_one) {
  const shown_case cases[] = {
      {"the text alone", [] { background(); }, 10, 20, 12, "中文中文中文"},
      {"a frame over the second half of a character: the first half is one placeholder",
       [] {
         background();
         box_over_a_trail();
       },
       10, 20, 16, "中?│          │ "},
      {"a frame over the first half of a character: the second half is one placeholder",
       [] {
         background();
         box_over_a_lead();
       },
       10, 25, 7, " │?中文"},
      {"a saved screen with a cut character comes back cut",
       [] {
         background();
         box_over_a_trail();
         const int16_t saved = save_screen();
         clear_screen();
         put_text(10, 20, chinese_row);
         ASSERT_EQ(restore_screen(saved, 1), screen_restored);
       },
       10, 20, 16, "中?│          │ "},
      {"the screen saved before the window comes back whole",
       [] {
         background();
         const int16_t saved = save_screen();
         box_over_a_trail();
         ASSERT_EQ(restore_screen(saved, 1), screen_restored);
       },
       10, 20, 12, "中文中文中文"},
      {"a character written into the last column: a placeholder there", [] { put_text(10, 79, "\xa4\xa4\xa4\xe5x"); },
       10, 78, 2, " ?"},
      {"and its second byte at the next row's start: a placeholder too", [] { put_text(10, 79, "\xa4\xa4\xa4\xe5x"); },
       11, 0, 4, "?文x"},
      {"a character in the last two columns is whole", [] { put_text(10, 78, "\xa4\xa4"); }, 10, 78, 2, "中"},
      {"two characters, one written again a cell to the right",
       [] {
         put_text(10, 20, "\xa4\xa4\xa4\xe5");
         put_text(10, 21, "\xa4\xe5");
       },
       10, 20, 4, "?文?"},
      {"two characters, the first byte of the second overwritten",
       [] {
         put_text(10, 20, "\xa4\xa4\xa4\xe5");
         put_text(10, 22, "A");
       },
       10, 20, 4, "中A?"},
      {"two characters, the second byte of the first overwritten",
       [] {
         put_text(10, 20, "\xa4\xa4\xa4\xe5");
         put_text(10, 21, "B");
       },
       10, 20, 4, "?B文"},
      {"an attribute change over half a character keeps it whole",
       [] {
         put_text(10, 20, "\xa4\xa4\xa4\xe5");
         paint_attributes(10, 21, 2, 0x4E);
       },
       10, 20, 4, "中文"},
      {"two bytes written one at a time are no character",
       [] {
         put_text(10, 20, "\xa4");
         put_text(10, 21, "\xa4");
       },
       10, 20, 2, "??"},
      {"a cleared screen holds no character", [] {
         background();
         clear_screen();
         put_text(10, 22, "\xa4");
         put_text(10, 23, "\xe5");
       },
       10, 22, 2, "??"},
      {"text written in English mode shows its characters once Chinese is on",
       [] {
         display_env = display_environment{no_system, 1, 0};
         background();
         display_env = display_environment{dbcs_dos, 1, 1};
       },
       10, 20, 12, "中文中文中文"},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.what);
    headless_reset();
    // Chinese texts in Big5, shown unconverted.
    display_env = display_environment{dbcs_dos, 1, 1};
    c.scene();
    EXPECT_EQ(shown(c.row, c.column, c.width), c.expected);
    // Every later cell of the row keeps its column: the row shows 80 cells.
    terminal_rows_shown_cell out[console_columns];
    terminal_rows_shown(console.cells + 2 * c.row * console_columns, console.pairs + c.row * console_columns,
                        console_columns, true, terminal_locale_encoding_utf8, nullptr, out);
    int cells = 0;
    for (const terminal_rows_shown_cell& cell : out) cells += cell.width;
    EXPECT_EQ(cells, console_columns);
  }
}

// Whatever the writers do, the marks stay a set of whole pairs within rows,
// each over cells whose first byte is 0x80 or more: a lead is followed by
// its trail in the same row and every trail follows its lead.
TEST_F(shown_pairs_test, the_marks_stay_whole_pairs_through_every_writer) {
  display_env = display_environment{dbcs_dos, 1, 1};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  int16_t saved = -1;
  for (int step = 0; step < 4000; ++step) {
    const int row = static_cast<int>(next(25));
    const int column = static_cast<int>(next(80));
    switch (next(8)) {
      case 0:
      case 1:
      case 2: {
        char text[12];
        const int length = 1 + static_cast<int>(next(10));
        for (int i = 0; i < length; ++i) {
          static const char bytes[] = {'a', ' ', '\xa4', '\xe5', '\xa2', '\x77', '\x81'};
          text[i] = bytes[next(sizeof bytes)];
        }
        text[length] = '\0';
        put_text(row, column, text);
        break;
      }
      case 3:
        if (column >= 1 && column + 8 <= 79 && row >= 1 && row + 3 <= 24) draw_box(row, column, 6, 2, 0x70);
        break;
      case 4:
        paint_attributes(row, column, 1 + static_cast<int>(next(100)), 0x1F);
        break;
      case 5:
        if (saved != -1) {
          ASSERT_EQ(restore_screen(saved, 1), screen_restored);
        }
        saved = save_screen();
        ASSERT_NE(saved, -1);
        break;
      case 6:
        if (saved != -1) {
          ASSERT_EQ(restore_screen(saved, 0), screen_restored);
        }
        break;
      default:
        if (next(20) == 0) clear_screen();
        break;
    }
    for (int cell = 0; cell < console_cells; ++cell) {
      const uint8_t mark = console.pairs[cell];
      if (mark == console_cell_lead) {
        ASSERT_LT(cell % console_columns, console_columns - 1) << "step " << step << " cell " << cell;
        ASSERT_EQ(console.pairs[cell + 1], console_cell_trail) << "step " << step << " cell " << cell;
        ASSERT_GE(console.cells[2 * cell], 0x80) << "step " << step << " cell " << cell;
      } else if (mark == console_cell_trail) {
        ASSERT_GT(cell % console_columns, 0) << "step " << step << " cell " << cell;
        ASSERT_EQ(console.pairs[cell - 1], console_cell_lead) << "step " << step << " cell " << cell;
      } else {
        ASSERT_EQ(mark, console_cell_single) << "step " << step << " cell " << cell;
      }
    }
  }
  if (saved != -1) {
    EXPECT_EQ(restore_screen(saved, 1), screen_restored);
  }
}

}  // namespace
