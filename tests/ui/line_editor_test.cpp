#include "ui/line_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "platform/console_device.h"
#include "support/headless.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

constexpr int row = 5;
constexpr int column = 10;

// The edit under test, run by headless_run_steps (which takes a plain
// function): a window of view_width cells at (row, column), flags 3.
char* edit_buffer = nullptr;
int edit_view_width = 0;
int edit_max_length = 0;
int edit_result = 0;

void run_edit_line() { edit_result = edit_line(edit_buffer, row, column, edit_view_width, edit_max_length, 3); }

std::vector<headless_snapshot> edit_in_steps(char* buffer, int view_width, int max_length,
                                             const std::vector<std::string>& steps) {
  edit_buffer = buffer;
  edit_view_width = view_width;
  edit_max_length = max_length;
  edit_result = 0;
  return headless_run_steps(steps, run_edit_line);
}

void chinese_on() {
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  refresh_chinese_mode();
  ASSERT_EQ(display_env.chinese_active, 1);
}

struct edit_case {
  const char* name;
  const char* initial;
  int max_length;
  int flags;
  bool chinese;
  const char* script;
  int result;
  const char* expected;  // the caller's buffer afterwards
  long beeps;
};

// Edits in a 10-cell window at row 5, column 10, each ending with the key
// that leaves the editor.
TEST(line_editor_test, edits_of_the_work_text) {
  const edit_case cases[] = {
      {"overwrite in the last place", "abcde", 5, 3, false, "End \"x\" Tab", key_tab, "abcdx", 1},
      {"typing past the end replaces the last byte", "", 3, 3, false, "\"abcd\" Tab", key_tab, "abd", 2},
      {"insert into a full line drops its last byte", "abcde", 5, 3, false, "Ins \"y\" Tab", key_tab, "yabcd", 0},
      {"insert in the last place", "abcde", 5, 3, false, "Ins End \"y\" Tab", key_tab, "abcdy", 1},
      {"a lead byte pushed to the end becomes a space", "abc\xA4\x40", 5, 3, true, "Ins \"x\" Tab", key_tab, "xabc", 0},
      {"a pair is refused in the last place", "abcde", 5, 3, true, "End \"\xA4\x40\" Tab", key_tab, "abcde", 1},
      {"a pair fills the last two places", "abcde", 5, 3, true, "Right*3 \"\xA4\x40\" Tab", key_tab, "abc\xA4\x40", 1},
      {"a pair inserted into a full line", "abc\xA4\x40", 5, 3, true, "Ins \"\xB0\x41\" Tab", key_tab,
       "\xB0\x41" "abc", 0},
      {"a pair inserted pushes a cut lead byte out", "ab\xA4\x40" "e", 5, 3, true, "Ins \"\xB0\x41\" Tab", key_tab,
       "\xB0\x41" "ab", 0},
      {"a letter over a lead byte leaves a space", "\xA4\x40" "z", 10, 3, true, "\"x\" Tab", key_tab, "x z", 0},
      {"a pair over a letter and a lead byte", "a\xA4\x40" "b", 10, 3, true, "\"\xB0\x41\" Tab", key_tab,
       "\xB0\x41 b", 0},
      {"Backspace after a pair removes both bytes", "a\xA4\x40" "b", 10, 3, true, "Right Right Backspace Tab", key_tab,
       "ab", 0},
      {"Backspace at the start beeps", "ab", 10, 3, false, "Backspace Tab", key_tab, "ab", 1},
      {"Del on a lead byte removes the pair", "\xA4\x40" "bc", 10, 3, true, "Del Tab", key_tab, "bc", 0},
      {"Ctrl-G deletes at the cursor", "abc", 10, 3, false, "Right CtrlG Tab", key_tab, "ac", 0},
      {"Del in the last place", "abcde", 5, 3, false, "End Del Tab", key_tab, "abcd", 0},
      {"Ctrl-T clears to the end", "abcdef", 10, 3, false, "Right*2 CtrlT Tab", key_tab, "ab", 0},
      {"Ctrl-T at the start clears all", "abcdef", 10, 3, false, "CtrlT Tab", key_tab, "", 0},
      {"Ctrl-V toggles insert", "abc", 10, 3, false, "CtrlV \"x\" CtrlV \"y\" Tab", key_tab, "xybc", 0},
      {"a high byte is one character without the Chinese mode", "", 10, 3, false,
       "\"\xA4\x40\" Backspace Tab", key_tab, "\xA4", 0},
      {"a high byte starts a pair in the Chinese mode", "", 10, 3, true, "\"\xA4\x40\" Backspace Tab", key_tab, "", 0},
      {"Right beeps at the last place", "abcde", 5, 3, false, "Right*5 Tab", key_tab, "abcde", 1},
      {"Right beeps on a pair in the last two places", "abc\xA4\x40", 5, 3, true, "Right*4 Tab", key_tab,
       "abc\xA4\x40", 1},
      {"End stops on a pair in the last two places", "abc\xA4\x40", 5, 3, true, "End \"x\" Tab", key_tab, "abcx", 0},
      {"the caller's text is cut at max_length", "abcdefgh", 5, 3, false, "Tab", key_tab, "abcde", 0},
      {"flag 1 alone keeps the trailing spaces", "ab", 5, 1, false, "Tab", key_tab, "ab   ", 0},
      {"without flag 1 the line starts empty", "zz", 5, 2, false, "\"x\" Tab", key_tab, "x", 0},
      {"no flags", "zz", 5, 0, false, "Tab", key_tab, "     ", 0},
      {"Enter is handed back as Tab", "ab", 10, 3, false, "\"c\" Enter", key_tab, "cb", 0},
      {"other keys beep", "ab", 10, 3, false, "PgUp PgDn KpEnter 0x0000 Tab", key_tab, "ab", 4},
      {"Esc with trailing spaces added leaves at once", "ab", 10, 3, false, "End \"   \" Esc", key_esc, "ab", 0},
      {"Esc undoes, then editing goes on from the start", "NAME", 10, 3, false, "\"X\" Esc End \"S\" Tab", key_tab,
       "NAMES", 0},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    if (c.chinese) chinese_on();
    char buffer[64];
    std::strcpy(buffer, c.initial);
    headless_keys(c.script);
    EXPECT_EQ(edit_line(buffer, row, column, 10, c.max_length, c.flags), c.result);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(headless_beeps(), c.beeps);
    EXPECT_EQ(headless_keys_left(), 0);
  }
}

