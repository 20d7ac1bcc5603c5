#include "support/memo_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "memo/memo_file.h"
#include "ops/memo_open_flow.h"
#include "support/test_clock.h"
#include "memo/memo_record.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/window.h"

void memo_fixture_clear_state() { memo_close(); }

// The blank background every operation clears its screen with.
static void save_background() {
  clear_screen();
  paint_attributes(0, 0, 2000, static_cast<uint8_t>(screen.attr_screen));
  screen.main_screen_save = save_screen();
  ASSERT_NE(screen.main_screen_save, -1);
}

static void drop_background() {
  if (screen.main_screen_save != -1) restore_screen(screen.main_screen_save, 1);
  screen.main_screen_save = -1;
}

void memo_fixture::SetUp() {
  ui_fixture::SetUp();
  test_clock_pin();
  save_background();
}

void memo_fixture::TearDown() {
  file_io_reset();
  memo_fixture_clear_state();
  drop_background();
  ui_fixture::TearDown();
}

void memo_fixture_restart_store(uint16_t page_size, int16_t buffers) {
  drop_background();
  list_store_shutdown();
  ASSERT_EQ(list_store_setup(page_size, buffers), 0);
  save_background();
}

void memo_fixture_open_new(const std::string& path) {
  ASSERT_EQ(memo_create(path.c_str()), 0);
  memo_open_or_create(path.c_str());
  ASSERT_NE(memo.memo_fd, -1);
  ASSERT_STREQ(memo.memo_path, path.c_str());
}

int16_t memo_fixture_make_lines(const std::vector<std::string>& lines) {
  int16_t list = list_create();
  EXPECT_NE(list, -1);
  for (const std::string& line : lines) {
    std::string entry = line + '\0';
    EXPECT_EQ(list_insert(list, -1, entry.data(), static_cast<uint16_t>(entry.size())), 0) << "line of " << line.size();
  }
  return list;
}

int32_t memo_fixture_add(const std::string& name, const std::string& remark, const std::vector<std::string>& lines) {
  uint8_t name_bytes[memo_name_size + 1];
  uint8_t remark_bytes[memo_remark_size + 1];
  memo_pad_field(name.c_str(), name_bytes, memo_name_size);
  memo_pad_field(remark.c_str(), remark_bytes, memo_remark_size);
  int32_t existing = memo_find_record(name_bytes);
  EXPECT_GE(existing, 0);
  if (existing < 0) return -1;
  int16_t list = memo_fixture_make_lines(lines);
  int result = memo_save_record(name_bytes, remark_bytes, list, existing);
  list_release(list);
  EXPECT_EQ(result, 0) << name;
  if (result != 0) return -1;
  int32_t entry_position = memo_find_record(name_bytes);
  EXPECT_GT(entry_position, 0);
  memo_entry entry;
  if (entry_position <= 0 || memo_read_entry(entry_position, &entry) != 0) return -1;
  return entry.first_block;
}

void memo_fixture_delete(const std::string& name) {
  uint8_t padded_name[memo_name_size + 1];
  memo_pad_field(name.c_str(), padded_name, memo_name_size);
  int32_t entry_position = memo_find_record(padded_name);
  ASSERT_GT(entry_position, 0);
  memo_delete_entry(entry_position);
  memo_load_directory();
}

std::vector<std::string> memo_fixture_directory_names() {
  std::vector<std::string> names;
  int32_t n = memo_record_count();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      ADD_FAILURE() << "directory image " << i << " cannot be fetched";
      break;
    }
    names.push_back(
        memo_fixture_trim(std::string(reinterpret_cast<const char*>(image + memo_image_name), memo_name_size)));
  }
  return names;
}

static const std::function<void()>* pending_operation = nullptr;
static void run_pending_operation() { (*pending_operation)(); }

