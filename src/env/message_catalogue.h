// The numbered message catalogue: every text the program shows, in English
// (code page 437) and Chinese (Big5), chosen at each fetch by whether the
// resident Chinese system's Chinese mode is on.
#pragma once

#include <cstddef>

inline constexpr int message_count = 74;   // numbers 0 to 73; 73 is empty
inline constexpr int message_buffer_size = 100;

// Every message by number.
enum message_number : int {
  message_banner = 0,              // "        WB INFORMATION CORPORATION"
  message_title = 1,               // " QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10"
  message_separator = 2,           // separator line of the main window
  message_menu_open = 3,           // " Open MemoFile "
  message_menu_information = 4,    // " Display MemoFile Information "
  message_menu_condense = 5,       // " Condense MemoFile "
  message_menu_delete = 6,         // " Delete Memo Record "
  message_menu_export = 7,         // " Transfer MemoFile To DOS File "
  message_menu_export_batch = 8,   // " Transfer MemoFile To DOS File ( Batch ) "
  message_menu_import = 9,         // " Transfer DOS File To MemoFile "
  message_menu_import_batch = 10,  // " Transfer DOS File To MemoFile ( Batch ) "
  message_menu_print = 11,         // " Print Record's Name & Mark Contents "
  message_menu_exit = 12,          // " Exit"
  message_press_any_key = 13,      // "< Press any key to continue >"
  message_not_memo_file = 14,      // "This file is not QJ7 memo file !"
  message_open_new_file = 15,      // "Do you want to open this file ? (Y/N)"
  message_no_list_memory = 16,     // "Memory not enough or disk full !"
  message_run_short = 17,          // "Run short of memory"
  message_read_error = 18,         // "Disk read error."
  message_frame_top_left = 19,     // frame: top-left corner
  message_frame_top_right = 20,    // frame: top-right corner
  message_frame_bottom_left = 21,  // frame: bottom-left corner
  message_frame_bottom_right = 22, // frame: bottom-right corner
  message_frame_left_side = 23,    // frame: left side
  message_frame_right_side = 24,   // frame: right side
  message_frame_horizontal = 25,   // frame: horizontal line
  message_printer_not_ready = 26,  // "Printer not ready -- Continue ? (Y/N)"
  message_list_heading = 27,       // "Record  Name                      Remark"
  message_no_record = 28,          // "No Record"
  message_enter_button = 29,       // "<  Enter   >"
  message_cancel_button = 30,      // "<  Cancel  >"
  message_view_button = 31,        // "<   View   >"
  message_memo_not_open = 32,      // "QJ7 Memo file not open."
  message_cannot_open = 33,        // "File can not open."
  message_disk_error = 34,         // "Disk read error."
  message_working = 35,            // "Working !"
  message_memo_file_label = 36,    // "MemoFile:"
  message_record_label = 37,       // "Record  :"
  message_remark_label = 38,       // "Remark  :"
  message_file_name_label = 39,    // "FileName:"
  message_delete_remark = 40,      // "Delete Remark"
  message_preserve_remark = 41,    // "Preserve Remark"
  message_file_existing = 42,      // "File existing -- Recover save ? (Y/N)"
  message_picker_help = 43,        // " Up:Prev  Down:Next  Esc:Exit "
  message_file_not_found = 44,     // "File Not Found"
  message_batch_file_label = 45,   // "BatchFileName:"
  message_record_existing = 46,    // "Record existing -- Recover save ? (Y/N)"
  message_output_to = 47,          // "Set Output Data to:"
  message_disk = 48,               // "Disk"
  message_printer = 49,            // "Printer"
  message_sort_mode = 50,          // "Set Data Sort Mode:"
  message_ascending = 51,          // "Ascending"
  message_descending = 52,         // "Descending"
  message_viewer_help = 53,        // " Up/Down/Left/Right/PgUp/PgDn "
  message_info_file_name = 54,     // "MemoFile Name:"
  message_info_date = 55,          // "Building Date:"
  message_info_amount = 56,        // "Record Amount:"
  message_info_sort = 57,          // "Sort  Method :"
  message_info_disk_space = 58,    // "Use DiskSpace:"
  message_info_efficiency = 59,    // "Efficiency   :"
  message_info_path = 60,          // "Current Path :"
  message_info_free_space = 61,    // "FreeDiskSpace:"
  message_info_record_name = 62,   // "Record Name  :"
  message_info_remark = 63,        // "RemarkContent:"
  message_info_record_space = 64,  // "Use MemoSpace:"
  message_record_not_found = 65,   // "Record Not Found."
  message_output_title = 66,       // " Output Data "
  message_condense_progress = 67,  // "%3ld of %3ld .. Compress Record %s"
  message_set_param = 68,          // "SetParam:"
  message_parameter_error = 69,    // "Parameter Error !"
  message_f1_help = 70,            // " F1 List File & Path "
  message_file_type_error = 71,    // "File Type Error !"
  message_transfer_format = 72,    // "Transfer %s "
  message_empty = 73,              // empty; closes the tables
};

// A fetched text: the caller's own copy, NUL-terminated.
struct message_text {
  char text[message_buffer_size];
};

message_text fetch_message(int number);

// The raw tables (NUL-separated texts back to back) and their sizes.
extern const unsigned char message_table_english[];
extern const size_t message_table_english_size;
extern const unsigned char message_table_chinese[];
extern const size_t message_table_chinese_size;

// Copy text `number` of `table` (with its NUL) into `out` (100 bytes).
void message_catalogue_copy(const unsigned char* table, int number, char* out);