TEST(line_editor_test, leaves_with_its_keys) {
  const int keys[] = {key_tab, key_shift_tab, key_up, key_down, key_f1, key_f2};
  for (int key : keys) {
    headless_reset();
    char buffer[16] = "ab";
    console_device_push_key(0x2D78);  // "x"
    console_device_push_key(static_cast<uint16_t>(key));
    EXPECT_EQ(edit_line(buffer, row, column, 10, 10, 3), key);
    EXPECT_STREQ(buffer, "xb");
  }
}

TEST(line_editor_test, end_and_home_in_a_31_cell_field_of_100_characters) {
  headless_reset();
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('A' + i % 26));
  char buffer[field_buffer_size];
  std::strcpy(buffer, text.c_str());
  std::vector<headless_snapshot> shots = edit_in_steps(buffer, 31, 100, {"End", "Home", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 3u);

  EXPECT_EQ(shots[0].text_at(row, column, 31), text.substr(0, 31));
  EXPECT_EQ(shots[0].cursor_column, column);

  // End: the last 31 bytes, the cursor on the last character.
  EXPECT_EQ(shots[1].text_at(row, column, 31), text.substr(69, 31));
  EXPECT_EQ(shots[1].cursor_row, row);
  EXPECT_EQ(shots[1].cursor_column, column + 30);

  EXPECT_EQ(shots[2].text_at(row, column, 31), text.substr(0, 31));
  EXPECT_EQ(shots[2].cursor_column, column);

  // Nothing written beside the window.
  EXPECT_EQ(shots[1].text_at(row, 0, column), std::string(column, ' '));
  EXPECT_EQ(shots[1].text_at(row, column + 31, 80 - column - 31), std::string(80 - column - 31, ' '));
  EXPECT_STREQ(buffer, text.c_str());
}

