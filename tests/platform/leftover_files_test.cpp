// The files a signal handler removes: named, forgotten, removed.
#include "platform/leftover_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_dir.h"

namespace {

// Checks the list of files to remove against real files in a temporary folder. The list is state
// shared by the whole process, so it is emptied before and after each test, and a path left by one
// test cannot be removed or counted in the next. Each test makes files, names them to the list,
// and then looks at the disk and at the count.
class leftover_files_test : public ::testing::Test {
 protected:
  void SetUp() override {
    leftover_files_reset();
    folder_ = test_dir_make_temporary("qj7leftover");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    leftover_files_reset();
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string make(const std::string& name) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path) << "page";
    return path;
  }
  std::string folder_;
};

TEST_F(leftover_files_test, removes_the_named_files_but_not_those_let_go) {
  const std::string swap = make("A.WB$");
  const std::string spill = make("B.WB#");
  const std::string other = make("C.txt");
  ASSERT_TRUE(leftover_files_add(swap.c_str()));
  ASSERT_TRUE(leftover_files_add(spill.c_str()));
  leftover_files_drop(spill.c_str());
  leftover_files_drop(other.c_str());  // never named: nothing happens
  EXPECT_EQ(leftover_files_count(), 1);
  leftover_files_remove_all();
  EXPECT_FALSE(std::filesystem::exists(swap));
  EXPECT_TRUE(std::filesystem::exists(spill));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(leftover_files_count(), 0);
}

TEST_F(leftover_files_test, refuses_past_its_places_and_paths_that_do_not_fit) {
  for (int i = 0; i < leftover_files_capacity; ++i) {
    EXPECT_TRUE(leftover_files_add(make("f" + std::to_string(i)).c_str())) << i;
  }
  EXPECT_FALSE(leftover_files_add(make("one-too-many").c_str()));
  // Emptying the full list first means the next refusal can come only from the path's length.
  leftover_files_reset();
  // This many characters leave no room for the terminating null in leftover_files_path_size bytes.
  EXPECT_FALSE(leftover_files_add(std::string(leftover_files_path_size, 'x').c_str()));
  EXPECT_EQ(leftover_files_count(), 0);
  // A place let go is taken again.
  EXPECT_TRUE(leftover_files_add(make("again").c_str()));
  EXPECT_EQ(leftover_files_count(), 1);
}

TEST_F(leftover_files_test, reset_forgets_without_removing) {
  const std::string swap = make("A.WB$");
  ASSERT_TRUE(leftover_files_add(swap.c_str()));
  leftover_files_reset();
  // The list is empty by now, so this call must leave the file alone.
  leftover_files_remove_all();
  EXPECT_TRUE(std::filesystem::exists(swap));
}

}  // namespace
