// Order of the in-memory directory and the sorted insertion it rests on.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/memo_fixture.h"

namespace {

using memo_directory_test = memo_fixture;

// Add a record without the name check (so names equal after folding can
// stand side by side, as in files written elsewhere).
void add_unchecked(const std::string& name, const std::string& remark) {
  uint8_t n[17], r[45];
  memo_pad_field(name.c_str(), n, 16);
  memo_pad_field(remark.c_str(), r, 44);
  int16_t lines = memo_fixture_make_lines({});
  ASSERT_EQ(memo_fixture_value(memo_save_record(n, r, lines, 0)), 0);
  list_release(lines);
}

std::vector<std::string> directory_order() {
  std::vector<std::string> order;
  for (int32_t i = 0; i < memo_record_count(); ++i) {
    uint8_t image[66];
    EXPECT_EQ(memo_directory_image(i, image), 0);
    std::string name(reinterpret_cast<char*>(image) + 4, 16);
    std::string remark(reinterpret_cast<char*>(image) + 21, 44);
    order.push_back(name.substr(0, name.find_last_not_of(' ') + 1) + "/" +
                    remark.substr(0, remark.find_last_not_of(' ') + 1));
  }
  return order;
}

TEST_F(memo_directory_test, upper_case_first_equal_names_by_remark_and_descending_the_exact_reverse) {
  memo_fixture_open_new("o.mem");
  add_unchecked("abc", "x");
  add_unchecked("ABD", "second");
  add_unchecked("Abc", "x");
  add_unchecked("ABD", "first");
  add_unchecked("ABC", "x");
  add_unchecked("B", "x");
  const std::vector<std::string> ascending = {"ABC/x", "ABD/first", "ABD/second", "Abc/x", "B/x", "abc/x"};
  EXPECT_EQ(directory_order(), ascending);
  EXPECT_EQ(memo.directory_sort_order, 0);
  memo.sort_descending = 1;
  ASSERT_EQ(memo_fixture_value(memo_load_directory()), 0);
  EXPECT_EQ(memo.directory_sort_order, 1);
  EXPECT_EQ(directory_order(), std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

TEST_F(memo_directory_test, a_damaged_entry_with_a_zero_inside_its_name_is_listed_whole) {
  memo_fixture_open_new("z.mem");
  add_unchecked("AB", "r");
  memo_fixture_clear_state();
  std::string bytes = memo_fixture_file_bytes("z.mem");
  bytes[136 + 8 + 1] = '\0';          // "A\0" then spaces
  bytes[136 + 68 + 8] = '\0';         // the next entry: name starts with zero, rest not zero
  bytes.replace(136 + 68 + 9, 3, "XYZ");
  test_dir_write_file("z.mem", bytes);
  memo_fixture_open("z.mem");
  ASSERT_EQ(memo_record_count(), 1) << "an entry whose name starts with zero is skipped";
  uint16_t length = 0;
  ASSERT_NE(list_fetch(memo.directory_list, 0, &length), nullptr);
  EXPECT_EQ(length, 66);
}


// The swap file's descriptor, seen when the list store creates it; once
// `disk_full` is set, writes to it fail and no other swap file can be made.
int swap_fd = -1;
bool disk_full = false;
bool is_store_file(const std::string& name) {
  return name.size() > 4 && (name.substr(name.size() - 4) == ".WB$" || name.substr(name.size() - 4) == ".WB#");
}
int watching_open(const char* path, int mode) {
  if (disk_full && is_store_file(path)) return -1;
  int fd = file_io_native().open(path, mode);
  if (fd >= 0 && is_store_file(path)) swap_fd = fd;
  return fd;
}
long full_disk_write(int fd, const void* buffer, long count, int64_t offset) {
  if (disk_full && fd == swap_fd) return -1;
  return file_io_native().pwrite(fd, buffer, count, offset);
}

TEST_F(memo_directory_test, a_reload_that_finds_no_room_keeps_the_list_it_had) {
  swap_fd = -1;
  disk_full = false;
  std::optional<file_faults_scope> faults(std::in_place);
  file_io.open = watching_open;
  file_io.pwrite = full_disk_write;
  memo_fixture_restart_store(2048, 4);
  memo_fixture_open_new("full.mem");
  for (int i = 0; i < 31; ++i) add_unchecked("R" + std::to_string(100 + i), "");
  ASSERT_EQ(memo_record_count(), 31);
  const std::vector<std::string> before = directory_order();
  // Newer pages push the directory's pages out to the swap file; then the
  // disk is full.
  int16_t filler = list_create();
  const std::string entry(2000, 'f');
  for (int i = 0; i < 6; ++i) ASSERT_EQ(list_insert(filler, -1, entry.c_str(), 2000), 0);
  ASSERT_NE(swap_fd, -1);
  disk_full = true;
  int result = 0;
  auto boxes = memo_fixture_run_boxes([&] { result = memo_fixture_value(memo_load_directory()); }, {"Esc"});
  EXPECT_EQ(result, -1);
  EXPECT_EQ(boxes, std::vector<std::string>{"Memory not enough or disk full !"});
  EXPECT_TRUE(memo_directory_load_failed());
  EXPECT_EQ(memo_record_count(), 31) << "the old list, not an empty or partial one";
  list_release(filler);
  faults.reset();
  disk_full = false;
  ASSERT_EQ(memo_fixture_value(memo_load_directory()), 0);
  EXPECT_FALSE(memo_directory_load_failed());
  EXPECT_EQ(directory_order(), before);
}

}  // namespace