static std::string trimmed_both_ends(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::vector<std::string> memo_fixture_run_boxes(const std::function<void()>& operation,
                                                const std::vector<std::string>& answers) {
  pending_operation = &operation;
  std::vector<headless_snapshot> shots = headless_run_steps(answers, run_pending_operation);
  pending_operation = nullptr;
  std::vector<std::string> rows;
  // Frame bars of the box are not text: keep what lies between them.
  for (const headless_snapshot& s : shots) {
    std::string row = s.text_at(21, 0, 80);
    size_t left = row.find('\xB3');
    size_t right = row.rfind('\xB3');
    if (left != std::string::npos && right != left) row = row.substr(left + 1, right - left - 1);
    rows.push_back(trimmed_both_ends(row));
  }
  return rows;
}

static const std::vector<memo_fixture_step>* pending_steps = nullptr;
static size_t next_step = 0;
static std::vector<headless_snapshot>* step_snapshots = nullptr;

static void step_wait() {
  headless_snapshot shot;
  shot.cells = headless_screen();
  shot.beeps = headless_beeps();
  shot.cursor_row = headless_cursor_row();
  shot.cursor_column = headless_cursor_column();
  shot.cursor_hidden = headless_cursor_hidden();
  step_snapshots->push_back(shot);
  if (next_step >= pending_steps->size()) {
    // No step left: the operation asked for one key more than the test
    // expected; end it the way the headless console does.
    console.keys_exhausted();
  }
  const memo_fixture_step& step = (*pending_steps)[next_step++];
  if (step.action != nullptr) step.action();
  headless_keys(step.keys);
  if (console.key_count == 0) console.keys_exhausted();
}

static const console_driver step_driver = {step_wait, nullptr, nullptr};

std::vector<headless_snapshot> memo_fixture_run_steps(const std::vector<memo_fixture_step>& steps,
                                                      void (*operation)()) {
  std::vector<headless_snapshot> shots;
  pending_steps = &steps;
  next_step = 0;
  step_snapshots = &shots;
  const console_driver* previous = console.driver;
  console_device_attach(&step_driver);
  operation();
  console_device_attach(previous);
  pending_steps = nullptr;
  step_snapshots = nullptr;
  EXPECT_EQ(next_step, steps.size()) << "the operation ended before every step was used";
  EXPECT_EQ(console.key_count, 0) << "keys left over after the operation";
  return shots;
}

std::string memo_fixture_le32(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string memo_fixture_le16(int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

int32_t memo_fixture_get32(const std::string& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) {
    ADD_FAILURE() << "offset " << offset << " past " << bytes.size() << " bytes";
    return 0;
  }
  return memo_get_i32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

std::string memo_fixture_today() { return test_clock_date_text(); }

std::string memo_fixture_header(int32_t file_length, int32_t free_head, int32_t directory_head) {
  std::string h = "QJ7x" + memo_fixture_le32(file_length) + memo_fixture_le32(free_head) +
                  memo_fixture_le32(directory_head) + memo_fixture_today();
  h += std::string(8, '\0');
  h += memo_fixture_le16(4) + memo_fixture_le16(16) + memo_fixture_le16(44) + memo_fixture_le16(68) +
       memo_fixture_le16(30);
  h += std::string(84, '\x1A');
  return h;
}

std::string memo_fixture_padded(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string memo_fixture_trim(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string memo_fixture_file_bytes(const std::string& path) {
  bool exists = false;
  std::string bytes = test_dir_read_file(path, &exists);
  EXPECT_TRUE(exists) << path;
  return bytes;
}

std::string memo_fixture_check(const std::string& path, int mode) {
  const char* problem = memo_check_file(path.c_str(), mode, nullptr);
  return problem == nullptr ? std::string() : std::string(problem);
}

std::map<std::string, memo_check_record> memo_fixture_records(const std::string& path, int mode) {
  memo_check_report report;
  const char* problem = memo_check_file(path.c_str(), mode, &report);
  EXPECT_EQ(problem == nullptr ? std::string() : std::string(problem), "") << path;
  std::map<std::string, memo_check_record> records;
  for (memo_check_record& r : report.records) records[r.name] = std::move(r);
  return records;
}
