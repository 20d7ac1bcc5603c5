// The main menu around entries that run an operation on an open memo file,
// " Open MemoFile " chosen again while a file is open, and a screen that
// cannot be saved when an entry is chosen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/program_state.h"
#include "memo/memo_file.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/headless.h"
#include "support/test_dir.h"
#include "ui/console.h"

namespace {

// The information window shows the disk's free space, which other programs
// change while the test runs: screens compared whole must not see it move.
int64_t fixed_free_space(const char*) { return 123456789; }

class main_menu_entry_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    program_state_reset();
    headless_reset();
    file_io.free_space = fixed_free_space;
  }
  void TearDown() override {
    program_state_reset();
    test_dir_leave(&dir_);
  }
  test_dir dir_;
};

int run_status = -1;
void run_program() { run_status = qj7_run(); }

// Creates "A.MEM" through the open dialog, then runs " Display MemoFile
// Information " (which, on a file without records, shows "No Record" over
// its window), then opens the dialog again and cancels it, then shows the
// information once more: the file stayed open.
TEST_F(main_menu_entry_test, entries_on_an_open_file_leave_the_menu_exactly_as_before) {
  const std::vector<std::string> steps = {
      "Enter",                    // 0: the menu, bar on " Open MemoFile "
      "\"A.MEM\" Enter Enter",    // 1: the open dialog
      "\"y\"",                    // 2: "Do you want to open this file ? (Y/N)"
      "Down",                     // 3: the menu again
      "Enter",                    // 4: the menu, bar on " Display MemoFile Information "
      "Esc",                      // 5: the information window with "No Record"
      "Up Enter",                 // 6: the menu again
      "Esc",                      // 7: the open dialog, cancelled
      "Down Enter",               // 8: the menu again
      "Esc",                      // 9: the information window: the file is still open
      "Esc",                      // 10: the menu; Esc ends the program
  };
  std::vector<headless_snapshot> shots = headless_run_steps(steps, run_program);
  ASSERT_EQ(shots.size(), steps.size());
  EXPECT_EQ(run_status, 0);

  EXPECT_EQ(shots[1].text_at(10, 20, 15), " Open MemoFile ");
  EXPECT_EQ(shots[2].text_at(21, 21, 37), "Do you want to open this file ? (Y/N)");
  EXPECT_EQ(shots[3].cells, shots[0].cells) << "after the open: all 4000 cells as before";

  EXPECT_EQ(shots[5].text_at(21, 35, 9), "No Record");
  EXPECT_EQ(shots[6].cells, shots[4].cells) << "after the operation: all 4000 cells as before";

  EXPECT_EQ(shots[7].text_at(10, 20, 15), " Open MemoFile ") << "asked again while a file is open";
  EXPECT_EQ(shots[8].cells, shots[3].cells) << "after the cancelled open";

  EXPECT_EQ(shots[9].text_at(21, 35, 9), "No Record") << "the open file was kept";
  EXPECT_EQ(shots[9].cells, shots[5].cells);
  EXPECT_EQ(shots[10].cells, shots[4].cells);
  EXPECT_NE(test_dir_listing(".").find("A.MEM"), std::string::npos);
  EXPECT_EQ(memo.fd, -1) << "closed at shutdown";
}

// Choosing an entry when its screen cannot be saved ends the menu after
// the error box was attempted once; the menu asks for no further key.
TEST_F(main_menu_entry_test, an_entry_whose_screen_cannot_be_saved_ends_the_menu) {
  // Four page buffers and no swap file: the background fills three pages,
  // so the entry's copy of the screen finds no room.
  ASSERT_EQ(list_store_setup(2048, 4), 0);
  file_io.open = [](const char*, int) { return -1; };
  choose_screen_attributes();
  draw_main_screen();
  ASSERT_NE(screen.main_screen_save, -1);
  std::vector<headless_snapshot> shots = headless_run_steps({"Down", "Enter"}, run_main_menu);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(headless_beeps(), 1);
  EXPECT_EQ(headless_screen(), shots[1].cells) << "nothing drawn over the menu";
  file_io_reset();
  list_store_shutdown();
}

