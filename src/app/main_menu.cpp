#include "app/main_menu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "ops/file_listing.h"
#include "ops/memo_open_flow.h"
#include "ops/condense.h"
#include "ops/memo_information.h"
#include "ops/print_list.h"
#include "ops/record_delete.h"
#include "ops/record_export.h"
#include "ops/record_import.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/input_dialog.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

// Main window: 44 interior columns, 13 interior rows, centred.
static const int menu_width = 44;
static const int menu_height = 13;
static const int menu_first_entry_row = 9;
static const int menu_entry_count = 10;
static const int menu_exit_item = 9;

// The operation behind each working entry; entry 0 is the open flow itself,
// which every entry goes through when no memo file is open.
using menu_operation = void (*)();
static const menu_operation menu_operations[menu_entry_count] = {
    nullptr,  // " Open MemoFile "
    show_memo_information,
    condense_memo_file,
    delete_memo_records,
    transfer_records_to_files,
    transfer_records_to_files_batch,
    transfer_files_to_records,
    transfer_files_to_records_batch,
    print_names_and_remarks,
    nullptr,  // " Exit"
};

void choose_screen_attributes() {
  if (get_video_mode() == 3) {
    screen.screen_buffer = colour_text_buffer;
    screen.attr_screen = 0x1F;
    screen.attr_bar = 0x3E;
    screen.attr_dialog = 0x70;
    screen.attr_message = 0x4E;
  } else {
    screen.screen_buffer = mono_text_buffer;
    screen.attr_screen = 0x07;
    screen.attr_bar = 0x70;
    screen.attr_dialog = 0x07;
    screen.attr_message = 0x70;
  }
}

static void draw_menu_window();

void draw_main_screen() {
  clear_screen();
  hide_cursor();
  paint_attributes(0, 0, 2000, static_cast<uint8_t>(screen.attr_screen));
  screen.main_screen_save = save_screen();
  if (screen.main_screen_save == -1) {
    show_screen_failure();
    return;
  }
  draw_menu_window();
}

// The main window over the blank background.
static void draw_menu_window() {
  int top = (screen.screen_rows - menu_height) / 2;
  screen.menu_left = static_cast<int16_t>((screen.screen_columns - menu_width) / 2);
  draw_box(top, screen.menu_left, menu_width, menu_height, static_cast<uint8_t>(screen.attr_screen));
  put_message(6, 19, message_banner);
  put_message(7, 19, message_title);
  put_message(8, 17, message_separator);
  for (int k = 0; k < menu_entry_count; ++k) {
    put_message(menu_first_entry_row + k, 19, message_menu_open + k);
  }
}

// The window title names the open memo file, where the terminal has one.
static void main_menu_show_title() { console_device_set_title(memo.fd != -1 ? memo.path : nullptr); }

// Run menu entry `item` (0 to 8) between a saved and a restored screen.
// Returns false when the screen could not be saved and the menu must end.
static bool main_menu_run_entry(int item) {
  int16_t bar_row = screen.bar_row;
  int16_t bar_col = screen.bar_col;
  int16_t bar_width = screen.bar_width;
  screen.bar_row = 0;
  screen.bar_col = 0;
  screen.bar_width = 0;
  int16_t saved = save_screen();
  if (saved == -1) {
    show_screen_failure();
    return false;
  }
  hide_cursor();
  if (item == 0 || memo.fd == -1) {
    saved_screen_restore(screen.main_screen_save, 0);
    char name[memo_path_size];
    std::memset(name, 0, sizeof name);
    const file_picker_filter memo_files = file_listing_filter(file_listing_memo);
    if (input_dialog(name, message_memo_file_label, message_menu_open, &memo_files) == 0) memo_open_or_create(name);
    main_menu_show_title();
  }
  if (memo.fd != -1 && item >= 1 && item <= 8 && menu_operations[item] != nullptr) menu_operations[item]();
  if (saved_screen_restore(saved, 1) != screen_restored) {
    // The copy could not be read back: the menu is drawn anew, and the bar
    // with it (no bar stands to be taken back).
    clear_screen();
    paint_attributes(0, 0, 2000, static_cast<uint8_t>(screen.attr_screen));
    draw_menu_window();
    screen.bar_row = -1;
    screen.bar_col = -1;
    screen.bar_width = 0;
    return true;
  }
  screen.bar_row = bar_row;
  screen.bar_col = bar_col;
  screen.bar_width = bar_width;
  return true;
}

void run_main_menu() {
  int item = 0;
  for (;;) {
    // An entry may have opened, replaced or closed the memo file.
    main_menu_show_title();
    move_bar(menu_first_entry_row + item, screen.menu_left + 1, 42, static_cast<uint8_t>(screen.attr_screen));
    uint16_t key = read_key();
    switch (key) {
      case key_esc:
        saved_screen_restore(screen.main_screen_save, 1);
        screen.main_screen_save = -1;
        return;
      case key_enter:
        if (item == menu_exit_item) {
          saved_screen_restore(screen.main_screen_save, 1);
          screen.main_screen_save = -1;
          return;
        }
        if (!main_menu_run_entry(item)) return;
        break;
      case key_home: item = 0; break;
      case key_end: item = menu_exit_item; break;
      case key_up:
      case key_left: item = item == 0 ? menu_exit_item : item - 1; break;
      case key_down:
      case key_right: item = item == menu_exit_item ? 0 : item + 1; break;
      default: beep(); break;
    }
  }
}

void shut_down() {
  memo_close();
  list_store_shutdown();
  clear_screen();
}

// The memo file layer's failures are error boxes on this screen.
static void main_menu_report(int message) { show_error(message); }

// The memo file named when the program was started, opened as if typed
// into the " Open MemoFile " dialog: between a saved and a restored screen,
// over the blank background, through the same open flow (question message_open_new_file for a
// missing file, the error box for a refused one).
static void main_menu_open_at_start(const char* path) {
  saved_screen_guard saved(save_screen());
  if (saved.handle == -1) {
    show_screen_failure();
    return;
  }
  hide_cursor();
  saved_screen_restore(screen.main_screen_save, 0);
  memo_open_or_create(path);
}

int qj7_session() { return qj7_session_open(nullptr); }

int qj7_session_open(const char* path) {
  memo_report_connect(main_menu_report);
  screen.screen_columns = 80;
  screen.screen_rows = 25;
  memo.sort_descending = 0;
  screen.picker_sort_key = 17;
  uint16_t position = 0;
  uint16_t shape = 0;
  get_cursor(&position, &shape);
  detect_display_environment();
  choose_screen_attributes();
  draw_main_screen();
  // With no background saved there is no main window to run a menu in.
  if (screen.main_screen_save != -1) {
    if (path != nullptr) main_menu_open_at_start(path);
    run_main_menu();
  }
  restore_cursor(0, shape);
  shut_down();
  return 0;
}

int qj7_run() {
  if (list_store_setup(list_store_page_size, list_store_buffer_count) == -1) return 255;
  return qj7_session();
}
