// Which 24 of the 25 screen rows a 24-row terminal shows, from a table of
// screens built cell by cell the way the program draws them.
#include "platform/row_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct screen_cells {
  uint8_t cells[console_cells * 2];
};

void fill(screen_cells* s, uint8_t byte, uint8_t attribute) {
  for (int i = 0; i < console_cells; ++i) {
    s->cells[2 * i] = byte;
    s->cells[2 * i + 1] = attribute;
  }
}

void put(screen_cells* s, int row, int column, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    int cell = row * console_columns + column + static_cast<int>(i);
    s->cells[2 * cell] = static_cast<uint8_t>(text[i]);
    s->cells[2 * cell + 1] = attribute;
  }
}

// A framed box in code page 437 single lines, frame on rows `top` and
// `bottom` and columns `left` and `right`, blank inside.
void box(screen_cells* s, int top, int bottom, int left, int right, uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      uint8_t byte = ' ';
      bool edge_row = row == top || row == bottom;
      if (edge_row) byte = 0xC4;
      if (column == left || column == right) byte = edge_row ? 0 : 0xB3;
      if (row == top && column == left) byte = 0xDA;
      if (row == top && column == right) byte = 0xBF;
      if (row == bottom && column == left) byte = 0xC0;
      if (row == bottom && column == right) byte = 0xD9;
      put(s, row, column, std::string(1, static_cast<char>(byte)), attribute);
    }
  }
}

constexpr uint8_t background = 0x1F;  // bright white on blue
constexpr uint8_t dialog = 0x70;
constexpr uint8_t message = 0x4E;

screen_cells blank_main_screen() {
  screen_cells s;
  fill(&s, ' ', background);
  return s;
}

// The main window: frame on rows 5 and 19, columns 17 and 62.
screen_cells main_window() {
  screen_cells s = blank_main_screen();
  box(&s, 5, 19, 17, 62, background);
  put(&s, 7, 19, " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10", background);
  return s;
}

// A message box of `lines` lines: frame from row 20 to row 21 + lines.
void message_box(screen_cells* s, int lines) {
  box(s, 20, 21 + lines, 13, 66, message);
  for (int i = 0; i < lines; ++i) put(s, 21 + i, 30, "Memory not enough", message);
}

// The content viewer: frame on rows 1 and 23, columns 1 to 78, its help on
// the bottom line.
screen_cells viewer() {
  screen_cells s = blank_main_screen();
  box(&s, 1, 23, 1, 78, dialog);
  put(&s, 2, 3, "first line of the record", dialog);
  put(&s, 23, 47, " Esc:Exit ", dialog);
  return s;
}

struct window_case {
  const char* name;
  screen_cells screen;
  int terminal_rows;
  int cursor_row;  // -1 hidden
  int top;         // first row shown
};

std::vector<window_case> cases() {
  std::vector<window_case> c;
  c.push_back({"the blank main screen", blank_main_screen(), 24, -1, 0});
  c.push_back({"the main window", main_window(), 24, -1, 0});
  {
    screen_cells s = main_window();
    message_box(&s, 1);
    c.push_back({"a message box on rows 20-22", s, 24, -1, 0});
  }
  {
    screen_cells s = main_window();
    message_box(&s, 2);
    c.push_back({"an error box on rows 20-23", s, 24, -1, 0});
  }
  {
    screen_cells s = main_window();
    message_box(&s, 3);
    c.push_back({"a message box on rows 20-24", s, 24, -1, 1});
    c.push_back({"a message box on rows 20-24, 25 rows", s, 25, -1, 0});
    c.push_back({"a message box on rows 20-24, 40 rows", s, 40, -1, 0});
    c.push_back({"a message box on rows 20-24, the cursor on row 0", s, 24, 0, 0});
    c.push_back({"a message box on rows 20-24, the cursor on row 12", s, 24, 12, 1});
  }
  c.push_back({"the viewer", viewer(), 24, -1, 0});
  {
    screen_cells s = viewer();
    message_box(&s, 3);
    c.push_back({"a message box on rows 20-24 over the viewer", s, 24, -1, 1});
  }
  {
    screen_cells s = main_window();
    message_box(&s, 3);
    put(&s, 0, 0, "TOP", background);
    c.push_back({"both edges used", s, 24, -1, 0});
    c.push_back({"both edges used, the cursor on row 24", s, 24, 24, 1});
  }
  {
    screen_cells s = main_window();
    c.push_back({"the cursor on row 24 of the main window", s, 24, 24, 1});
    put(&s, 0, 0, "TOP", background);
    c.push_back({"the cursor on row 24, row 0 used", s, 24, 24, 1});
    c.push_back({"row 0 used, row 24 blank", s, 24, -1, 0});
  }
  {
    // The monochrome attributes: the background is 0x07.
    screen_cells s;
    fill(&s, ' ', 0x07);
    box(&s, 5, 19, 17, 62, 0x07);
    box(&s, 20, 24, 13, 66, 0x70);
    c.push_back({"monochrome, a message box on rows 20-24", s, 24, -1, 1});
  }
  {
    // NUL and 0xFF show nothing, like a space.
    screen_cells s = main_window();
    put(&s, 24, 0, std::string(40, '\0'), background);
    put(&s, 24, 40, std::string(40, '\xFF'), background);
    c.push_back({"row 24 of NUL and 0xFF bytes", s, 24, -1, 0});
  }
  {
    // One cell of another colour is something to see.
    screen_cells s = main_window();
    put(&s, 24, 79, " ", dialog);
    c.push_back({"row 24 blank but for one grey cell", s, 24, -1, 1});
  }
  {
    // A band of colour across row 24 over the blue background.
    screen_cells s = main_window();
    put(&s, 24, 0, std::string(80, ' '), message);
    c.push_back({"a red band on row 24", s, 24, -1, 1});
  }
  {
    screen_cells s = main_window();
    put(&s, 0, 0, std::string(80, ' '), message);
    c.push_back({"a red band on row 0", s, 24, -1, 0});
  }
  {
    // Two blank edges in different colours and margins of a third: no way
    // to tell the background, so the usual rows.
    screen_cells s;
    fill(&s, ' ', dialog);
    put(&s, 0, 0, std::string(80, ' '), background);
    put(&s, 24, 0, std::string(80, ' '), message);
    c.push_back({"blank edges in two colours, margins in a third", s, 24, -1, 0});
  }
  {
    // A visible text on row 24 drawn in the background's own attribute is
    // still something to see.
    screen_cells s = main_window();
    put(&s, 24, 30, "F1:Help", background);
    c.push_back({"text on row 24 in the background attribute", s, 24, -1, 1});
  }
  return c;
}

TEST(RowWindow, ChoosesTheRowsToShowFromTheCells) {
  for (const window_case& c : cases()) {
    EXPECT_EQ(row_window_top(c.screen.cells, c.terminal_rows, c.cursor_row), c.top) << c.name;
  }
}

TEST(RowWindow, TheCursorRowIsAlwaysShown) {
  // Every screen of the table, with a visible cursor on each row in turn.
  for (const window_case& c : cases()) {
    for (int row = 0; row < console_rows; ++row) {
      int top = row_window_top(c.screen.cells, 24, row);
      ASSERT_TRUE(top == 0 || top == 1) << c.name;
      EXPECT_TRUE(row >= top && row < top + 24) << c.name << ": cursor on row " << row << ", rows from " << top;
    }
  }
}

}  // namespace
