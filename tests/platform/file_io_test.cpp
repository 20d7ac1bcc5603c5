// The file services of this system.
#include "platform/file_io.h"

#include <gtest/gtest.h>

namespace {

TEST(file_io_open, tells_a_refused_name_from_a_missing_one_by_its_result) {
  EXPECT_EQ(file_io_native().open("/", file_read_only), file_open_refused);
  EXPECT_EQ(file_io_native().open("/dev/null", file_read_write), file_open_refused);
  EXPECT_EQ(file_io_native().open("/nonexistent-dir/none.mem", file_read_only), file_open_failed);
}

}  // namespace
