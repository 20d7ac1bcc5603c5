// The files a signal handler removes: named, forgotten, removed.
#include "platform/leftover_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_dir.h"

namespace {

// Exercises a list of paths, shared by the whole process, whose files are deleted on request or
// when a signal ends the run. The fixture empties that list before and after each test, so no test
// inherits names from another, and gives each its own folder. The first tests call the list
// directly; the last sends real signals to forked children and judges by the exit status and by
// whether the file is still there.
class leftover_files_test : public ::testing::Test {
 protected:
  void SetUp() override {
    leftover_files_reset();
    folder_ = test_dir_make_temporary("qj7leftover");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    leftover_files_reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string make(const std::string& name) {
    std::string path = folder_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the file is written out before
    // its path is returned.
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
  leftover_files_reset();
  // With its ending zero this path needs one byte more than leftover_files_path_size.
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
  // The list is empty by now, so this call has nothing to delete.
  leftover_files_remove_all();
  EXPECT_TRUE(std::filesystem::exists(swap));
}

// A run that catches the signals, names `path` and is sent `signal_number`
// while the signal is `ignored` or not: how it ended (waitpid's status).
int run_signalled(const std::string& path, int signal_number, bool ignored, bool released) {
  // The signal is raised in a child, so its handlers and its death leave the test program alone.
  const pid_t child = ::fork();
  if (child == 0) {
    // Has to come before the catching, which must find the signal ignored in order to leave it so.
    if (ignored) std::signal(signal_number, SIG_IGN);
    leftover_files_catch_signals();
    leftover_files_add(path.c_str());
    if (released) leftover_files_release_signals();
    ::raise(signal_number);
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(leftover_files_test, a_caught_signal_removes_the_named_files_and_still_ends_the_run_by_it) {
  struct signal_case {
    const char* what;
    int signal_number;
    bool ignored;
    bool released;
    bool removed;
  } cases[] = {
      {"SIGTERM", SIGTERM, false, false, true},
      {"SIGINT", SIGINT, false, false, true},
      {"SIGHUP", SIGHUP, false, false, true},
      {"an ignored SIGINT stays ignored", SIGINT, true, false, false},
      {"after the release the default action is back", SIGTERM, false, true, false},
  };
  for (const signal_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, since the case before may have had it removed.
    const std::string path = make("temporary");
    const int status = run_signalled(path, c.signal_number, c.ignored, c.released);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the run goes on past an ignored signal";
    } else {
      // Ending by the signal itself, not by an ordinary exit, lets a parent see what stopped the
      // run.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    }
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
  }
}

}  // namespace