// The swap file's descriptor, seen when the list store creates it, and
// reads from it failing while `swap_reads_fail` is set.
int swap_fd = -1;
bool swap_reads_fail = false;
int watching_open(const char* path, int mode) {
  int fd = file_io_native().open(path, mode);
  std::string name = path;
  if (fd >= 0 && name.size() > 4 && name.substr(name.size() - 4) == ".WB$") swap_fd = fd;
  return fd;
}
long swap_failing_read(int fd, void* buffer, long count, int64_t offset) {
  if (swap_reads_fail && fd == swap_fd) return -1;
  return file_io_native().pread(fd, buffer, count, offset);
}
void swap_reads_work_again() { swap_reads_fail = false; }

TEST_F(main_menu_entry_test, saved_screens_that_cannot_be_read_back_never_lose_the_menu) {
  // Four page buffers: the background and the entry's copy of the screen
  // take six pages, so the background goes to the swap file, which then
  // cannot be read.
  ASSERT_EQ(list_store_setup(2048, 4), 0);
  swap_fd = -1;
  swap_reads_fail = true;
  file_io.open = watching_open;
  file_io.pread = swap_failing_read;
  ASSERT_TRUE(memo_ok(memo_create("A.MEM")));
  ASSERT_TRUE(memo_ok(memo_open("A.MEM")));
  std::strcpy(memo.path, "A.MEM");
  choose_screen_attributes();
  draw_main_screen();
  ASSERT_NE(screen.main_screen_save, -1);
  const std::vector<headless_step> steps = {
      {nullptr, "Down"},                  // 0: the menu
      {nullptr, "Enter"},                 // 1: the bar on " Display MemoFile Information "
      {nullptr, "Esc"},                   // 2: the background could not be read back
      {nullptr, "Esc"},                   // 3: "No Record"
      {nullptr, "Esc"},                   // 4: the menu's own copy could not be read back
      {swap_reads_work_again, "Enter"},   // 5: the menu again, the bar where it was
      {nullptr, "Esc"},                   // 6: "No Record" on the blank background
      {nullptr, "Esc"},                   // 7: the menu; Esc ends it
  };
  std::vector<headless_snapshot> shots = headless_run_actions(steps, run_main_menu);
  file_io_reset();
  ASSERT_EQ(shots.size(), steps.size());
  EXPECT_EQ(shots[0].text_at(6, 19, 41), shots[1].text_at(6, 19, 41));
  EXPECT_EQ(shots[2].text_at(21, 24, 32), "Memory not enough or disk full !");
  EXPECT_EQ(shots[3].text_at(21, 35, 9), "No Record");
  EXPECT_EQ(shots[4].text_at(21, 24, 32), "Memory not enough or disk full !");
  EXPECT_EQ(screen.main_screen_save, -1) << "released, and not named any more";
  EXPECT_EQ(shots[5].cells, shots[1].cells) << "the menu came back whole, bar and all";
  EXPECT_EQ(shots[6].text_at(21, 35, 9), "No Record") << "no failed restore of a released screen";
  EXPECT_EQ(shots[6].text_at(19, 0, 80), std::string(80, ' ')) << "the blank background behind the window";
  EXPECT_EQ(shots[7].cells, shots[1].cells);
  memo_close();
  list_store_shutdown();
}

TEST_F(main_menu_entry_test, screen_attributes_follow_the_video_mode) {
  struct attribute_case {
    int mode;
    uint16_t buffer;
    uint16_t screen_attr, bar, dialog, message;
  };
  const attribute_case cases[] = {
      {3, colour_text_buffer, 0x1F, 0x3E, 0x70, 0x4E},
      {7, mono_text_buffer, 0x07, 0x70, 0x07, 0x70},
      {2, mono_text_buffer, 0x07, 0x70, 0x07, 0x70},  // any mode but 3
  };
  for (const attribute_case& c : cases) {
    headless_reset();
    console.video_mode = c.mode;
    choose_screen_attributes();
    EXPECT_EQ(screen.screen_buffer, c.buffer) << c.mode;
    EXPECT_EQ(screen.attr_screen, c.screen_attr) << c.mode;
    EXPECT_EQ(screen.attr_bar, c.bar) << c.mode;
    EXPECT_EQ(screen.attr_dialog, c.dialog) << c.mode;
    EXPECT_EQ(screen.attr_message, c.message) << c.mode;
  }
}

}  // namespace
