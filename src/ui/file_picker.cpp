#include "ui/file_picker.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/dos_directory.h"
#include "store/list_search.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/list_browser.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/text_line.h"
#include "ui/window.h"

// Shown text of the entries (bytes of the 43-character text):
//   0-1    spaces
//   2-9    base name, space-padded          (while collecting: 2-4 extension,
//   10     space                             5-12 base name, so that the key
//   11-13  extension, space-padded           2-13 orders by extension first)
//   14-22  size, "%9ld"
//   23-24  spaces
//   25-40  date and time (16, or 8 and spaces)
//   41-42  spaces
// Parent: ".." at 2; directory: its name from 2 (12 columns); both
// "<DIR>" at 17-21, a directory's date and time at 25.  Drive: "--[X]--"
// at 2.
static constexpr int column_collect_extension = 2;
static constexpr int column_collect_base = 5;
static constexpr int column_base = 2;
static constexpr int column_extension = 11;
static constexpr int column_size = 14;
static constexpr int column_dir_mark = 17;
static constexpr int column_date = 25;
static constexpr int base_columns = 8;
static constexpr int extension_columns = 3;
static constexpr int size_columns = 9;
static constexpr int directory_name_columns = 12;
static constexpr char cut_mark = '~';
static constexpr char path_cut_mark = '<';

// Window: interior rows 5-19 (15 rows), columns 18-61 (44 wide); the list
// in rows 5-19 from column 19, 42 cells; the current directory on the top
// frame line from column 20, the help on the bottom frame line from 29.
static constexpr int window_width = 44;
static constexpr int list_width = 42;
static constexpr int path_columns = 42;

file_date_text format_file_date(uint16_t date, uint16_t time) {
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  const int year = (1980 + (date >> 9)) % 100;
  const int hours = (time >> 11) & 0x1F;
  const int minutes = (time >> 5) & 0x3F;
  file_date_text out;
  if (hours == 0 && minutes == 0) {
    std::snprintf(out.text, sizeof out.text, "%02d-%02d-%02d", month, day, year);
  } else {
    const int dial = hours > 12 ? hours - 12 : hours;
    std::snprintf(out.text, sizeof out.text, "%02d-%02d-%02d  %02d:%02d%c", month, day, year, dial, minutes,
                  hours < 12 ? 'a' : 'p');
  }
  return out;
}

