/*
 * Gives each memo test a fresh scratch directory, list store, pinned clock and recorder of
 * reported messages, with helpers that build and read memo files. Results of memo calls pass
 * through memo_fixture_told, which sends them to the connected hook; in this fixture the hook
 * appends failures to one static list, which memo_fixture_take_reports empties. The building
 * helpers work on the one open memo file, so memo_fixture_open_new or memo_fixture_open has to
 * come before adding or deleting records. The checking helpers take a path and go through the
 * independent checker instead.
 */
#include "support/memo_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "platform/file_io.h"
#include "platform/platform_state.h"
#include "store/list_store.h"
#include "support/test_clock.h"
#include "support/test_dir.h"

void memo_fixture_clear_state() { memo_close(); }

// What the memo layer reported, in order, since the test began or the
// last take.
static std::vector<int> memo_fixture_reported;
static void memo_fixture_record(int message) { memo_fixture_reported.push_back(message); }

// The hook is connected last because memo_fixture_reset disconnects it. The clock is pinned before
// the test can create a file, so that header dates match memo_fixture_today.
void memo_fixture::SetUp() {
  dir_ = test_dir_enter();
  memo_fixture_reset();
  ASSERT_EQ(list_store_setup(list_store_page_size, list_store_buffer_count), 0);
  test_clock_pin();
  memo_fixture_reported.clear();
  memo_report_connect(memo_fixture_record);
}

// State is reset while the scratch directory is still the current one; leaving it comes last.
void memo_fixture::TearDown() {
  memo_fixture_reset();
  memo_fixture_reported.clear();
  test_dir_leave(&dir_);
}

void memo_fixture_reset() {
  // The last place is for the screen's reset, which this layer does not have; the operations'
  // fixture passes one there.
  platform_state_reset({memo_reset, list_store_reset, display_environment_reset, nullptr});
}

// Lists made before the restart do not carry over: a caller has to make again what it kept in the
// store.
void memo_fixture_restart_store(uint16_t page_size, int16_t buffers) {
  list_store_shutdown();
  ASSERT_EQ(list_store_setup(page_size, buffers), 0);
}

void memo_fixture_open(const std::string& path) {
  // The copy takes the terminating zero along. When the open fails, memo.path keeps its old value
  // and the failure is only reported, so callers that need the file open must check memo.fd.
  if (memo_report(memo_open(path.c_str()))) std::memcpy(memo.path, path.c_str(), path.size() + 1);
}

memo_result memo_fixture_told(const memo_result& result) {
  memo_report(result);
  return result;
}

int32_t memo_fixture_value(const memo_result& result) {
  memo_report(result);
  return memo_ok(result) ? result.value : -1;
}

std::vector<int> memo_fixture_take_reports() {
  std::vector<int> taken;
  taken.swap(memo_fixture_reported);
  return taken;
}

// Reports from before the operation are dropped first, so only its own count. The answers are not
// typed anywhere at this layer: only their number is compared with the number of reports.
std::vector<std::string> memo_fixture_run_boxes(const std::function<void()>& operation,
                                                const std::vector<std::string>& answers) {
  memo_fixture_reported.clear();
  operation();
  std::vector<std::string> texts;
  for (int message : memo_fixture_take_reports()) {
    const message_text text = fetch_message(message);
    std::string shown = text.text;
    const size_t b = shown.find_first_not_of(' ');
    const size_t e = shown.find_last_not_of(' ');
    // The length comes from both ends: "  ab " has b = 2 and e = 3, so 2 bytes are kept. A text of
    // blanks only becomes empty.
    texts.push_back(b == std::string::npos ? std::string() : shown.substr(b, e - b + 1));
  }
  EXPECT_EQ(texts.size(), answers.size()) << "one report for each answer expected";
  return texts;
}
void memo_fixture_open_new(const std::string& path) {
  // Its handle may be the open one: the file goes once it is closed.
  if (memo.fd != -1 && file_io_same_file(memo.fd, path.c_str())) memo_close();
  file_io.remove(path.c_str());
  const memo_result created = memo_fixture_told(memo_create(path.c_str()));
  ASSERT_TRUE(memo_ok(created));
  ASSERT_EQ(created.value, memo_create_made);
  memo_fixture_open(path);
  // memo_fixture_open returns nothing, so its success is read from the state it leaves.
  ASSERT_NE(memo.fd, -1);
  ASSERT_STREQ(memo.path, path.c_str());
}

