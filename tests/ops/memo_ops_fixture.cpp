/*
 * Prepares the console, clock and memo file that the operation tests need, and plays scripted keys
 * into an operation. A test creates a memo file, adds or deletes records through the memo
 * functions, then hands its steps to the runner. The runner attaches a console driver whose wait
 * callback takes a snapshot of the screen and queues the keys of the next step. Runner and
 * callback share three file-level variables, so one run must end before another begins. Adding,
 * deleting and listing records work on the memo file that is open at that moment.
 */
#include "ops/memo_ops_fixture.h"

#include <cstdlib>
#include <cstring>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "ops/memo_open_flow.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/test_clock.h"
#include "ui/console.h"
#include "ui/window.h"

void memo_ops_fixture::SetUp() {
  ui_fixture::SetUp();
  test_clock_pin();
  // The blank background every operation clears its screen with.
  clear_screen();
  // 2000 cells are the 25 rows of 80 columns. The painting must come before save_screen, since the
  // saved copy is what the operations and TearDown bring back.
  paint_attributes(0, 0, 2000, static_cast<uint8_t>(screen.attr_screen));
  screen.main_screen_save = save_screen();
  ASSERT_NE(screen.main_screen_save, -1);
}

void memo_ops_fixture::TearDown() {
  // The replaced file functions go first, so that memo_close works through the real ones even
  // after a test that made writes fail.
  file_io_reset();
  memo_close();
  // The handle is still -1 when saving failed in SetUp; there is then nothing to restore.
  if (screen.main_screen_save != -1) restore_screen(screen.main_screen_save, 1);
  screen.main_screen_save = -1;
  ui_fixture::TearDown();
}

void memo_ops_open_new(const std::string& path) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on unless it checks
  // for fatal failures itself.
  ASSERT_EQ(memo_create(path.c_str()), 0);
  memo_open_or_create(path.c_str());
  ASSERT_NE(memo.memo_fd, -1);
  ASSERT_STREQ(memo.memo_path, path.c_str());
}

int32_t memo_ops_add(const std::string& name, const std::string& remark, const std::vector<std::string>& lines) {
  int16_t list = list_create();
  EXPECT_EQ(list_status, list_ok);
  for (const std::string& line : lines) {
    // The length counts the terminating NUL, so an empty line is stored as one byte and not as
    // zero.
    EXPECT_EQ(list_insert(list, -1, line.c_str(), static_cast<uint16_t>(line.size() + 1)), 0);
  }
  uint8_t padded_name[memo_name_size + 1];
  uint8_t padded_remark[memo_remark_size + 1];
  memo_pad_field(name.c_str(), padded_name, memo_name_size);
  memo_pad_field(remark.c_str(), padded_remark, memo_remark_size);
  EXPECT_EQ(memo_save_record(padded_name, padded_remark, list, 0), 0);
  list_release(list);
  int32_t entry_position = memo_find_record(padded_name);
  EXPECT_GT(entry_position, 0);
  memo_entry entry;
  // The EXPECT above reports a missing record but does not stop, so the position is tested again
  // before it is used for reading.
  if (entry_position <= 0 || memo_read_entry(entry_position, &entry) != 0) return -1;
  return entry.first_block;
}

void memo_ops_delete(const std::string& name) {
  uint8_t padded_name[memo_name_size + 1];
  memo_pad_field(name.c_str(), padded_name, memo_name_size);
  int32_t entry_position = memo_find_record(padded_name);
  ASSERT_GT(entry_position, 0);
  memo_delete_entry(entry_position);
  memo_load_directory();
}

std::vector<std::string> memo_ops_directory_names() {
  std::vector<std::string> names;
  // A memo file that never held a record gives a count of -1; the loop then makes no pass and the
  // result is empty.
  int32_t n = memo_record_count();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      ADD_FAILURE() << "directory image " << i << " cannot be fetched";
      break;
    }
    names.push_back(memo_ops_trim(std::string(reinterpret_cast<const char*>(image + memo_image_name), memo_name_size)));
  }
  return names;
}

int32_t memo_ops_get32(const std::string& bytes, size_t offset) {
  // All four bytes must lie inside: with 128 bytes, offset 124 is the last one accepted.
  if (offset + 4 > bytes.size()) {
    ADD_FAILURE() << "offset " << offset << " past " << bytes.size() << " bytes";
    return 0;
  }
  return memo_get_i32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

std::string memo_ops_trim(const std::string& text) {
  // For "AB  " the last non-blank is at 1 and two bytes are kept; an all-blank text finds none and
  // gives an empty string.
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

static const std::vector<memo_ops_step>* memo_ops_steps = nullptr;
static size_t memo_ops_next_step = 0;
static std::vector<headless_snapshot>* memo_ops_snapshots = nullptr;

// Runs when the console wants a key and has none. The snapshot comes before the action and the
// keys, so snapshot i shows what the user would see before answering with step i.
static void memo_ops_step_wait() {
  headless_snapshot shot;
  shot.cells = headless_screen();
  shot.beeps = headless_beeps();
  shot.cursor_row = headless_cursor_row();
  shot.cursor_column = headless_cursor_column();
  shot.cursor_hidden = headless_cursor_hidden();
  memo_ops_snapshots->push_back(shot);
  if (memo_ops_next_step >= memo_ops_steps->size()) {
    // No step left: the operation asked for one key more than the test
    // expected; end it the way the headless console does.
    console.keys_exhausted();
  }
  const memo_ops_step& step = (*memo_ops_steps)[memo_ops_next_step++];
  if (step.action != nullptr) step.action();
  headless_keys(step.keys);
  // A step whose text queues no key would leave the operation waiting, so it ends as if the script
  // had run out.
  if (console.key_count == 0) console.keys_exhausted();
}

static const console_driver memo_ops_step_driver = {memo_ops_step_wait, nullptr, nullptr};

// The shared pointers refer to the caller's steps and to a local vector, so they are valid only
// while the operation runs and are cleared afterwards.
std::vector<headless_snapshot> memo_ops_run_steps(const std::vector<memo_ops_step>& steps, void (*operation)()) {
  std::vector<headless_snapshot> shots;
  memo_ops_steps = &steps;
  memo_ops_next_step = 0;
  memo_ops_snapshots = &shots;
  const console_driver* previous = console.driver;
  console_device_attach(&memo_ops_step_driver);
  operation();
  console_device_attach(previous);
  memo_ops_steps = nullptr;
  memo_ops_snapshots = nullptr;
  EXPECT_EQ(memo_ops_next_step, steps.size()) << "the operation ended before every step was used";
  EXPECT_EQ(console.key_count, 0) << "keys left over after the operation";
  return shots;
}
