/*
 * Runs input_dialog on a headless console with scripted keys and checks the cells it draws, its
 * result, the caller's buffer and the beeps. Tests that look at the screen go through
 * dialog_in_steps, which leaves the arguments in file-level variables for a plain function to pick
 * up and returns one snapshot per step. Tests that need just the outcome queue a whole script with
 * headless_keys and call input_dialog directly. Table-driven cases call headless_reset before each
 * run, so keys, beeps and cells of one case don't reach the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "support/headless.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/input_dialog.h"
#include "ui/line_editor.h"

namespace {

// Messages of the dialog's callers.
constexpr int memo_file_label = 36;    // "MemoFile:"
constexpr int file_name_label = 39;    // "FileName:"
constexpr int batch_file_label = 45;   // "BatchFileName:"
constexpr int open_title = 3;          // " Open MemoFile "
constexpr int batch_title = 8;         // " Transfer MemoFile To DOS File ( Batch ) "
constexpr int output_title = 66;       // " Output Data "

// Takes a string rather than a char so that a two-byte character can be repeated whole: 50 times
// "\xA4\x40" gives 100 bytes. A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The place of the highlight bar on the dialog's rows 10 to 14: row, first
// column and width of the cells in attr_bar; row -1 when there is none, -2
// when they are not one run.
struct bar_place {
  int row;
  int column;
  int width;
  bool operator==(const bar_place&) const = default;
};

// gtest prints a failed comparison with this operator; it finds it by argument type, so it has to
// stay in the namespace of bar_place.
std::ostream& operator<<(std::ostream& out, const bar_place& b) {
  return out << "(row " << b.row << ", column " << b.column << ", width " << b.width << ")";
}

// Scans row by row, left to right. The first lit cell fixes row and column, and each later one
// must be the direct continuation of the run, so a gap or a second lit row gives -2.
bar_place bar_of(const headless_snapshot& stop) {
  bar_place found = {-1, 0, 0};
  for (int r = 10; r <= 14; ++r) {
    for (int c = 0; c < 80; ++c) {
      if (stop.attr_at(r, c) != screen.attr_bar) continue;
      // The width starts at 0 so that the first cell passes the check below and is counted by the
      // same increment as the others. Cells 29 to 59 of row 11 thus end as {11, 29, 31}.
      if (found.row == -1) found = {r, c, 0};
      if (r != found.row || c != found.column + found.width) return {-2, 0, 0};
      ++found.width;
    }
  }
  return found;
}

// The bars for a nine-character label: the label starts at column 20, so the field starts at 20 +
// 9 = 29 and runs to column 59. On the button row five spaces put Enter at 25, and its 12 cells
// plus six spaces put Cancel at 43.
const bar_place field_bar = {11, 29, 31};
const bar_place enter_bar = {13, 25, 12};
const bar_place cancel_bar = {13, 43, 12};

// The dialog under test, run by headless_run_steps (which takes a plain
// function).
char* dialog_buffer = nullptr;
int dialog_label = 0;
int dialog_title = 0;
int dialog_allow_f1 = 0;

// F1 offers a picker that lists every file; which files a real caller
// offers is its own business.
int any_file(const char*, int) { return 0; }
const file_picker_filter any_files = {any_file, 0, false};
// A null picker is how a test asks for a dialog without F1; any value other than 1 gives it.
const file_picker_filter* f1_picker(int allow_f1) { return allow_f1 == 1 ? &any_files : nullptr; }
int dialog_result = 0;

void run_input_dialog() { dialog_result = input_dialog(dialog_buffer, dialog_label, dialog_title, f1_picker(dialog_allow_f1)); }

// Each snapshot is taken before its step is typed: shots[0] is the freshly drawn dialog, and
// shots[i] shows what steps 0 to i-1 left behind. The last step must therefore end the dialog, and
// its effect is seen in dialog_result, not in a snapshot.
std::vector<headless_snapshot> dialog_in_steps(char* buffer, int label, int title, int allow_f1,
                                               const std::vector<std::string>& steps) {
  dialog_buffer = buffer;
  dialog_label = label;
  dialog_title = title;
  dialog_allow_f1 = allow_f1;
  // Every test that comes through here expects -1, so clearing to 0 keeps a value from an earlier
  // run from passing as this one's.
  dialog_result = 0;
  return headless_run_steps(steps, run_input_dialog);
}

// The list store is set up as at start-up: the error box saves the screen.
using input_dialog_test = ui_fixture;

TEST_F(input_dialog_test, draws_its_box_title_label_field_and_buttons) {
  char buffer[field_buffer_size] = "";
  std::vector<headless_snapshot> shots = dialog_in_steps(buffer, memo_file_label, open_title, 1, {"Esc"});
  EXPECT_EQ(dialog_result, -1);
  ASSERT_EQ(shots.size(), 1u);
  const headless_snapshot& s = shots[0];

  // The 46 cells are columns 17 to 62: the 44-cell box with one blank column on each side. The
  // title begins at column 20, and its 15 characters plus the frame pieces fill the row exactly.
  EXPECT_EQ(s.text_at(10, 17, 46), " \xDA\xC4 Open MemoFile " + repeat("\xC4", 25) + "\xC4\xBF ");
  EXPECT_EQ(s.text_at(11, 17, 46), " \xB3 MemoFile:" + std::string(31, ' ') + " \xB3 ");
  EXPECT_EQ(s.text_at(12, 17, 46), " \xB3 " + std::string(40, ' ') + " \xB3 ");
  EXPECT_EQ(s.text_at(13, 17, 46),
            " \xB3 " + std::string(5, ' ') + "<  Enter   >" + std::string(6, ' ') + "<  Cancel  >" +
                std::string(5, ' ') + " \xB3 ");
  EXPECT_EQ(s.text_at(14, 17, 46), " \xC0\xC4" + repeat("\xC4", 20) + " F1 List File & Path \xD9 ");
  // Inside the box each cell has the dialog attribute except the field's 31 cells under the bar.
  // The blank columns 17 and 62 must keep 0x07, which shows that painting stops at the frame.
  for (int r = 10; r <= 14; ++r) {
    for (int c = 18; c <= 61; ++c) {
      uint8_t expected = r == 11 && c >= 29 && c <= 59 ? screen.attr_bar : screen.attr_dialog;
      ASSERT_EQ(s.attr_at(r, c), expected) << "row " << r << " column " << c;
    }
    EXPECT_EQ(s.attr_at(r, 17), 0x07);
    EXPECT_EQ(s.attr_at(r, 62), 0x07);
  }
  EXPECT_EQ(s.text_at(9, 0, 80), std::string(80, ' '));
  EXPECT_EQ(s.text_at(15, 0, 80), std::string(80, ' '));
  // The cursor waits in the field's first cell.
  EXPECT_EQ(s.cursor_row, 11);
  EXPECT_EQ(s.cursor_column, 29);
}

TEST_F(input_dialog_test, field_follows_the_label_and_f1_help_only_when_allowed) {
  struct layout_case {
    int label;
    int title;
    int allow_f1;
    const char* title_text;
    bar_place field;
  };
  // The field takes what the label leaves free up to column 59. "BatchFileName:" has 14
  // characters, so the field starts at 20 + 14 = 34 and has 60 - 34 = 26 cells.
  const layout_case cases[] = {
      {batch_file_label, batch_title, 1, " Transfer MemoFile To DOS File ( Batch ) ", {11, 34, 26}},
      {file_name_label, output_title, 0, " Output Data ", {11, 29, 31}},
      {memo_file_label, open_title, 0, " Open MemoFile ", {11, 29, 31}},
  };
  for (const layout_case& c : cases) {
    headless_reset();
    char buffer[field_buffer_size] = "";
    std::vector<headless_snapshot> shots = dialog_in_steps(buffer, c.label, c.title, c.allow_f1, {"Esc"});
    EXPECT_EQ(dialog_result, -1);
    ASSERT_EQ(shots.size(), 1u);
    const headless_snapshot& s = shots[0];
    EXPECT_EQ(s.text_at(10, 20, static_cast<int>(std::strlen(c.title_text))), c.title_text);
    EXPECT_EQ(bar_of(s), c.field) << c.title_text;
    EXPECT_EQ(s.cursor_column, c.field.column);
    // The help text is 21 characters long, so without F1 the same 21 cells hold plain frame line
    // and the corner stays in place.
    std::string help = c.allow_f1 == 1 ? " F1 List File & Path " : repeat("\xC4", 21);
    std::string bottom = "\xC0\xC4" + repeat("\xC4", 20) + help + "\xD9";
    EXPECT_EQ(s.text_at(14, 18, 44), bottom) << c.title_text;
  }
}

// The caller has restored its screen over an earlier bar; the dialog must
// not paint that bar's old place back.
TEST_F(input_dialog_test, an_earlier_bar_is_not_taken_back) {
  paint_attributes(3, 0, 20, 0x1F);
  // The bar fields are set by hand, without move_bar, so the screen state names a bar on row 3
  // while the cells there already hold 0x1F. Those 20 cells must come through the whole dialog
  // unchanged.
  screen.bar_row = 3;
  screen.bar_col = 0;
  screen.bar_width = 20;
  char buffer[field_buffer_size] = "";
  std::vector<headless_snapshot> shots = dialog_in_steps(buffer, memo_file_label, open_title, 1, {"Esc"});
  EXPECT_EQ(dialog_result, -1);
  for (int c = 0; c < 20; ++c) EXPECT_EQ(headless_attr_at(3, c), 0x1F) << c;
  EXPECT_EQ(bar_of(shots[0]), field_bar);
}

// Leaving an empty field with Enter is allowed; the text is not checked until the Enter button is
// pressed, as the next test shows.
TEST_F(input_dialog_test, enter_in_the_field_moves_to_the_enter_button) {
  char buffer[field_buffer_size] = "";
  std::vector<headless_snapshot> shots = dialog_in_steps(buffer, memo_file_label, open_title, 1, {"Enter", "Esc"});
  EXPECT_EQ(dialog_result, -1);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(bar_of(shots[0]), field_bar);
  EXPECT_EQ(bar_of(shots[1]), enter_bar);
}

TEST_F(input_dialog_test, enter_button_with_an_empty_field_shows_parameter_error) {
  const char* typed[] = {"", "\"   \""};  // nothing, or only spaces (cut on leaving the field)
  for (const char* t : typed) {
    headless_reset();
    char buffer[field_buffer_size] = "";
    // The stops are: the field, the Enter button, the error box, and the dialog after the box has
    // closed. The "x" is used up by closing the box and does not reach the field, so the buffer is
    // still empty at the end.
    std::vector<headless_snapshot> shots =
        dialog_in_steps(buffer, memo_file_label, open_title, 1, {std::string(t) + " Enter", "Enter", "\"x\"", "Esc"});
    EXPECT_EQ(dialog_result, -1);
    ASSERT_EQ(shots.size(), 4u);
    const headless_snapshot& box = shots[2];
    EXPECT_EQ(box.text_at(21, 31, 17), "Parameter Error !");
    EXPECT_EQ(box.text_at(22, 25, 29), "< Press any key to continue >");
    EXPECT_EQ(box.beeps, 1);
    // Any key closes the box; the dialog stays with the Enter button.
    EXPECT_EQ(shots[3].cells, shots[1].cells);
    EXPECT_EQ(bar_of(shots[3]), enter_bar);
    EXPECT_STREQ(buffer, "");
  }
}

TEST_F(input_dialog_test, tab_and_shift_tab_cycle_over_the_three_places) {
  char buffer[field_buffer_size] = "";
  std::vector<headless_snapshot> shots = dialog_in_steps(
      buffer, memo_file_label, open_title, 1, {"Tab", "Tab", "Tab", "ShiftTab", "ShiftTab", "ShiftTab", "Esc"});
  EXPECT_EQ(dialog_result, -1);
  ASSERT_EQ(shots.size(), 7u);
  // Both wraps are covered: the third Tab goes from Cancel to the field, and the first ShiftTab
  // goes from the field back to Cancel.
  const bar_place expected[] = {field_bar, enter_bar, cancel_bar, field_bar, cancel_bar, enter_bar, field_bar};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(bar_of(shots[i]), expected[i]) << "stop " << i;
  EXPECT_EQ(headless_beeps(), 0);
}

TEST_F(input_dialog_test, results_and_the_returned_text) {
  struct result_case {
    const char* preload;
    const char* script;
    int result;
    const char* buffer;
  };
  // The result is 0 only for the Enter button with text in the field; Esc and Cancel give -1.
  // Leaving the field stores its text even if the dialog is then cancelled: "abc" Tab Tab Enter
  // returns -1 with "abc" in the buffer. In the last case Tab has already stored "OLD.MEMX", so
  // the later Esc does not bring "OLD.MEM" back.
  const result_case cases[] = {
      {"", "Esc", -1, ""},
      {"", "Tab Esc", -1, ""},
      {"", "Tab Tab Esc", -1, ""},
      {"", "\"abc\" Tab Tab Enter", -1, "abc"},
      {"", "\"abc\" Enter Enter", 0, "abc"},
      {"", "\"abc   \" Enter Enter", 0, "abc"},
      {"", "\"a\" ShiftTab ShiftTab Enter", 0, "a"},
      {"OLD.MEM", "Enter Enter", 0, "OLD.MEM"},
      {"OLD.MEM", "\"N\" Esc Esc", -1, "OLD.MEM"},  // the first Esc only undoes
      {"OLD.MEM", "End \"X\" Tab ShiftTab Esc", -1, "OLD.MEMX"},
  };
  for (const result_case& c : cases) {
    headless_reset();
    char buffer[field_buffer_size];
    std::strcpy(buffer, c.preload);
    headless_keys(c.script);
    EXPECT_EQ(input_dialog(buffer, memo_file_label, open_title, &any_files), c.result) << c.script;
    EXPECT_STREQ(buffer, c.buffer) << c.script;
    EXPECT_EQ(headless_keys_left(), 0) << c.script;
  }
}

TEST_F(input_dialog_test, f1_offers_the_picker_only_from_the_field_of_a_file_dialog) {
  struct f1_case {
    int label;
    int title;
    int allow_f1;
    const char* script;
    long beeps;
  };
  const f1_case cases[] = {
      {file_name_label, output_title, 0, "F1 Esc", 1},    // the print dialog's "FileName:"
      {memo_file_label, open_title, 0, "F1 Esc", 1},      // not allowed
      {memo_file_label, open_title, 1, "Tab F1 Esc", 1},  // on a button
      {memo_file_label, open_title, 1, "\"abc\" F1 Esc Enter Enter", 0},  // the picker, left with Esc
      {batch_file_label, batch_title, 1, "\"abc\" F1 Esc Enter Enter", 0},
      {file_name_label, output_title, 1, "\"abc\" F1 Esc Enter Enter", 0},  // any label: the caller chooses
  };
  for (const f1_case& c : cases) {
    headless_reset();
    char buffer[field_buffer_size] = "";
    headless_keys(c.script);
    int result = input_dialog(buffer, c.label, c.title, f1_picker(c.allow_f1));
    EXPECT_EQ(headless_beeps(), c.beeps) << c.label << " " << c.script;
    // The beeping scripts end with Esc in the dialog, hence -1. In the others the Esc closes the
    // picker, and the two Enters then move to the Enter button and press it, hence 0.
    EXPECT_EQ(result, c.beeps == 0 ? 0 : -1);
    if (c.beeps == 0) {
      EXPECT_STREQ(buffer, "abc");  // back in the field after F1, text kept
    }
    EXPECT_EQ(headless_keys_left(), 0);
  }
}

// Whatever is typed, the text stays inside the 101-byte buffer.
TEST_F(input_dialog_test, typing_past_the_field_capacity_never_overflows) {
  struct overflow_case {
    const char* script;
    bool chinese;
    std::string expected;
  };
  // Each script types 120 bytes into a field of 100. The surplus must be dropped or land in the
  // last place, and since one character is repeated, the expected text is the same either way. For
  // the two-byte character, 50 whole pairs remain.
  const overflow_case cases[] = {
      {"\"x\"*120 Enter Enter", false, std::string(100, 'x')},
      {"Ins \"y\"*120 Enter Enter", false, std::string(100, 'y')},
      {"\"\xA4\x40\"*60 Enter Enter", true, repeat("\xA4\x40", 50)},
      {"Ins \"\xA4\x40\"*60 Enter Enter", true, repeat("\xA4\x40", 50)},
  };
  for (const overflow_case& c : cases) {
    headless_reset();
    // Without the Chinese mode a high byte counts as a character of its own, so the pair cases
    // need it on. refresh_chinese_mode comes after both settings so that it works from the new
    // values.
    if (c.chinese) {
      display_env.system_kind = dbcs_dos;
      display_env.code_type = 1;
      refresh_chinese_mode();
    }
    // The buffer sits between two guard zones of 100 bytes filled with 0xA5, so a write outside it
    // on either side changes a guard byte.
    unsigned char area[100 + field_buffer_size + 100];
    std::memset(area, 0xA5, sizeof area);
    char* buffer = reinterpret_cast<char*>(area + 100);
    // The fill leaves no terminator in the buffer, and the dialog takes its starting text from
    // there, so it must be made an empty string first.
    buffer[0] = '\0';
    headless_keys(c.script);
    EXPECT_EQ(input_dialog(buffer, memo_file_label, open_title, &any_files), 0);
    EXPECT_EQ(std::string(buffer), c.expected) << c.script;
    // ASSERT stops at the first damaged byte, which tells where the overrun begins and avoids up
    // to 100 further messages.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(area[i], 0xA5) << "before the buffer, byte " << i;
    for (size_t i = 100 + field_buffer_size; i < sizeof area; ++i) {
      ASSERT_EQ(area[i], 0xA5) << "after the buffer, byte " << i;
    }
  }
}

}  // namespace
