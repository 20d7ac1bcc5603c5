/*
 * Drives the content viewer with scripted keys on a headless screen and checks the text cells and
 * beep counts that result. Most tests fill a line list with make_lines, run the viewer through
 * headless_run_steps and release the list at the end; the last three enter through
 * view_record_content with a record's first block instead. Snapshot i shows the screen before the
 * keys of step i are taken, so shots[0] is the view as opened and the snapshot of the closing Esc
 * shows what the keys before it did. List handle and block position travel in namespace variables,
 * because the run functions take no arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/display_environment.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "ops/content_viewer.h"
#include "platform/file_io.h"
#include "support/ops_fixture.h"
#include "store/list_store.h"
#include "support/headless.h"
#include "ui/console.h"

namespace {

using content_viewer_test = ops_fixture;

// The viewer on a 25 x 80 screen: text rows 2..22, columns 3..76.
const int first_row = 2;
const int rows = 21;
const int first_column = 3;
const int width = 74;

// Set by make_lines, which has to come before run_viewer; each test that makes a list also
// releases it.
int16_t viewed_lines = -1;
void run_viewer() { content_viewer(viewed_lines); }

void make_lines(const std::vector<std::string>& lines) {
  viewed_lines = list_create();
  ASSERT_EQ(list_status, list_ok);
  for (const std::string& line : lines) {
    // Position -1 appends, so the list keeps the order of the vector. The length counts the
    // terminating NUL: "one" is stored with length 4.
    ASSERT_EQ(list_insert(viewed_lines, -1, line.c_str(), static_cast<uint16_t>(line.size() + 1)), 0);
  }
}

// k counts from 0 at the top of the text area: k = 0 is screen row 2, k = 20 is row 22.
std::string shown(const headless_snapshot& shot, int k) { return shot.text_at(first_row + k, first_column, width); }

// Cuts before it fills, so the result is exactly 74 cells, as shown returns. "only" becomes 4
// letters and 70 blanks; of a longer text just the first 74 characters are compared.
std::string padded(const std::string& text) {
  std::string cells = text.substr(0, width);
  cells.resize(width, ' ');
  return cells;
}

// The text row that shows `text` (padded to the width), or -1.
int row_of(const headless_snapshot& shot, const std::string& text) {
  // Searches from the top and returns the first match, so a text that stands on several rows gives
  // the uppermost.
  for (int k = 0; k < rows; ++k) {
    if (shown(shot, k) == padded(text)) return k;
  }
  return -1;
}

TEST_F(content_viewer_test, frame_and_help_line_surround_the_text_area) {
  make_lines({"only"});
  auto shots = headless_run_steps({"Esc"}, run_viewer);
  const headless_snapshot& s = shots[0];
  // The frame stands in columns 1 and 78 and rows 1 and 23. Columns 2 and 77 stay blank between it
  // and the text, which is why the side checks expect a line character and a space.
  EXPECT_EQ(s.text_at(1, 1, 2), "\xDA\xC4");
  EXPECT_EQ(s.text_at(1, 77, 2), "\xC4\xBF");
  EXPECT_EQ(s.text_at(23, 1, 2), "\xC0\xC4");
  EXPECT_EQ(s.text_at(23, 47, 30), " Up/Down/Left/Right/PgUp/PgDn ");
  EXPECT_EQ(s.text_at(2, 1, 2), "\xB3 ");
  EXPECT_EQ(s.text_at(2, 77, 2), " \xB3");
  EXPECT_EQ(shown(s, 0), padded("only"));
  EXPECT_EQ(s.attr_at(2, 3), 0x70);
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, three_lines_end_puts_them_at_the_bottom_and_home_back_at_the_top) {
  make_lines({"one", "two", "three"});
  auto shots = headless_run_steps({"End", "Up", "Down", "Home", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 5u);
  // End sets the top to total - rows = 3 - 21 = -18, so the first line lands on row 18 and the
  // third on row 20, the last one.
  const int top_of_lines[] = {0, 18, 18, 18, 0};
  const long beeps[] = {0, 0, 1, 2, 2};   // Up and Down beep while the lines stand at the bottom
  for (size_t i = 0; i < shots.size(); ++i) {
    int at = top_of_lines[i];
    EXPECT_EQ(row_of(shots[i], "one"), at) << "step " << i;
    EXPECT_EQ(row_of(shots[i], "two"), at + 1) << "step " << i;
    EXPECT_EQ(row_of(shots[i], "three"), at + 2) << "step " << i;
    // The rows around the three lines must be blank too, or text left over from the previous
    // position would go unnoticed.
    for (int k = 0; k < rows; ++k) {
      if (k < at || k > at + 2) {
        EXPECT_EQ(shown(shots[i], k), padded("")) << "step " << i << " row " << k;
      }
    }
    // The beep count runs on through the whole run, so each step is compared with the count at the
    // start.
    EXPECT_EQ(shots[i].beeps - shots[0].beeps, beeps[i]) << "step " << i;
  }
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, a_100_character_line_scrolls_right_74_times_then_right_beeps) {
  std::string line;
  // Gives '!' to 'z', with no space or TAB among them. Neighbouring cells differ, so a shift wrong
  // by one column shows, and padding cannot be taken for text.
  for (int i = 0; i < 100; ++i) line.push_back(static_cast<char>('!' + i % 90));
  make_lines({line});
  // The end of the line is already in view at shift 100 - 74 = 26, yet Right goes on without a
  // beep up to shift 74.
  auto shots = headless_run_steps({"Right*74", "Right", "Left*74", "Left", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shown(shots[0], 0), line.substr(0, 74));
  EXPECT_EQ(shown(shots[1], 0), padded(line.substr(74))) << "its last 26 characters";
  EXPECT_EQ(shots[1].beeps, shots[0].beeps);
  EXPECT_EQ(shown(shots[2], 0), padded(line.substr(74)));
  EXPECT_EQ(shots[2].beeps - shots[0].beeps, 1) << "a 75th Right beeps";
  EXPECT_EQ(shown(shots[3], 0), line.substr(0, 74));
  EXPECT_EQ(shots[4].beeps - shots[0].beeps, 2) << "Left at the start beeps";
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, shifted_rows_shorter_than_the_shift_are_blank_and_end_takes_the_shift_back) {
  // At shift 6 the 5 characters of "short" are all to the left of the edge, while 80 - 6 = 74 of
  // the second line fill the width exactly.
  make_lines({"short", std::string(80, 'w')});
  auto shots = headless_run_steps({"Right*6", "End", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shown(shots[1], 0), padded(""));
  EXPECT_EQ(shown(shots[1], 1), std::string(74, 'w'));
  EXPECT_EQ(row_of(shots[2], "short"), 19) << "End: top = total - rows, shift 0";
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, home_takes_back_the_shift_and_the_top) {
  std::vector<std::string> lines;
  // Counting from 100 keeps the labels equally long, so they differ only in their digits.
  for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(100 + i));
  make_lines(lines);
  auto shots = headless_run_steps({"Down*5 Right*3", "Home", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shown(shots[1], 0), padded("e 105"));
  EXPECT_EQ(shown(shots[2], 0), padded("line 100"));
  EXPECT_EQ(shots[2].beeps, shots[0].beeps);
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, page_and_line_keys_stop_at_the_limits) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(100 + i));
  make_lines(lines);
  // 40 lines in 21 rows: top runs from 0 to 19; a page is 14 lines.
  auto shots = headless_run_steps({"Up", "PgDn", "PgDn", "Down", "Up", "PgUp", "PgUp", "PgDn", "Down", "Esc"},
                                  run_viewer);
  ASSERT_EQ(shots.size(), 10u);
  // top is the index of the line on the first row. The pages work out as 0 + 14 = 14, then 28 held
  // at 19; after Up, 18 - 14 = 4, then -10 held at 0. A page cut short at a limit does not beep.
  struct { int top; long beeps; } expected[] = {
      {0, 0},    // start
      {0, 1},    // Up at the top beeps
      {14, 1},   // PgDn
      {19, 1},   // PgDn stops with the last line on the last row
      {19, 2},   // Down with the last line shown beeps
      {18, 2},   // Up
      {4, 2},    // PgUp
      {0, 2},    // PgUp stops at the top
      {14, 2},   // PgDn
      {15, 2},   // Down
  };
  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(shown(shots[i], 0), padded("line " + std::to_string(100 + expected[i].top))) << "step " << i;
    EXPECT_EQ(shown(shots[i], rows - 1), padded("line " + std::to_string(100 + expected[i].top + rows - 1)))
        << "step " << i;
    EXPECT_EQ(shots[i].beeps - shots[0].beeps, expected[i].beeps) << "step " << i;
  }
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, pgdn_on_a_short_record_puts_its_lines_at_the_bottom_and_pgup_brings_them_back) {
  make_lines({"a", "b"});
  auto shots = headless_run_steps({"PgDn", "PgUp", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 3u);
  // PgDn stops at the same place as End, top 2 - 21 = -19. PgUp leads back to the top from there,
  // whereas Up beeps in such a position, as the three-line test shows.
  EXPECT_EQ(row_of(shots[1], "a"), 19);
  EXPECT_EQ(row_of(shots[1], "b"), 20);
  EXPECT_EQ(row_of(shots[2], "a"), 0);
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, other_keys_beep) {
  make_lines({"x"});
  auto shots = headless_run_steps({"Enter", "\"q\"", "Tab", "Esc"}, run_viewer);
  // Four snapshots mean the viewer was still waiting after each of the three keys: they beep and
  // do not close it.
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(shots[3].beeps - shots[0].beeps, 3);
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, double_byte_characters_cut_by_either_edge_show_as_spaces) {
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  display_env.chinese_active = 1;
  // 38 Big5 characters: 76 bytes, two more than the width.
  std::string line;
  // Both bytes of the character have the same value, so a cell cut at an edge can be told as first
  // or second half only by its distance from the start of the line.
  for (int i = 0; i < 38; ++i) line += "\xA4\xA4";
  // The "a" moves the pairs to odd columns, so the two lines between them meet whole and cut
  // characters at both shifts.
  make_lines({line, "a" + line});
  auto shots = headless_run_steps({"Right", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 2u);
  // Unshifted: the 37 whole characters fill the width exactly.
  EXPECT_EQ(shown(shots[0], 0), line.substr(0, 74));
  // "a" then 36 characters; the 37th's lead byte would stand in the last cell.
  EXPECT_EQ(shown(shots[0], 1), "a" + line.substr(0, 72) + " ");
  // Shifted by one column: the first cell holds a second byte, the last a lead byte.
  EXPECT_EQ(shown(shots[1], 0), " " + line.substr(2, 72) + " ");
  // Without the "a": 37 whole characters.
  EXPECT_EQ(shown(shots[1], 1), line.substr(0, 74));
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, without_the_chinese_mode_every_byte_is_shown) {
  std::string line;
  for (int i = 0; i < 38; ++i) line += "\xA4\xA4";
  make_lines({line});
  auto shots = headless_run_steps({"Right", "Esc"}, run_viewer);
  // The same line and key as in the test before, but the halves at both edges now appear as bytes
  // instead of spaces.
  EXPECT_EQ(shown(shots[1], 0), line.substr(1, 74));
  list_release(viewed_lines);
}

TEST_F(content_viewer_test, tabs_expand_to_stops_of_8_also_past_a_block_of_expanded_text) {
  // 300 TABs each followed by a letter: 2400 columns once expanded, more
  // than a 2048-byte block holds.
  std::string many;
  // The letters repeat after 26 stops, or 208 columns, beyond the 148 columns compared below, so
  // text from a wrong place does not match.
  for (int i = 0; i < 300; ++i) many += std::string("\t") + static_cast<char>('A' + i % 26);
  make_lines({"a\tb", "\tc", "1234567\td", many});
  auto shots = headless_run_steps({"Right*74", "Esc"}, run_viewer);
  ASSERT_EQ(shots.size(), 2u);
  // The TAB after "a" fills columns 1 to 7; after seven digits it fills column 7 alone.
  EXPECT_EQ(shown(shots[0], 0), padded("a       b"));
  EXPECT_EQ(shown(shots[0], 1), padded("        c"));
  EXPECT_EQ(shown(shots[0], 2), padded("1234567 d"));
  // "\tA" expands to 8 spaces and A, the next TAB (column 9) to 7 spaces.
  std::string columns;
  for (int i = 0; i < 300; ++i) {
    columns += std::string(columns.empty() ? 8 : 7, ' ');
    columns += static_cast<char>('A' + i % 26);
  }
  EXPECT_EQ(shown(shots[0], 3), columns.substr(0, 74));
  EXPECT_EQ(shown(shots[1], 3), columns.substr(74, 74));
  list_release(viewed_lines);
}

// The position of the record's first block in the memo file; the tests below also use it as a file
// offset.
int32_t viewed_first_block = -1;
void run_view_record() { view_record_content(viewed_first_block); }

TEST_F(content_viewer_test, a_record_is_shown_whole_remark_lines_included_and_the_screen_put_back) {
  memo_fixture_open_new("view.qj7");
  // With their NULs the lines take 13 + 5 + 2031 + 14 = 2063 bytes, more than one 2048-byte block,
  // so the viewer must follow the chain to show them all.
  viewed_first_block = memo_fixture_add("R", "", {"#remark line", "body", std::string(2030, 'f'), "#second block"});
  // Marks the screen before it is captured, so that putting it back can be told from merely
  // clearing it.
  put_text(0, 0, "caller's screen");
  std::string before = headless_screen();
  auto shots = headless_run_steps({"Down", "Esc"}, run_view_record);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shown(shots[0], 0), padded("#remark line"));
  EXPECT_EQ(shown(shots[0], 1), padded("body"));
  EXPECT_EQ(shown(shots[0], 2), std::string(74, 'f'));
  EXPECT_EQ(shown(shots[0], 3), padded("#second block"));
  EXPECT_EQ(shots[0].text_at(0, 0, 15), std::string(15, ' ')) << "the viewer is drawn over the blank background";
  EXPECT_EQ(headless_screen(), before);
}

// A record whose block holds a line of 2040 bytes, more than a line list
// entry takes (written by another program; this one never stores such a
// line).
int32_t add_record_with_an_overlong_line() {
  // An ordinary record is added first, so that the directory and the chain are in order; then its
  // only block is overwritten directly in the file.
  int32_t first = memo_fixture_add("LONG", "", {"short"});
  // 4 + 2040 + 1 + 3 = 2048 bytes, one whole block.
  std::string block = std::string("\xFF\xFF\xFF\xFF", 4) + std::string(2040, 'w') + '\0' + std::string(3, '\x1A');
  EXPECT_EQ(block.size(), 2048u);
  EXPECT_EQ(file_io_pwrite(memo.fd, first, block.data(), 2048), 2048);
  return first;
}

TEST_F(content_viewer_test, a_line_longer_than_a_list_entry_gives_error_16_and_no_viewer) {
  memo_fixture_open_new("long.qj7");
  viewed_first_block = add_record_with_an_overlong_line();
  put_text(0, 0, "caller's screen");
  std::string before = headless_screen();
  auto shots = headless_run_steps({"Esc"}, run_view_record);
  ASSERT_EQ(shots.size(), 1u) << "the error box only: no viewer waits for a key";
  // The 2030-byte lines of the other tests fit a list entry, this one does not. Here nothing of
  // the record is shown, unlike after a read error, where the lines already read are.
  EXPECT_EQ(shots[0].text_at(21, 24, 32), "Memory not enough or disk full !");
  EXPECT_EQ(shots[0].text_at(0, 0, 15), "caller's screen") << "no viewer drawn";
  EXPECT_EQ(headless_screen(), before);
}


TEST_F(content_viewer_test, a_block_that_cannot_be_read_gives_error_34_and_the_lines_before_it_are_shown) {
  memo_fixture_open_new("short.qj7");
  // Block one is filled by its two lines; "second block" opens block two.
  viewed_first_block = memo_fixture_add("R", "", {"first block", std::string(2030, 'f'), "second block"});
  // The first two lines take 12 + 2031 = 2043 bytes with their NULs. Without a second block the
  // short reads set up next would hit nothing of this record.
  ASSERT_EQ(memo_chain_bytes(viewed_first_block), 2 * 2048);
  memo_fixture_short_reads_at(viewed_first_block + 2048);   // block two, right after block one
  // The first Esc answers the error box, the second closes the viewer that opens after it.
  auto shots = headless_run_steps({"Esc", "Esc"}, run_view_record);
  file_io_reset();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].text_at(21, 31, 16), "Disk read error.");
  EXPECT_EQ(shown(shots[1], 0), padded("first block"));
  EXPECT_EQ(shown(shots[1], 1), std::string(74, 'f'));
  EXPECT_EQ(shown(shots[1], 2), padded(""));
}

}  // namespace
