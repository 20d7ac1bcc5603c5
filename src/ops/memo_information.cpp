#include "ops/memo_information.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/dos_directory.h"
#include "platform/file_io.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

// The window: 70 x 11 interior cells, centred.  Labels at column +2 (left
// half) and +42 (right half), values 14 columns further on.
static const int window_width = 70;
static const int window_height = 11;

// Field widths of the values.
static const int width_name = 26;
static const int width_date = 12;
static const int width_amount = 26;
static const int width_sort = 12;
static const int width_size = 26;
static const int width_efficiency = 12;
static const int width_path = 50;
static const int width_free = 30;
static const int width_record_name = 26;
static const int width_remark = 46;
static const int width_share = 12;

// part x 100 / whole printed as "%6.2lf %"; a whole of 0 or less (a damaged
// header) gives 0.00 rather than a division by zero.
static void format_percent(int64_t part, int64_t whole, char* out, size_t size) {
  double share = whole > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
  std::snprintf(out, size, "%6.2lf %%", share);
}

void memo_information_gather(memo_information_facts* facts) {
  assert(facts != nullptr && memo.fd != -1);
  const uint8_t* header = memo.header;
  const int32_t file_length = memo_get_i32(header + memo_header_file_length);

  std::snprintf(facts->path, sizeof facts->path, "%s", memo.path != nullptr ? memo.path : "");
  // The creation date is read as text up to the zero byte after it; the
  // field shows at most width_date bytes of it.
  const size_t date_length = strnlen(reinterpret_cast<const char*>(header + memo_header_created), width_date);
  std::memcpy(facts->date, header + memo_header_created, date_length);
  facts->date[date_length] = '\0';
  int32_t records = memo_record_count();
  facts->records = records < 0 ? 0 : records;
  facts->sort_descending = memo.sort_descending;
  facts->file_length = file_length;
  format_percent(static_cast<int64_t>(memo_space_in_use()) + memo_header_size, file_length, facts->efficiency,
                 sizeof facts->efficiency);
  // The native absolute path of the current directory.
  if (dos_directory_current(facts->current_path, sizeof facts->current_path) < 0) facts->current_path[0] = '\0';
  // Free space as the file system reports it to this user, in full (64
  // bits); 0 when it cannot be had.
  facts->free_bytes = file_io.free_space(".");
  if (facts->free_bytes < 0) facts->free_bytes = 0;
}

void memo_information_share(const uint8_t* image, char* out, size_t size) {
  assert(image != nullptr && out != nullptr);
  int32_t first_block = memo_get_i32(image + memo_image_first_block);
  int64_t part = static_cast<int64_t>(memo_chain_bytes(first_block)) + memo_entry_size;
  format_percent(part, memo_get_i32(memo.header + memo_header_file_length), out, size);
}

// The facts of the file, the directory and the drive (they do not change
// while the window stands).
static void put_file_values(int top, int left) {
  memo_information_facts facts;
  memo_information_gather(&facts);
  char text[128];
  put_padded(facts.path, top + 1, left + 16, width_name);
  put_padded(facts.date, top + 1, left + 56, width_date);
  std::snprintf(text, sizeof text, "%" PRId32, facts.records);
  put_padded(text, top + 2, left + 16, width_amount);
  put_padded(fetch_message(facts.sort_descending == 0 ? message_ascending : message_descending).text, top + 2,
             left + 56, width_sort);
  std::snprintf(text, sizeof text, "%" PRId32 " Bytes", facts.file_length);
  put_padded(text, top + 3, left + 16, width_size);
  put_padded(facts.efficiency, top + 3, left + 56, width_efficiency);
  put_padded(facts.current_path, top + 4, left + 16, width_path);
  std::snprintf(text, sizeof text, "%" PRId64 " Bytes", facts.free_bytes);
  put_padded(text, top + 5, left + 16, width_free);
}

// One record's name, remark and share (content blocks and its 68-byte
// entry over the file's length).
static void put_record_values(int top, int left, const uint8_t* image) {
  char name[memo_name_size + 1];
  char remark[memo_remark_size + 1];
  memo_image_texts(image, name, remark);
  put_padded(name, top + 7, left + 16, width_record_name);
  put_padded(remark, top + 8, left + 16, width_remark);
  char share[32];
  memo_information_share(image, share, sizeof share);
  put_padded(share, top + 9, left + 16, width_share);
}

void show_memo_information() {
  assert(memo.fd != -1);
  int top = (screen.screen_rows - window_height) / 2;
  int left = (screen.screen_columns - window_width) / 2;

  saved_screen_restore(screen.main_screen_save, 0);
  int32_t n = memo_record_count();
  if (n < 0) n = 0;

  draw_box(top, left, window_width, window_height, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, message_menu_information);
  put_message(top + 1, left + 2, message_info_file_name);
  put_message(top + 1, left + 42, message_info_date);
  put_message(top + 2, left + 2, message_info_amount);
  put_message(top + 2, left + 42, message_info_sort);
  put_message(top + 3, left + 2, message_info_disk_space);
  put_message(top + 3, left + 42, message_info_efficiency);
  put_message(top + 4, left + 2, message_info_path);
  put_message(top + 5, left + 2, message_info_free_space);
  put_message(top + 7, left + 2, message_info_record_name);
  put_message(top + 8, left + 2, message_info_remark);
  put_message(top + 9, left + 2, message_info_record_space);
  put_message(top + window_height, left + 39, message_picker_help);
  put_file_values(top, left);

  if (n == 0) {
    // A directory that could not be loaded is not an empty file.
    show_error(memo_directory_load_failed() ? message_no_list_memory : message_no_record);
    return;
  }

  int32_t i = 0;
  for (;;) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      // The list store cannot give the record back: end here rather than
      // show another record's values or ask again without end.
      show_error(message_no_list_memory);
      return;
    }
    put_record_values(top, left, image);
    uint16_t key = read_key();
    if (key == key_esc) return;
    if (key == key_up) {
      if (i > 0) {
        --i;
      } else {
        beep();
      }
    } else if (key == key_down) {
      if (i < n - 1) {
        ++i;
      } else {
        beep();
      }
    } else {
      beep();
    }
  }
}
