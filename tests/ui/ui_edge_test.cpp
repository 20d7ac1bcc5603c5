// The line editor's window near the end of the line: it never runs past the
// line's last byte, so no cell of the field keeps a byte the line does not
// hold and no half of a double-byte character is drawn.  And a saved screen
// that cannot be fetched back whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "platform/console_device.h"
#include "store/list_store.h"
#include "support/headless.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/window.h"

namespace {

constexpr int row = 4;
constexpr int column = 12;

char* edge_buffer = nullptr;
int edge_view_width = 0;
int edge_max_length = 0;
int edge_result = 0;

void run_edge_edit() {
  edge_result = edit_line(edge_buffer, row, column, edge_view_width, edge_max_length, 3);
}

std::vector<headless_snapshot> edge_edit(char* buffer, int view_width, int max_length,
                                           const std::vector<std::string>& steps) {
  edge_buffer = buffer;
  edge_view_width = view_width;
  edge_max_length = max_length;
  edge_result = 0;
  return headless_run_steps(steps, run_edge_edit);
}

void chinese_on() {
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  refresh_chinese_mode();
  ASSERT_EQ(display_env.chinese_active, 1);
}

// A pair typed into the third and second last places of a full 100-byte
// field: the window may move on only as far as the line's end.  The
// field's last cell then shows the line's last byte (a space), not a byte
// left over from the window before.
TEST(ui_edge_test, a_pair_typed_near_the_end_keeps_the_window_on_the_line) {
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
      edge_edit(buffer, 31, 100, {"End Left*31 Right*29", "\"\xA4\x40\"", "Tab"});
  EXPECT_EQ(edge_result, key_tab);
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
TEST(ui_edge_test, moving_onto_a_lone_lead_byte_in_the_last_place_shows_a_space) {
  headless_reset();
  chinese_on();
  char buffer[16] = "abcdefghi\xA4";  // 10 bytes, a lead byte in place 9
  std::vector<headless_snapshot> shots = edge_edit(buffer, 5, 10, {"End", "Left", "Right", "Tab"});
  EXPECT_EQ(edge_result, key_tab);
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

using ui_edge_store_test = ui_fixture;

int16_t short_list = -1;
int restore_release_flag = 0;
void run_restore_short_list() { restore_screen(short_list, restore_release_flag); }

// A saved screen whose row 10 cannot be fetched: rows 0 to 9 come back,
// error box 16 is shown and closed by any key, the rows from 10 on stay as
// they were, and the list is released whatever the flag says.
TEST_F(ui_edge_store_test, a_restore_that_cannot_fetch_a_row_reports_and_releases) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    headless_reset();
    for (int r = 0; r < 25; ++r) put_text(r, 0, std::string(80, static_cast<char>('A' + r)).c_str());
    short_list = save_screen();
    ASSERT_NE(short_list, -1);
    for (int r = 24; r >= 10; --r) ASSERT_EQ(list_delete(short_list, r), 0);
    clear_screen();
    put_text(12, 0, "kept");
    std::string before = headless_screen();
    restore_release_flag = flag;
    std::vector<headless_snapshot> shots = headless_run_steps({"Esc"}, run_restore_short_list);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text_at(21, 24, 32), "Memory not enough or disk full !");
    EXPECT_EQ(headless_beeps(), 1);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(headless_row_text(r), std::string(80, static_cast<char>('A' + r))) << r;
    EXPECT_EQ(headless_screen().substr(1600), before.substr(1600)) << "rows 10 to 24 as they were";
    EXPECT_EQ(list_count(short_list), -1) << "released";
  }
}

}  // namespace