// A byte that would not show as itself in a column: blanks and controls.
static bool file_picker_unshowable(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// `part` shown in `columns` cells: whole when it fits and shows as itself;
// otherwise its first bytes and the cut mark in the last cell used (a
// double-byte character is not split while the Chinese mode is on).
// Control bytes show as '?'.
static std::string file_picker_fit(const std::string& part, size_t columns, bool force_mark) {
  bool exact = !force_mark && part.size() <= columns;
  for (unsigned char c : part) {
    if (file_picker_unshowable(c)) exact = false;
  }
  std::string shown = exact ? part : part.substr(0, std::min(part.size(), columns - 1));
  if (!exact && display_env.chinese_active == 1 && !shown.empty()) {
    std::vector<char> kinds(shown.size() + 1);
    char_kind_map(shown.c_str(), kinds.data());
    if (kinds[shown.size() - 1] == kind_first) shown.pop_back();
  }
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (!exact) shown += cut_mark;
  return shown;
}

// The base name and extension columns of a file name: the extension is
// what follows the last dot.  A name that is not a plain eight-and-three
// name (one of the parts too long, another dot in the base, a trailing
// dot, a blank or a control byte) gets a cut mark in the part at fault.
static void file_picker_name_columns(const std::string& name, std::string* base, std::string* extension) {
  const size_t dot = name.rfind('.');
  std::string base_part = name;
  std::string extension_part;
  bool trailing_dot = false;
  if (dot != std::string::npos && dot > 0) {
    base_part = name.substr(0, dot);
    extension_part = name.substr(dot + 1);
    trailing_dot = extension_part.empty();
  }
  const bool base_has_dot = base_part.find('.') != std::string::npos;
  *base = file_picker_fit(base_part, base_columns, base_has_dot);
  *extension = file_picker_fit(extension_part, extension_columns, trailing_dot);
}

// The size in nine columns: bytes as "%9ld" while they fit, else kilobytes
// or megabytes with a K or M after them.
static std::string file_picker_size_text(int64_t size) {
  char text[32];
  if (size <= 999999999) {
    std::snprintf(text, sizeof text, "%9" PRId64, size);
  } else if (size / 1024 <= 99999999) {
    std::snprintf(text, sizeof text, "%8" PRId64 "K", size / 1024);
  } else {
    std::snprintf(text, sizeof text, "%8" PRId64 "M", std::min<int64_t>(size / (1024 * 1024), 99999999));
  }
  return text;
}

static void file_picker_put(std::vector<uint8_t>& entry, int column, const std::string& text) {
  assert(column + text.size() <= static_cast<size_t>(picker_text_length));
  std::memcpy(entry.data() + column, text.data(), text.size());
}

// An entry of 43 spaces, its zero byte, the kind and the full name.
static std::vector<uint8_t> file_picker_blank_entry(char kind, const std::string& name) {
  std::vector<uint8_t> entry(picker_name_offset + name.size() + 1, 0);
  std::memset(entry.data(), ' ', picker_text_length);
  entry[picker_text_length] = 0;
  entry[picker_kind_offset] = static_cast<uint8_t>(kind);
  std::memcpy(entry.data() + picker_name_offset, name.c_str(), name.size() + 1);
  return entry;
}

static bool file_picker_append(int16_t list, const std::vector<uint8_t>& entry) {
  list_insert(list, -1, entry.data(), static_cast<uint16_t>(entry.size()));
  return list_status == list_ok;
}

// Key bytes of the file entries as picker_sort_key selects them.
static void file_picker_sort_key(int* offset, int* length) {
  switch (screen.picker_sort_key) {
    case 18:  // size text
      *offset = column_size;
      *length = size_columns;
      break;
    case 19:  // date and time text
      *offset = column_date;
      *length = 16;
      break;
    default:  // 17: extension, then base name
      *offset = column_collect_extension;
      *length = 12;
      break;
  }
}

// Collect the listable files of the current directory in key order, then
// rewrite each into the shown layout.  False when the list store failed.
static bool file_picker_collect_files(int16_t list, const file_picker_filter& filter) {
  std::vector<dos_directory_entry> files;
  if (dos_directory_search(dos_search_files, files) != 0) return true;  // nothing readable: no files
  int key_offset = 0;
  int key_length = 0;
  file_picker_sort_key(&key_offset, &key_length);
  for (const dos_directory_entry& file : files) {
    if (filter.listable(file.name.c_str(), filter.mode) != 0) continue;
    // A name the field cannot hold could only be handed back cut, naming
    // no file or another one: it is not offered.
    if (file.name.size() > static_cast<size_t>(field_max_length)) continue;
    std::vector<uint8_t> entry = file_picker_blank_entry(picker_kind_file, file.name);
    std::string base;
    std::string extension;
    file_picker_name_columns(file.name, &base, &extension);
    file_picker_put(entry, column_collect_extension, extension);
    file_picker_put(entry, column_collect_base, base);
    file_picker_put(entry, column_size, file_picker_size_text(file.size));
    file_picker_put(entry, column_date, format_file_date(file.date, file.time).text);
    const int32_t position = list_find_insert_position(list, entry.data(), key_offset, key_length, filter.descending);
    list_insert(list, position, entry.data(), static_cast<uint16_t>(entry.size()));
    if (list_status != list_ok) return false;
  }
  // Extension first for the sort; base name first for the eye.
  const int32_t count = list_count(list);
  for (int32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(list, i, &length);
    if (stored == nullptr || list_status != list_ok) return false;
    std::vector<uint8_t> entry(stored, stored + length);
    uint8_t extension[extension_columns];
    uint8_t base[base_columns];
    std::memcpy(extension, entry.data() + column_collect_extension, extension_columns);
    std::memcpy(base, entry.data() + column_collect_base, base_columns);
    std::memcpy(entry.data() + column_base, base, base_columns);
    entry[column_base + base_columns] = ' ';
    std::memcpy(entry.data() + column_extension, extension, extension_columns);
    list_replace(list, i, entry.data(), length);
    if (list_status != list_ok) return false;
  }
  return true;
}

// The current directory on the top frame line: blanks under it (an even
// number of cells, so that the frame pieces either side stay whole), then
// the path from column 20; a path longer than 42 shows its last 41 bytes
// after a mark.
static void file_picker_show_path(int frame_row, int column) {
  std::vector<char> buffer(PATH_MAX + 1);
  std::string path;
  if (dos_directory_current(buffer.data(), buffer.size()) >= 0) path = buffer.data();
  if (path.size() > static_cast<size_t>(path_columns)) {
    path = path_cut_mark + path.substr(path.size() - (path_columns - 1));
  }
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  const size_t length = path.size();
  const std::string blanks(length % 2 == 0 ? length + 2 : length + 1, ' ');
  put_text(frame_row, column - 1, blanks.c_str());
  put_text(frame_row, column, path.c_str());
}

static bool file_picker_add_directories(int16_t list) {
  std::vector<dos_directory_entry> directories;
  if (dos_directory_search(dos_search_directories, directories) != 0) return true;
  for (const dos_directory_entry& directory : directories) {
    if (directory.attribute != dos_attribute_directory || directory.name[0] == '.') continue;
    if (picker_name_offset + directory.name.size() + 1 > list_entry_limit) continue;
    std::vector<uint8_t> entry = file_picker_blank_entry(picker_kind_directory, directory.name);
    file_picker_put(entry, column_base, file_picker_fit(directory.name, directory_name_columns, false));
    file_picker_put(entry, column_dir_mark, "<DIR>");
    file_picker_put(entry, column_date, format_file_date(directory.date, directory.time).text);
    if (!file_picker_append(list, entry)) return false;
  }
  return true;
}

// Every drive letter other than the current one that can be selected.
static bool file_picker_add_drives(int16_t list) {
  const char current = dos_directory_current_drive();
  bool ok = true;
  for (char letter = 'A'; letter <= 'Z' && ok; ++letter) {
    if (letter == current) continue;
    if (dos_directory_select_drive(letter) != 0 || dos_directory_current_drive() != letter) continue;
    std::vector<uint8_t> entry = file_picker_blank_entry(picker_kind_drive, std::string(1, letter));
    file_picker_put(entry, column_base, std::string("--[") + letter + "]--");
    ok = file_picker_append(list, entry);
    dos_directory_select_drive(current);
  }
  dos_directory_select_drive(current);
  return ok;
}

enum listing_result { listing_done, listing_again };

// One listing of the current directory in `list`; a file chosen goes into
// buffer.
static listing_result file_picker_listing(int16_t list, char* buffer, const file_picker_filter& filter) {
  const int top = (screen.screen_rows - 15) / 2;  // 5
  const int rows = screen.screen_rows - 10;       // 15
  const int left = (screen.screen_columns - window_width) / 2;  // 18
  const uint8_t dialog = static_cast<uint8_t>(screen.attr_dialog);

  draw_box(top, left, window_width, rows, dialog);
  put_message(top + rows, left + 11, message_picker_help);

  if (!file_picker_collect_files(list, filter)) return listing_done;
  file_picker_show_path(top - 1, left + 2);
  if (dos_directory_at_root() == 0) {
    std::vector<uint8_t> parent = file_picker_blank_entry(picker_kind_parent, "..");
    file_picker_put(parent, column_base, "..");
    file_picker_put(parent, column_dir_mark, "<DIR>");
    if (!file_picker_append(list, parent)) return listing_done;
  }
  if (!file_picker_add_directories(list)) return listing_done;
  if (!file_picker_add_drives(list)) return listing_done;

  static const uint16_t exit_keys[] = {key_esc, key_enter};
  int exit_index = 0;
  const int32_t chosen = browse_list(list, 0, 0, 0, top, left + 1, list_width, rows, exit_keys, 2, &exit_index);
  if (exit_index == 0 || chosen < 0) return listing_done;
  uint16_t length = 0;
  const uint8_t* fetched = list_fetch(list, chosen, &length);
  if (fetched == nullptr || list_status != list_ok || length <= picker_name_offset) return listing_done;
  const std::vector<uint8_t> entry(fetched, fetched + length);
  const char* name = reinterpret_cast<const char*>(entry.data() + picker_name_offset);

  switch (entry[picker_kind_offset]) {
    case picker_kind_drive:
      dos_directory_select_drive(name[0]);
      return listing_again;
    case picker_kind_directory:
    case picker_kind_parent:
      // A directory that cannot be entered is listed again as it is.
      dos_directory_change(name);
      return listing_again;
    default: {
      const size_t keep = std::min(std::strlen(name), static_cast<size_t>(field_max_length));
      std::memcpy(buffer, name, keep);
      buffer[keep] = '\0';
      return listing_done;
    }
  }
}

void pick_file(char* buffer, const file_picker_filter& filter) {
  assert(buffer != nullptr);
  saved_screen_guard saved(save_screen());
  if (saved.handle == -1) {
    show_screen_failure();  // nothing is picked
    return;
  }
  if (screen.main_screen_save != -1) saved_screen_restore(screen.main_screen_save, 0);
  for (;;) {
    const int16_t list = list_create();
    if (list_status != list_ok) break;
    const listing_result result = file_picker_listing(list, buffer, filter);
    list_release(list);
    if (result == listing_done) break;
  }
  // The caller's screen comes back as the guard goes.
}
