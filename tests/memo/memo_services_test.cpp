// What the system service records make reachable in the memo file: memory that
// runs out while a file is opened, the date of a new header under a pinned
// clock, and a refused open told apart from a failed one by its result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "support/memo_fixture.h"
#include "platform/allocator.h"
#include "platform/file_io.h"
#include "support/test_clock.h"

namespace {

const char* const run_short = "Run short of memory";
const char* const not_memo = "This file is not QJ7 memo file !";
const char* const cannot_open = "File can not open.";

// The allocator fails its failing_call-th allocation from now on (1-based).
int allocations_seen = 0;
int failing_call = 0;
void* allocate_failing(size_t size) {
  if (++allocations_seen == failing_call) return nullptr;
  return allocator_native().allocate(size);
}

void fail_allocation(int n) {
  allocations_seen = 0;
  failing_call = n;
  allocator.allocate = allocate_failing;
}

using memo_services_test = memo_fixture;

TEST_F(memo_services_test, memory_running_out_while_the_first_file_opens_shows_box_17_and_opens_nothing) {
  ASSERT_EQ(memo_fixture_value(memo_create("a.mem")), 0);
  // The path buffer is the first allocation, the block buffer the second.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    memo_fixture_clear_state();
    fail_allocation(n);
    auto boxes = memo_fixture_run_boxes([] { memo_fixture_open("a.mem"); }, {"Esc"});
    EXPECT_GE(allocations_seen, n) << "the failing allocation was never asked for";
    allocator_reset();
    EXPECT_EQ(boxes, std::vector<std::string>{run_short});
    EXPECT_EQ(memo.fd, -1);
    // With memory again the same file opens.
    auto none = memo_fixture_run_boxes([] { memo_fixture_open("a.mem"); }, {});
    EXPECT_TRUE(none.empty());
    EXPECT_NE(memo.fd, -1);
    EXPECT_STREQ(memo.path, "a.mem");
  }
}

TEST_F(memo_services_test, the_date_text_is_the_clock_day_zero_padded_with_four_year_digits) {
  struct date_case {
    system_clock_time when;
    const char* text;
  };
  const date_case cases[] = {
      {{2007, 3, 4, 9, 8, 7}, "2007/03/04"},
      {{1999, 12, 31, 23, 59, 59}, "1999/12/31"},
      {{987, 1, 1, 0, 0, 0}, "0987/01/01"},
      {{12345, 6, 7, 0, 0, 0}, "2345/06/07"},
  };
  for (const date_case& c : cases) {
    SCOPED_TRACE(c.text);
    test_clock_pin(c.when);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    memo_date_text(buffer);
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

TEST_F(memo_services_test, a_moment_the_clock_cannot_break_down_reads_as_1900_01_00) {
  system_clock.local_time = [](int64_t, system_clock_time*) { return -1; };
  char buffer[16];
  memo_date_text(buffer);
  EXPECT_EQ(std::string(buffer), "1900/01/00");
}

TEST_F(memo_services_test, a_new_header_holds_the_day_of_the_clock) {
  test_clock_pin({1994, 11, 5, 8, 0, 0});
  ASSERT_EQ(memo_fixture_value(memo_create("new.mem")), 0);
  EXPECT_EQ(memo_fixture_file_bytes("new.mem").substr(16, 10), "1994/11/05");
  EXPECT_EQ(memo_fixture_file_bytes("new.mem"), memo_fixture_header(128, -1, -1));
}

int open_result = 0;
int open_giving_result(const char*, int) { return open_result; }

TEST_F(memo_services_test, an_open_refused_by_its_result_is_not_a_memo_file_a_failed_one_cannot_open) {
  struct open_case {
    int result;
    const char* box;
  };
  for (const open_case& c : {open_case{file_open_refused, not_memo}, open_case{file_open_failed, cannot_open}}) {
    SCOPED_TRACE(c.box);
    open_result = c.result;
    file_io.open = open_giving_result;
    auto boxes = memo_fixture_run_boxes([] { EXPECT_EQ(memo_fixture_value(memo_open("x.mem")), -1); }, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    EXPECT_EQ(memo_check_tag("x.mem"), c.result == file_open_refused ? 0 : -1);
    file_io_reset();
  }
}

}  // namespace
