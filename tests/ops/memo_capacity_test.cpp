// A memo file of many records, written straight in the format, goes through
// the whole life of a memo file: opened (its directory sorted in runs in the
// list store, whose pages swap), listed in full, a record added, one
// deleted, and the file condensed, the result checked by the independent
// checker.  The quick suite runs 500,000 records: more than a list store of
// 16-bit page numbers held (about 475,000 directory images). Set
// QJ7_CAPACITY_RECORDS for another count; ./build.sh long runs 1,000,000,
// about as many one-block records as a memo file of 2^31 - 1 bytes holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "memo/memo_check.h"
#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "ops/condense.h"
#include "ops/record_delete.h"
#include "support/memo_bulk_file.h"
#include "support/ops_fixture.h"

namespace {

using memo_capacity_test = ops_fixture;

long records_wanted() {
  const char* text = std::getenv("QJ7_CAPACITY_RECORDS");
  if (text == nullptr || *text == '\0') return 500000;
  return std::strtol(text, nullptr, 10);
}

// Record r of the file is named R<number[r]> (seven digits), the numbers
// 0..n-1 in a shuffled order, so that the load has a sort to do: the
// directory then lists R0000000, R0000001, ... in that order.
std::string record_name(int32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "R%07d", number);
  return text;
}

std::string record_remark(int32_t record) { return "remark of record " + std::to_string(record); }

std::string record_line(int32_t record) { return "line of record " + std::to_string(record); }

// The trimmed name and remark of directory image `position`.
bool image_texts(int32_t position, std::string* name, std::string* remark) {
  uint8_t image[memo_image_size];
  if (memo_directory_image(position, image) != 0) return false;
  *name = memo_fixture_trim(std::string(reinterpret_cast<const char*>(image + memo_image_name), memo_name_size));
  *remark = memo_fixture_trim(std::string(reinterpret_cast<const char*>(image + memo_image_remark), memo_remark_size));
  return true;
}

// Every image of the in-memory directory in order: `added` (if not empty)
// first, then R0000000 .. R<n-1> without `deleted` (-1: none), each with
// the remark of its record.  "" when it is so, else the first difference.
std::string directory_problem(int32_t n, const std::vector<int32_t>& record_of, const std::string& added,
                              int32_t deleted) {
  const int32_t expected = n + (added.empty() ? 0 : 1) - (deleted < 0 ? 0 : 1);
  if (memo_record_count() != expected) {
    return "count " + std::to_string(memo_record_count()) + ", expected " + std::to_string(expected);
  }
  int32_t position = 0;
  std::string name;
  std::string remark;
  if (!added.empty()) {
    if (!image_texts(position, &name, &remark)) return "image 0 cannot be fetched";
    if (name != added) return "image 0 is " + name + ", expected " + added;
    ++position;
  }
  for (int32_t number = 0; number < n; ++number) {
    if (number == deleted) continue;
    if (!image_texts(position, &name, &remark)) return "image " + std::to_string(position) + " cannot be fetched";
    if (name != record_name(number) || remark != record_remark(record_of[static_cast<size_t>(number)])) {
      return "image " + std::to_string(position) + " is " + name + " / " + remark + ", expected " + record_name(number);
    }
    ++position;
  }
  return "";
}

const condense_hooks no_hooks = {nullptr, nullptr, nullptr, nullptr};

TEST_F(memo_capacity_test, a_file_of_more_records_than_16_bit_pages_held_opens_changes_and_condenses) {
  const int32_t n = static_cast<int32_t>(records_wanted());
  ASSERT_GT(n, 10);
  std::vector<int32_t> number(static_cast<size_t>(n));
  std::iota(number.begin(), number.end(), 0);
  std::mt19937 random(20240611);
  std::shuffle(number.begin(), number.end(), random);
  std::vector<int32_t> record_of(static_cast<size_t>(n));
  for (int32_t r = 0; r < n; ++r) record_of[static_cast<size_t>(number[static_cast<size_t>(r)])] = r;

  memo_bulk_plan plan;
  plan.records = n;
  plan.blocks = [](int32_t) { return 1; };
  plan.names = [&number](int32_t r, uint8_t* name, uint8_t* remark) {
    uint8_t padded[memo_remark_size + 1];
    memo_pad_field(record_name(number[static_cast<size_t>(r)]).c_str(), padded, memo_name_size);
    std::memcpy(name, padded, memo_name_size);
    memo_pad_field(record_remark(r).c_str(), padded, memo_remark_size);
    std::memcpy(remark, padded, memo_remark_size);
  };
  plan.lines = [](int32_t r, int32_t, uint8_t* out) {
    const std::string line = record_line(r);
    std::memcpy(out, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size() + 1);
  };
  ASSERT_EQ("", memo_bulk_file_write("many.mem", plan));

  // Open: the directory is loaded whole, without a message.
  memo_fixture_open("many.mem");
  ASSERT_NE(-1, memo.fd);
  EXPECT_EQ(std::vector<int>{}, memo_fixture_take_reports());
  ASSERT_EQ("", directory_problem(n, record_of, "", -1));

  // A record added goes first (N sorts before R); one deleted leaves its
  // place.
  EXPECT_GT(memo_fixture_add("NEW RECORD", "added last", {"first new line", "second new line"}), 0);
  ASSERT_EQ("", directory_problem(n, record_of, "NEW RECORD", -1));
  const int32_t deleted = n / 3;
  uint8_t deleted_name[memo_name_size + 1];
  memo_pad_field(record_name(deleted).c_str(), deleted_name, memo_name_size);
  EXPECT_EQ(1, memo_fixture_value(record_delete_named(deleted_name)));
  ASSERT_EQ("", directory_problem(n, record_of, "NEW RECORD", deleted));
  EXPECT_EQ(std::vector<int>{}, memo_fixture_take_reports());

  // Condensed: the new file holds the records in the directory's order,
  // each with its lines, and nothing else; the directory is the same.
  ASSERT_EQ(0, memo_fixture_value(condense_memo_file_with(&no_hooks)));
  EXPECT_EQ(std::vector<int>{}, memo_fixture_take_reports());
  ASSERT_EQ("", directory_problem(n, record_of, "NEW RECORD", deleted));
  memo_check_report report;
  const char* problem = memo_check_file("many.mem", memo_check_exact, &report);
  ASSERT_EQ(nullptr, problem) << problem;
  ASSERT_EQ(static_cast<size_t>(n), report.records.size());
  EXPECT_EQ(memo_header_size + static_cast<int64_t>(memo_block_size) * (n + (n + 29) / 30), report.file_size);
  EXPECT_EQ(-1, report.free_head);
  const memo_check_record& first = report.records[0];
  EXPECT_EQ(memo_fixture_padded("NEW RECORD", memo_name_size), first.name);
  EXPECT_EQ((std::vector<std::string>{"first new line", "second new line"}), first.lines);
  for (int32_t k = 1; k < n; ++k) {
    const int32_t expected = k - 1 < deleted ? k - 1 : k;
    const memo_check_record& record = report.records[static_cast<size_t>(k)];
    const int32_t r = record_of[static_cast<size_t>(expected)];
    ASSERT_EQ(memo_fixture_padded(record_name(expected), memo_name_size), record.name) << "record " << k;
    ASSERT_EQ(memo_fixture_padded(record_remark(r), memo_remark_size), record.remark) << "record " << k;
    ASSERT_EQ(std::vector<std::string>{record_line(r)}, record.lines) << "record " << k;
  }
}

}  // namespace
