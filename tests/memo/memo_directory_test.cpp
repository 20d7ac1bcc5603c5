// Order of the in-memory directory and the sorted insertion it rests on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "store/list_store.h"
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
  ASSERT_EQ(memo_save_record(n, r, lines, 0), 0);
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
  ASSERT_EQ(memo_load_directory(), 0);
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
  memo_open_or_create("z.mem");
  ASSERT_EQ(memo_record_count(), 1) << "an entry whose name starts with zero is skipped";
  uint16_t length = 0;
  ASSERT_NE(list_fetch(memo.memo_directory_list, 0, &length), nullptr);
  EXPECT_EQ(length, 66);
}

TEST(compare_key_bytes_test, compares_unsigned_bytes_through_zero_bytes) {
  const uint8_t a[] = {9, 'a', 0, 'b', 0x80};
  const uint8_t b[] = {1, 'a', 0, 'c', 0x7F};
  EXPECT_EQ(compare_key_bytes(a, b, 1, 2), 0);
  EXPECT_EQ(compare_key_bytes(a, b, 1, 3), -1) << "goes on past a zero byte";
  EXPECT_EQ(compare_key_bytes(b, a, 1, 3), 1);
  EXPECT_EQ(compare_key_bytes(a, b, 4, 1), 1) << "0x80 above 0x7F: unsigned";
  EXPECT_EQ(compare_key_bytes(a, b, 0, 0), 0);
}

// The insertion position against a sorted model: entries of 2 prefix bytes
// and a key of 3 bytes from a small alphabet, so that equal keys are common;
// some entries end before the key (they count as smallest).
TEST_F(memo_directory_test, insertion_keeps_the_list_sorted_and_lands_directly_after_an_equal_entry) {
  const int key_offset = 2;
  const int key_length = 3;
  const char alphabet[] = {'A', 'B', 'a', '\x90'};
  for (int descending = 0; descending < 2; ++descending) {
    memo.sort_descending = static_cast<int16_t>(descending);
    std::mt19937 random(1234 + descending);
    int16_t list = list_create();
    ASSERT_NE(list, -1);
    std::vector<std::string> model;
    // The key of a stored text; texts ending before the key sort lowest.
    auto key_of = [&](const std::string& text) {
      return text.size() <= static_cast<size_t>(key_offset) ? std::string() : "+" + text.substr(key_offset);
    };
    auto in_order = [&](const std::string& x, const std::string& y) {   // x may stand before y
      return descending == 0 ? key_of(x) <= key_of(y) : key_of(x) >= key_of(y);
    };
    for (int n = 0; n < 600; ++n) {
      std::string text = std::string(1, static_cast<char>('0' + n % 10)) + "#";
      if (random() % 13 != 0) {
        for (int k = 0; k < key_length; ++k) text += alphabet[random() % 4];
      }
      std::string entry = text + '\0';
      int32_t position = list_find_insert_position(list, reinterpret_cast<const uint8_t*>(entry.c_str()),
                                                   key_offset, key_length);
      size_t at = position == -1 ? model.size() : static_cast<size_t>(position);
      ASSERT_LE(at, model.size());
      if (at > 0) {
        ASSERT_TRUE(in_order(model[at - 1], text)) << n;
      }
      if (at < model.size()) {
        ASSERT_TRUE(in_order(text, model[at])) << n;
      }
      bool has_equal = false;
      for (const std::string& m : model) has_equal = has_equal || key_of(m) == key_of(text);
      if (has_equal && !key_of(text).empty()) {
        ASSERT_GT(at, 0u) << n;
        ASSERT_EQ(key_of(model[at - 1]), key_of(text)) << "directly after an equal entry, " << n;
      }
      model.insert(model.begin() + static_cast<long>(at), text);
      ASSERT_EQ(list_insert(list, position, entry.data(), static_cast<uint16_t>(entry.size())), 0);
    }
    ASSERT_EQ(list_count(list), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      uint16_t length = 0;
      const uint8_t* stored = list_fetch(list, static_cast<int32_t>(i), &length);
      ASSERT_NE(stored, nullptr);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(stored)), model[i]) << i;
    }
    list_release(list);
  }
  memo.sort_descending = 0;
}

TEST_F(memo_directory_test, an_entry_ending_before_the_key_goes_first_ascending_and_last_descending) {
  int16_t list = list_create();
  for (const char* text : {"xxB", "xxC"}) ASSERT_EQ(list_insert(list, -1, text, 4), 0);
  const uint8_t short_entry[] = {'x', 'x', 0, 0, 0};
  memo.sort_descending = 0;
  EXPECT_EQ(list_find_insert_position(list, short_entry, 2, 1), 0);
  memo.sort_descending = 1;
  EXPECT_EQ(list_find_insert_position(list, short_entry, 2, 1), -1);
  memo.sort_descending = 0;
  int16_t empty = list_create();
  const uint8_t entry[] = {'x', 'x', 'A', 0};
  EXPECT_EQ(list_find_insert_position(empty, entry, 2, 1), -1);
  list_release(empty);
  list_release(list);
}

}  // namespace
