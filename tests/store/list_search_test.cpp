// Where a new entry goes in a list kept sorted by a key of its bytes.
#include "store/list_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/list_store.h"
#include "store_sandbox.h"

namespace {

// Checks the key comparison first on raw byte arrays, then the position search on lists in a
// running store. The search tests follow the caller's own path: ask for a position, hand that same
// position to the insert, and read the list back. A position of -1 means the end of the list, both
// in the search's answer and in the insert's argument. The large test mirrors each insertion in a
// plain vector and compares the two at the end.
TEST(list_search_test, compares_unsigned_bytes_through_zero_bytes) {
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
TEST(list_search_test, insertion_keeps_the_list_sorted_and_lands_directly_after_an_equal_entry) {
  const int key_offset = 2;
  const int key_length = 3;
  const char alphabet[] = {'A', 'B', 'a', '\x90'};
  store_sandbox sandbox;
  ASSERT_EQ(list_store_setup(2048, 20), 0);
  for (int descending = 0; descending < 2; ++descending) {
    std::mt19937 random(1234 + descending);
    int16_t list = list_create();
    ASSERT_NE(list, -1);
    std::vector<std::string> model;
    // The key of a stored text; texts ending before the key sort lowest.
    auto key_of = [&](const std::string& text) {
      // The plus sign stands before every key that exists, so any such key compares above the
      // empty one. Comparison in std::string takes chars as unsigned, so '\x90' sorts above 'a'
      // here as well.
      return text.size() <= static_cast<size_t>(key_offset) ? std::string() : "+" + text.substr(key_offset);
    };
    auto in_order = [&](const std::string& x, const std::string& y) {   // x may stand before y
      return descending == 0 ? key_of(x) <= key_of(y) : key_of(x) >= key_of(y);
    };
    for (int n = 0; n < 600; ++n) {
      // The leading digit lies before the key, so entries with equal keys still differ as texts
      // and the final comparison sees their order too.
      std::string text = std::string(1, static_cast<char>('0' + n % 10)) + "#";
      if (random() % 13 != 0) {
        for (int k = 0; k < key_length; ++k) text += alphabet[random() % 4];
      }
      std::string entry = text + '\0';
      int32_t position = list_find_insert_position(list, reinterpret_cast<const uint8_t*>(entry.c_str()),
                                                   key_offset, key_length, descending != 0);
      size_t at = position == -1 ? model.size() : static_cast<size_t>(position);
      ASSERT_LE(at, model.size());
      // The model was in order before this step, so checking the two neighbours of the new place
      // is enough to keep it in order.
      if (at > 0) {
        ASSERT_TRUE(in_order(model[at - 1], text)) << n;
      }
      if (at < model.size()) {
        ASSERT_TRUE(in_order(text, model[at])) << n;
      }
      bool has_equal = false;
      for (const std::string& m : model) has_equal = has_equal || key_of(m) == key_of(text);
      // Entries without a key are left out: for them only the sorted order is required, not a
      // place after an equal one.
      if (has_equal && !key_of(text).empty()) {
        ASSERT_GT(at, 0u) << n;
        ASSERT_EQ(key_of(model[at - 1]), key_of(text)) << "directly after an equal entry, " << n;
      }
      model.insert(model.begin() + static_cast<long>(at), text);
      // The stored length counts the closing zero byte, which the read-back below needs to find
      // the end of the text.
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
}

TEST(list_search_test, an_entry_ending_before_the_key_goes_first_ascending_and_last_descending) {
  store_sandbox sandbox;
  ASSERT_EQ(list_store_setup(2048, 20), 0);
  int16_t list = list_create();
  for (const char* text : {"xxB", "xxC"}) ASSERT_EQ(list_insert(list, -1, text, 4), 0);
  // The text ends at offset 2, just where the key starts, so its key byte is the zero.
  const uint8_t short_entry[] = {'x', 'x', 0, 0, 0};
  EXPECT_EQ(list_find_insert_position(list, short_entry, 2, 1, false), 0);
  // The key is below both B and C, so a descending search passes both and answers -1, the end.
  EXPECT_EQ(list_find_insert_position(list, short_entry, 2, 1, true), -1);
  int16_t empty = list_create();
  const uint8_t entry[] = {'x', 'x', 'A', 0};
  EXPECT_EQ(list_find_insert_position(empty, entry, 2, 1, false), -1);
  list_release(empty);
  list_release(list);
}

}  // namespace