// The caller owns the list and releases it. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value, so a failed insert does not stop the later lines.
int16_t memo_fixture_make_lines(const std::vector<std::string>& lines) {
  int16_t list = list_create();
  EXPECT_NE(list, -1);
  for (const std::string& line : lines) {
    // The stored size counts the zero: "ab" goes in as 3 bytes.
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
  const memo_result existing = memo_fixture_told(memo_find_record(name_bytes));
  EXPECT_TRUE(memo_ok(existing));
  if (!memo_ok(existing)) return -1;
  int16_t list = memo_fixture_make_lines(lines);
  const memo_result saved = memo_fixture_told(memo_save_record(name_bytes, remark_bytes, list, existing.value));
  // Released before the result is looked at, so that a failed save does not leave the list behind.
  list_release(list);
  EXPECT_TRUE(memo_ok(saved)) << name;
  if (!memo_ok(saved)) return -1;
  // Looked up again after the save, since the first block is read from the entry as it now stands
  // in the file.
  const memo_result found = memo_fixture_told(memo_find_record(name_bytes));
  EXPECT_GT(found.value, 0);
  memo_entry entry;
  if (found.value <= 0 || !memo_ok(memo_fixture_told(memo_read_entry(found.value, &entry)))) return -1;
  return entry.first_block;
}

void memo_fixture_delete(const std::string& name) {
  uint8_t padded_name[memo_name_size + 1];
  memo_pad_field(name.c_str(), padded_name, memo_name_size);
  const memo_result found = memo_fixture_told(memo_find_record(padded_name));
  ASSERT_GT(found.value, 0);
  memo_fixture_told(memo_delete_entry(found.value));
  memo_fixture_told(memo_load_directory());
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



std::string memo_fixture_le32(int32_t value) {
  // Shifting the unsigned form gives the two's complement bytes of negative values too: -1 becomes
  // FF FF FF FF, and 258 becomes 02 01 00 00.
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

// The layout is spelled out in literal numbers instead of the format's constants, so a changed
// constant shows up as a difference in the tests. Order matters: tag, three chain words, date, 8
// zero bytes, five 16-bit numbers, then 84 filler bytes.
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

// A problem fails the test but the records read so far are still returned. Of two records with the
// same name, the later one in the report stays.
std::map<std::string, memo_check_record> memo_fixture_records(const std::string& path, int mode) {
  memo_check_report report;
  const char* problem = memo_check_file(path.c_str(), mode, &report);
  EXPECT_EQ(problem == nullptr ? std::string() : std::string(problem), "") << path;
  std::map<std::string, memo_check_record> records;
  // The name is still whole when it serves as key: std::move is only a cast, and the record is
  // moved by the assignment after the lookup.
  for (memo_check_record& r : report.records) records[r.name] = std::move(r);
  return records;
}

static int32_t short_block = -1;

// Only the first 100 bytes of the block can be read: a read that reaches
// further stops there, and one from inside the rest gets nothing.
static long short_at_block(int fd, void* buffer, long count, int64_t offset) {
  const int64_t readable_end = int64_t{short_block} + 100;
  // With the block at 1000, bytes up to 1100 can be read: 500 bytes asked at 900 are cut to 200,
  // and a read at 1150 gives 0. Other descriptors, and reads starting past the block, go through
  // whole.
  if (fd == memo.fd && offset < int64_t{short_block} + memo_block_size && offset + count > readable_end) {
    if (offset >= readable_end) return 0;
    count = static_cast<long>(readable_end - offset);
  }
  // Calls the native function directly, because file_io.pread is this very function while the
  // fault is on.
  return file_io_native().pread(fd, buffer, count, offset);
}

void memo_fixture_short_reads_at(int32_t block) {
  short_block = block;
  file_io.pread = short_at_block;
}

void memo_fixture_build_with_free_space(const std::string& path) {
  memo_fixture_open_new(path);
  // Each line takes 1501 bytes with its zero, so the two exceed the 2044 bytes a block has for
  // lines and ONE needs a second block.
  memo_fixture_add("ONE", "first", {std::string(1500, 'a'), std::string(1500, 'b')});
  memo_fixture_add("GONE", "to go", {"x"});
  memo_fixture_add("TWO", "second", {"two"});
  memo_fixture_add("THREE", "third", {"three"});
  memo_fixture_delete("GONE");
}

std::map<std::string, std::pair<std::string, std::vector<std::string>>> memo_fixture_contents(const std::string& path,
                                                                                              int mode) {
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> out;
  // Goes through memo_fixture_records, so a file the checker objects to fails the test here as
  // well.
  for (const auto& [name, record] : memo_fixture_records(path, mode)) out[name] = {record.remark, record.lines};
  return out;
}