TEST(line_editor_test, big5_character_typed_at_the_last_cell_scrolls_into_view) {
  headless_reset();
  chinese_on();
  char buffer[32] = "";
  std::vector<headless_snapshot> shots = edit_in_steps(buffer, 10, 20, {"\"abcdefghi\"", "\"\xA4\x40\"", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].text_at(row, column, 10), "abcdefghi ");
  EXPECT_EQ(shots[1].cursor_column, column + 9);  // the window's last cell
  // The window moved by the pair's width: both of its bytes are shown.
  EXPECT_EQ(shots[2].text_at(row, column, 10), "cdefghi\xA4\x40 ");
  EXPECT_EQ(shots[2].cursor_column, column + 9);
  EXPECT_STREQ(buffer, "abcdefghi\xA4\x40");

  // Typed one cell earlier the pair fits, but the cursor after it would
  // leave the window: the window still moves by two.
  headless_reset();
  chinese_on();
  char earlier[32] = "";
  shots = edit_in_steps(earlier, 10, 20, {"\"abcdefgh\"", "\"\xA4\x40\"", "Tab"});
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[2].text_at(row, column, 10), "cdefgh\xA4\x40  ");
  EXPECT_EQ(shots[2].cursor_column, column + 8);
}

TEST(line_editor_test, halves_of_a_pair_at_the_window_edges_show_as_spaces) {
  headless_reset();
  chinese_on();
  char left_cut[32] = "a\xA4\x40" "bcdefghijk";
  std::vector<headless_snapshot> shots =
      edit_in_steps(left_cut, 5, 20, {"Right", "Right", "Right", "Right", "Right", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 6u);
  const int cursor[] = {0, 1, 3, 4, 4, 4};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(shots[i].cursor_column, column + cursor[i]) << "stop " << i;
  EXPECT_EQ(shots[4].text_at(row, column, 5), "\xA4\x40" "bcd");
  // The window starts on the pair's second byte: a space in its place.
  EXPECT_EQ(shots[5].text_at(row, column, 5), " bcde");
  EXPECT_STREQ(left_cut, "a\xA4\x40" "bcdefghijk");

  headless_reset();
  chinese_on();
  char right_cut[32] = "abcd\xA4\x40" "gh";
  shots = edit_in_steps(right_cut, 5, 20, {"Right*4", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].text_at(row, column, 5), "abcd ");  // a lead byte in the last cell
  // Moving onto the lead byte in the last cell shifts the window by one.
  EXPECT_EQ(shots[1].text_at(row, column, 5), "bcd\xA4\x40");
  EXPECT_EQ(shots[1].cursor_column, column + 3);
}

// A pair typed into the third and second last places of a full 100-byte
// field: the window may move on only as far as the line's end.  The
// field's last cell then shows the line's last byte (a space), not a byte
// left over from the window before.
TEST(line_editor_test, a_pair_typed_near_the_end_keeps_the_window_on_the_line) {
  headless_reset();
  chinese_on();
  std::string text;
  for (int i = 0; i < 90; ++i) text.push_back(static_cast<char>('0' + i % 10));
  text += "abcdefghi";  // 99 bytes: places 0 to 98
  char buffer[field_buffer_size];
  std::strcpy(buffer, text.c_str());
  // End: cursor on place 99, window 69..99.  Left to place 68 pulls the
  // window to 68..98; Right back to place 97 leaves it there.
  std::vector<headless_snapshot> shots =
      edit_in_steps(buffer, 31, 100, {"End Left*31 Right*29", "\"\xA4\x40\"", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].text_at(row, column, 31), text.substr(68, 31));
  EXPECT_EQ(shots[1].cursor_column, column + 29);

  // The pair lands on places 97 and 98, the cursor on place 99, the last.
  std::string after = text.substr(0, 97) + "\xA4\x40" + " ";
  EXPECT_EQ(shots[2].text_at(row, column, 31), after.substr(69, 31));
  EXPECT_EQ(shots[2].cursor_column, column + 30);
  EXPECT_EQ(std::string(buffer), text.substr(0, 97) + "\xA4\x40");
}

// A caller's text whose last place holds a lead byte without its second
// byte: moving onto it must not push the window past the line's end, where
// the lead byte would be drawn alone in a cell that is not the last one.
TEST(line_editor_test, moving_onto_a_lone_lead_byte_in_the_last_place_shows_a_space) {
  headless_reset();
  chinese_on();
  char buffer[16] = "abcdefghi\xA4";  // 10 bytes, a lead byte in place 9
  std::vector<headless_snapshot> shots = edit_in_steps(buffer, 5, 10, {"End", "Left", "Right", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 4u);
  // End: window 5..9, the cursor on the lead byte shown as a space.
  EXPECT_EQ(shots[1].text_at(row, column, 5), "fghi ");
  EXPECT_EQ(shots[1].cursor_column, column + 4);
  EXPECT_EQ(shots[2].text_at(row, column, 5), "fghi ");
  EXPECT_EQ(shots[2].cursor_column, column + 3);
  // Right again: the same window as after End.
  EXPECT_EQ(shots[3].text_at(row, column, 5), "fghi ");
  EXPECT_EQ(shots[3].cursor_column, column + 4);
  EXPECT_STREQ(buffer, "abcdefghi\xA4");
}

TEST(line_editor_test, left_and_right_step_over_pairs) {
  const char* keys[][2] = {{"Right", "Left"}, {"CtrlD", "CtrlS"}};
  for (const auto& k : keys) {
    headless_reset();
    chinese_on();
    char buffer[32] = "a\xA4\x40" "b\xA5\x40";
    std::vector<std::string> scripts(4, k[0]);
    for (int i = 0; i < 5; ++i) scripts.push_back(k[1]);
    scripts.push_back("Tab");
    std::vector<headless_snapshot> shots = edit_in_steps(buffer, 10, 20, scripts);
    EXPECT_EQ(edit_result, key_tab);
    ASSERT_EQ(shots.size(), 10u);
    const int cursor[] = {0, 1, 3, 4, 6, 4, 3, 1, 0, 0};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(shots[i].cursor_column, column + cursor[i]) << k[0] << " stop " << i;
    EXPECT_EQ(shots[8].beeps, 0);
    EXPECT_EQ(shots[9].beeps, 1);  // Left at the start
  }
}

TEST(line_editor_test, backspace_at_the_left_edge_jumps_half_a_window) {
  headless_reset();
  std::string text;
  for (int i = 0; i < 30; ++i) text.push_back(static_cast<char>('a' + i % 26));
  char buffer[64];
  std::strcpy(buffer, text.c_str());
  std::vector<headless_snapshot> shots = edit_in_steps(buffer, 10, 50, {"End", "Left*9", "Backspace", "Tab"});
  EXPECT_EQ(edit_result, key_tab);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(shots[2].cursor_column, column);  // at the left edge, byte 21
  std::string after = text.substr(0, 20) + text.substr(21);
  EXPECT_EQ(shots[3].text_at(row, column, 10), after.substr(16, 10));
  EXPECT_EQ(shots[3].cursor_column, column + 4);
  EXPECT_EQ(std::string(buffer), after);
}

TEST(line_editor_test, esc_undoes_changes_then_leaves_with_the_buffer_untouched) {
  headless_reset();
  char buffer[40];
  std::memset(buffer, 0x5A, sizeof buffer);
  std::strcpy(buffer, "NAME.TXT");
  char before[40];
  std::memcpy(before, buffer, sizeof buffer);
  restore_cursor(0x0203, 0x0D0E);
  std::vector<headless_snapshot> shots = edit_in_steps(buffer, 20, 30, {"\"X\"", "Esc", "Esc"});
  EXPECT_EQ(edit_result, key_esc);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].text_at(row, column, 10), "XAME.TXT  ");
  EXPECT_EQ(shots[2].text_at(row, column, 10), "NAME.TXT  ");
  EXPECT_EQ(shots[2].cursor_column, column);
  EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0);
  EXPECT_EQ(headless_cursor_row(), 2);
  EXPECT_EQ(headless_cursor_column(), 3);
  EXPECT_EQ(console.cursor_shape, 0x0D0E);
}

