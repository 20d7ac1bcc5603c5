/*
 * Drives the message boxes on a headless 80-column console and checks the cells drawn, the beeps,
 * the result and the screen left behind. A test stores its arguments in the globals below, then
 * has a wrapper without parameters run the box while scripted keys are fed to it; the wrapper
 * leaves the result in last_result. Snapshots show the box while it waits for a key, and comparing
 * the screen before and after shows that it was put back. Notices wait for no key, so they are
 * called directly and read from the live screen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace {

using message_box_test = ui_fixture;

int last_result;
int box_message;
// Read and rewritten by show_name_box. Shortening can lengthen a name, since 51 bytes become 50
// plus "...", so the buffer needs room beyond the name put in.
char box_name[120];
// With 1 the box takes a yes/no answer; with 0 the tests close it with Enter.
int box_ask;

void run_show_error() { last_result = show_error(box_message); }
void run_ask_yes_no() { last_result = ask_yes_no(box_message); }
void run_name_box() { last_result = show_name_box(box_message, box_name, box_ask); }

TEST_F(message_box_test, error_16_is_two_centred_lines_and_any_key_restores_the_screen) {
  put_text(21, 0, std::string(80, 'x').c_str());
  set_cursor(3, 4);
  std::string before = headless_screen();
  box_message = 16;
  auto shots = headless_run_steps({"Esc"}, run_show_error);
  ASSERT_EQ(shots.size(), 1u);
  const headless_snapshot& box = shots[0];
  // Width 32 + 4 = 36 at column 22; frame on rows 20 and 23.
  EXPECT_EQ(box.text_at(20, 21, 2), "\xDA\xC4");
  EXPECT_EQ(box.text_at(23, 21, 2), "\xC0\xC4");
  EXPECT_EQ(box.text_at(23, 57, 2), "\xC4\xD9");
  EXPECT_EQ(box.text_at(21, 24, 32), "Memory not enough or disk full !");
  // The shorter second line is centred within the 32 columns of the first: (32 - 29) / 2 = 1, so
  // it starts at 25 instead of 24.
  EXPECT_EQ(box.text_at(22, 25, 29), "< Press any key to continue >");
  EXPECT_EQ(box.attr_at(21, 24), 0x4E);
  // The frame's corner is at column 21, so column 20 is the nearest cell that must keep its
  // background.
  EXPECT_EQ(box.text_at(21, 20, 1), "x") << "cells beside the box untouched";
  EXPECT_TRUE(box.cursor_hidden);
  EXPECT_EQ(box.beeps, 1);
  EXPECT_EQ(last_result, key_esc);
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(headless_cursor_row(), 3);
  EXPECT_FALSE(headless_cursor_hidden());
}

TEST_F(message_box_test, yes_no_ignores_esc_enter_function_keys_and_beeps_once_for_a_big5_character) {
  // Opening the box beeps once and each refused key adds one; the accepted key adds none. Esc,
  // Enter, F1 and F2 before "Y" therefore give 1 + 4 = 5.
  struct { const char* keys; int answer; long beeps; } cases[] = {
      {"\"y\"", 1, 1},
      {"\"N\"", 0, 1},
      {"Esc Enter F1 F2 \"Y\"", 1, 5},
      {"0x00A4 0x0040 \"n\"", 0, 2},  // one Big5 character: one beep, not two
      {"\"q\" Up \"n\"", 0, 3},
  };
  for (auto c : cases) {
    headless_reset();
    std::string before = headless_screen();
    box_message = 15;
    headless_run_steps({c.keys}, run_ask_yes_no);
    EXPECT_EQ(last_result, c.answer) << c.keys;
    EXPECT_EQ(headless_beeps(), c.beeps) << c.keys;
    EXPECT_EQ(headless_screen(), before) << c.keys;
  }
}

TEST_F(message_box_test, name_box_shortens_names_over_50_bytes_in_the_callers_buffer) {
  // In the third name byte 50 is the lead byte 0xA4. Cutting there would part it from its second
  // byte, so a space takes its place: 49 letters, a space, then the dots.
  struct { std::string name; std::string shown; } cases[] = {
      {std::string(50, 'a'), std::string(50, 'a')},
      {std::string(51, 'b'), std::string(50, 'b') + "..."},
      {std::string(49, 'c') + "\xA4\x40" + "dd", std::string(49, 'c') + " ..."},
  };
  for (auto& c : cases) {
    headless_reset();
    std::strcpy(box_name, c.name.c_str());
    box_message = 44;  // "File Not Found"
    box_ask = 0;
    auto shots = headless_run_steps({"Enter"}, run_name_box);
    EXPECT_EQ(std::string(box_name), c.shown);
    std::string line = c.shown + " File Not Found";
    int width = static_cast<int>(line.size()) + 4;
    // For the 50-byte name the line has 65 bytes, so width is 69, left is 11 / 2 = 5 and the text
    // starts at column 7.
    int left = (80 - width) / 2;
    EXPECT_EQ(shots[0].text_at(21, left + 2, static_cast<int>(line.size())), line);
  }
}

TEST_F(message_box_test, a_name_box_line_of_80_bytes_shows_its_first_72) {
  // 40 + 1 + 39 ("Record existing -- Recover save ? (Y/N)") = 80 bytes.
  std::strcpy(box_name, std::string(40, 'r').c_str());
  box_message = 46;
  box_ask = 1;
  auto shots = headless_run_steps({"\"y\""}, run_name_box);
  EXPECT_EQ(last_result, 1);
  std::string line = std::string(40, 'r') + " Record existing -- Recover save ? (Y/N)";
  // width 76, left 2: the text starts at column 4.
  EXPECT_EQ(shots[0].text_at(21, 4, 72), line.substr(0, 72));
  // The 72 bytes fill columns 4 to 75, so the next two cells must be padding and not the rest of
  // the question.
  EXPECT_EQ(shots[0].text_at(21, 76, 2), "  ");
  EXPECT_EQ(shots[0].text_at(20, 1, 2), "\xDA\xC4");
}

TEST_F(message_box_test, a_cut_that_ends_on_a_lead_byte_leaves_a_space) {
  // These settings make message 46 come back in Chinese, both in the box and in the fetch_message
  // call below.
  display_env.system_kind = dbcs_dos;
  display_env.code_type = 1;
  std::string name;
  for (int i = 0; i < 25; ++i) name += "\xA4\x40";  // 50 bytes of Big5
  std::strcpy(box_name, name.c_str());
  box_message = 46;
  box_ask = 0;
  auto shots = headless_run_steps({"Enter"}, run_name_box);
  // The Chinese question puts a lead byte at byte 71 of the 85-byte line.
  std::string line = name + " " + fetch_message(46).text;
  ASSERT_GT(line.size(), 72u);
  ASSERT_GE(static_cast<unsigned char>(line[71]), 0x80);
  ASSERT_EQ(line.size(), 85u);
  // Byte 71 is the last one that fits and its second byte would be cut off, so the box shows a
  // space there.
  EXPECT_EQ(shots[0].text_at(21, 4, 72), line.substr(0, 71) + " ");
}

TEST_F(message_box_test, notice_stays_until_the_caller_restores_it) {
  set_cursor(5, 6);
  std::string before = headless_screen();
  uint16_t position = 0;
  uint16_t shape = 0;
  // The caller takes over the saved screen and the cursor's position and shape, and has to put
  // both back.
  int16_t saved = show_notice(35, &position, &shape);
  ASSERT_NE(saved, -1);
  // "Working !" is 9 bytes: width 13 at column 33, text at 35.
  EXPECT_EQ(headless_text_at(21, 35, 9), "Working !");
  EXPECT_EQ(headless_text_at(20, 32, 2), "\xDA\xC4");
  EXPECT_EQ(headless_text_at(22, 46, 2), "\xC4\xD9");
  EXPECT_TRUE(headless_cursor_hidden());
  // The 1 also releases the saved screen. The cursor needs its own call afterwards.
  EXPECT_EQ(restore_screen(saved, 1), screen_restored);
  restore_cursor(position, shape);
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(headless_cursor_row(), 5);
  EXPECT_FALSE(headless_cursor_hidden());
}

TEST_F(message_box_test, transfer_line_is_exactly_46_bytes) {
  // "Transfer " takes 9 bytes and leaves 37 for the name. A.TXT is padded with 32 spaces, 60
  // letters are cut to 37, and 37 letters fit exactly.
  struct { std::string name; std::string text; } cases[] = {
      {"A.TXT", "Transfer A.TXT " + std::string(31, ' ')},
      {std::string(60, 'n'), "Transfer " + std::string(37, 'n')},
      {std::string(37, 'm'), "Transfer " + std::string(37, 'm')},
  };
  for (auto& c : cases) {
    headless_reset();
    show_transfer_notice(c.name.c_str());
    EXPECT_EQ(headless_text_at(17, 17, 46), c.text);
    EXPECT_EQ(headless_text_at(17, 63, 3), "  \xB3");
    EXPECT_EQ(headless_text_at(16, 14, 2), "\xDA\xC4");
    EXPECT_EQ(headless_text_at(18, 64, 2), "\xC4\xD9");
    EXPECT_EQ(headless_attr_at(17, 17), 0x4E);
  }
}

void run_show_screen_failure() { last_result = show_screen_failure(); }

TEST_F(message_box_test, the_failure_box_of_a_saved_screen_is_error_box_16) {
  put_text(21, 0, std::string(80, 'x').c_str());
  std::string before = headless_screen();
  box_message = 16;
  auto error_16 = headless_run_steps({"Esc"}, run_show_error);
  // Both boxes must open over the same background, or the cell comparison below would differ
  // outside the frame.
  ASSERT_EQ(headless_screen(), before);
  auto failure = headless_run_steps({"Esc"}, run_show_screen_failure);
  ASSERT_EQ(failure.size(), 1u);
  ASSERT_EQ(error_16.size(), 1u);
  EXPECT_EQ(failure[0].cells, error_16[0].cells);
  EXPECT_EQ(error_16[0].beeps, 1);
  // The beep count runs on from the first box, as nothing resets it in between.
  EXPECT_EQ(failure[0].beeps, 2) << "the same beep as error box 16's";
  EXPECT_EQ(last_result, key_esc);
  EXPECT_EQ(headless_screen(), before);
}

int16_t notice_handle;
void run_show_notice() {
  uint16_t position = 0;
  uint16_t shape = 0;
  // The handle is copied to last_result so that the table below can check for -1 as it does for
  // the other boxes.
  notice_handle = show_notice(35, &position, &shape);
  last_result = notice_handle;
}

// A list store that cannot hold a saved screen (two page buffers, no swap
// file): a box shows error box 16 instead, which cannot save the screen
// either and so shows nothing more.  Every box is attempted once; no key is
// read and nothing is left allocated.
TEST_F(message_box_test, a_box_whose_screen_cannot_be_saved_attempts_error_box_16_once) {
  struct failing_case {
    const char* name;
    void (*run)();
    long beeps;  // the box's own beep, if any, and error box 16's
  };
  // show_notice has no beep of its own and show_screen_failure is error box 16 itself, so these
  // two expect 1.
  const failing_case cases[] = {
      {"show_error", run_show_error, 2},
      {"ask_yes_no", run_ask_yes_no, 2},
      {"show_name_box", run_name_box, 2},
      {"show_notice", run_show_notice, 1},
      {"show_screen_failure", run_show_screen_failure, 1},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    list_store_shutdown();
    ASSERT_EQ(list_store_setup(2048, 2), 0);
    // Failing every open keeps the store from getting a swap file, which leaves it just the two
    // page buffers.
    file_io.open = [](const char*, int) { return -1; };
    headless_reset();
    put_text(21, 0, std::string(80, 'x').c_str());
    std::string before = headless_screen();
    box_message = 34;
    std::strcpy(box_name, "A.TXT");
    box_ask = 1;
    // Cleared so that a -1 from the previous case cannot pass for this one's.
    last_result = 0;
    // A key that ask_yes_no would accept is queued; if a box read it, the count of keys left would
    // drop to 0.
    headless_keys("\"Y\"");
    c.run();
    file_io_reset();
    EXPECT_EQ(last_result, -1);
    EXPECT_EQ(headless_beeps(), c.beeps);
    EXPECT_EQ(headless_screen(), before) << "nothing drawn";
    EXPECT_EQ(headless_keys_left(), 1) << "no key read";
    // A saved screen still allocated would hold handle 0, and the new list would get another
    // number.
    EXPECT_EQ(list_create(), 0) << "no saved screen left";
  }
}

}  // namespace
