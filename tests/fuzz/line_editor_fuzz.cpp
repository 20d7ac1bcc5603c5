// The line editor on key sequences, on the headless console.  The first
// bytes choose the window (column, width), the capacity, the flags, the
// Chinese mode and the starting text; the rest are keys, each byte one key
// from a table of the editor's keys and typed characters (bytes 0x80 and
// up typed as themselves, so double-byte characters occur).  When the keys
// run out the editor is given Esc, then Enter, a bounded number of times.
// Checked: the editor ends; the text it hands back is at most the capacity
// and ends with its zero inside the buffer; nothing after the buffer is
// written; rows other than the editor's are left as they were; with flag 2
// no trailing blank is handed back.
#include <cstdint>
#include <cstring>
#include <string>

#include "env/display_environment.h"
#include "fuzz_support.h"
#include "platform/ascii_keys.h"
#include "platform/console_device.h"
#include "platform/key_codes.h"
#include "support/headless.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr uint16_t editor_keys[] = {
    key_esc, key_enter, key_tab, key_shift_tab, key_backspace, key_up, key_down, key_left, key_right,
    key_home, key_end, key_pgup, key_pgdn, key_ins, key_del, key_f1, key_f2, key_keypad_enter,
    key_ctrl_s, key_ctrl_d, key_ctrl_g, key_ctrl_t, key_ctrl_v,
};
constexpr int editor_key_count = sizeof editor_keys / sizeof editor_keys[0];
constexpr int row = 7;
constexpr uint8_t guard = 0xA5;

uint16_t key_of(uint8_t b) {
  if (b < editor_key_count * 4) return editor_keys[b % editor_key_count];
  if (b < 0x80) return ascii_key_code(static_cast<uint8_t>(0x20 + (b - editor_key_count * 4) % 0x5F));
  return b;  // a byte of a double-byte character, or a code page 437 letter
}

void chinese(bool on) {
  display_env.system_kind = on ? dbcs_dos : no_system;
  display_env.code_type = 1;
  refresh_chinese_mode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int column = data[0] % console_columns;
  const int view_width = 1 + data[1] % (console_columns - column);
  const int max_length = 1 + data[2] % edit_line_max_length;
  const int flags = data[3] & 3;
  const bool chinese_mode = (data[3] & 4) != 0;
  const size_t initial_length = data[4] % (max_length + 1);
  size_t at = 5;

  fuzz_console_start(key_esc, 8);
  chinese(chinese_mode);
  uint8_t buffer[edit_line_max_length + 1 + 16];
  std::memset(buffer, guard, sizeof buffer);
  for (size_t i = 0; i < initial_length; ++i) {
    buffer[i] = at < size ? static_cast<uint8_t>(0x20 + data[at++] % 0x5F) : 'x';
  }
  buffer[initial_length] = 0;
  for (; at < size && console.key_count < console_key_queue_size; ++at) console_device_push_key(key_of(data[at]));
  const std::string before = headless_screen();

  const int result = edit_line(reinterpret_cast<char*>(buffer), row, column, view_width, max_length, flags);
  fuzz_require(result != -1, "a valid window refused");
  for (size_t i = static_cast<size_t>(max_length) + 1; i < sizeof buffer; ++i) {
    fuzz_require(buffer[i] == guard, "the editor wrote past the buffer");
  }
  const void* end = std::memchr(buffer, 0, static_cast<size_t>(max_length) + 1);
  fuzz_require(end != nullptr, "the text handed back has no zero inside the buffer");
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - buffer);
  if ((flags & edit_cut_trailing) != 0 && result != key_esc && length > 0) {
    fuzz_require(buffer[length - 1] != ' ', "a trailing blank handed back");
  }
  const std::string after = headless_screen();
  for (int r = 0; r < console_rows; ++r) {
    if (r == row) continue;
    fuzz_require(before.compare(static_cast<size_t>(r) * console_columns * 2, console_columns * 2, after,
                                static_cast<size_t>(r) * console_columns * 2, console_columns * 2) == 0,
                 "the editor drew outside its row");
  }
  chinese(false);
  return 0;
}