// The cursor shape at each wait for a key, the next key queued each time.
std::vector<uint16_t> shapes_seen;
const char* const shape_keys[] = {"Ins", "CtrlV", "Tab"};

void record_shape_and_type() {
  shapes_seen.push_back(console.cursor_shape);
  if (shapes_seen.size() <= 3) headless_keys(shape_keys[shapes_seen.size() - 1]);
  if (console.key_count == 0) std::abort();  // asked for a key past the last one
}

const console_driver shape_driver = {record_shape_and_type, nullptr, nullptr, nullptr};

TEST(line_editor_test, insert_mode_shows_in_the_cursor_shape) {
  headless_reset();
  char buffer[16] = "";
  restore_cursor(0, 0x2607);
  shapes_seen.clear();
  console_device_attach(&shape_driver);
  EXPECT_EQ(edit_line(buffer, row, column, 10, 10, 3), key_tab);
  console_device_attach(nullptr);
  const std::vector<uint16_t> expected = {0x0507, 0x0107, 0x0507};  // overwrite, insert, overwrite
  EXPECT_EQ(shapes_seen, expected);
  EXPECT_EQ(console.cursor_shape, 0x2607);  // the entry shape comes back
}

TEST(line_editor_test, view_width_outside_the_screen_gives_minus_one) {
  const int widths[] = {0, -1, 81};
  for (int width : widths) {
    headless_reset();
    std::string screen_before = headless_screen();
    char buffer[16] = "keep";
    // No key is queued: reading one would end the test.
    EXPECT_EQ(edit_line(buffer, row, column, width, 10, 3), -1) << width;
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(headless_screen(), screen_before);
    EXPECT_EQ(console.cursor_shape, console_initial_cursor_shape);
  }
  headless_reset();
  char buffer[field_buffer_size] = "full width";
  headless_keys("Tab");
  EXPECT_EQ(edit_line(buffer, 0, 0, 80, 100, 3), key_tab);
  EXPECT_EQ(headless_text_at(0, 0, 12), "full width  ");
}

TEST(line_editor_test, field_takes_the_bar_and_at_most_100_bytes) {
  headless_reset();
  move_bar(3, 0, 5, static_cast<uint8_t>(screen.attr_dialog));
  char area[field_buffer_size + 64];
  std::memset(area, 0x5A, sizeof area);
  char* buffer = area + 32;
  buffer[0] = '\0';
  headless_keys("\"0123456789\"*10 \"xyz\" Enter");
  EXPECT_EQ(edit_field(buffer, row, column, 31), key_tab);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "0123456789";
  expected.back() = 'z';  // every byte typed into the full line landed in its last place
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(headless_beeps(), 4);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(area[i], 0x5A) << "before the buffer, byte " << i;
  for (size_t i = 32 + field_buffer_size; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x5A) << "after, byte " << i;
  for (int c = column; c < column + 31; ++c) EXPECT_EQ(headless_attr_at(row, c), screen.attr_bar) << c;
  for (int c = 0; c < 5; ++c) EXPECT_EQ(headless_attr_at(3, c), screen.attr_dialog) << c;
}

TEST(line_editor_test, put_padded_fills_exactly_the_width) {
  struct padded_case {
    const char* text;
    int width;
    const char* shown;  // 12 cells from the column
  };
  const padded_case cases[] = {
      {"abc", 5, "abc  #######"},
      {"abcdefgh", 5, "abcde#######"},
      {"", 3, "   #########"},
      {"abc", 0, "############"},
  };
  for (const padded_case& c : cases) {
    headless_reset();
    put_text(7, 20, "############");
    paint_attributes(7, 20, 12, 0x4E);
    put_padded(c.text, 7, 20, c.width);
    EXPECT_EQ(headless_text_at(7, 20, 12), c.shown) << c.text << " in " << c.width;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(headless_attr_at(7, 20 + i), 0x4E);
  }
}

}  // namespace
