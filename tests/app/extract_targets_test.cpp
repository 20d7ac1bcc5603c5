// What `extract` finds at its target names: a file, a link (to a file, to
// nothing, to a folder), a FIFO, a folder.  Each new file is written
// beside its name and put in its place once whole: a link is replaced,
// never followed, a FIFO is never opened, a folder is refused, the old
// file stays whole when the new one cannot be written, and nothing is
// left behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

class extract_targets_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_dir_enter();
    test_dir_write_file("a.txt", "one\ntwo\n");
    ASSERT_EQ(program_run({"add", "book.mem", "a.txt", "--name", "REC", "--create"}).status, 0);
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  }
  void TearDown() override { test_dir_leave(&dir_); }
  test_dir dir_;
};

const std::string exported = "one\r\ntwo\r\n\x1A";

bool is_link(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

TEST_F(extract_targets_test, links_and_fifos_are_replaced_never_followed_and_a_folder_is_refused) {
  struct target_case {
    const char* what;
    void (*make)();
    int status;
    bool replaced;
  };
  const target_case cases[] = {
      {"a file", [] { test_dir_write_file("out/REC", "old"); }, 0, true},
      {"a link to a file elsewhere", [] { test_dir_write_file("elsewhere/f", "kept"); (void)!symlink("../elsewhere/f", "out/REC"); }, 0, true},
      {"a link to nothing", [] { (void)!symlink("../elsewhere/new", "out/REC"); }, 0, true},
      {"a link to a folder", [] { (void)!symlink("../elsewhere", "out/REC"); }, 0, true},
      {"a FIFO", [] { (void)!mkfifo("out/REC", 0644); }, 0, true},
      {"a folder", [] { (void)!mkdir("out/REC", 0755); }, 1, false},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system("rm -rf out/REC elsewhere/* && mkdir -p out elsewhere"), 0);
    test_dir_write_file("elsewhere/f", "kept");
    c.make();
    const program_run_result r = program_run({"extract", "book.mem", "-C", "out"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.replaced) {
      EXPECT_TRUE(is_regular("out/REC"));
      EXPECT_EQ(test_dir_read_file("out/REC"), exported);
    } else {
      EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    }
    // Nothing was written through a link, nor anything left behind.
    EXPECT_EQ(test_dir_read_file("elsewhere/f"), "kept");
    EXPECT_EQ(test_dir_listing("elsewhere"), "f");
    EXPECT_EQ(test_dir_listing("out"), "REC");
  }
}

TEST_F(extract_targets_test, keep_old_files_refuses_every_existing_name) {
  test_dir_write_file("out/REC", "old");
  for (const char* option : {"-k", "--keep-old-files"}) {
    const program_run_result r = program_run({"extract", "book.mem", "-C", "out", option});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(test_dir_read_file("out/REC"), "old");
  }
  ASSERT_EQ(unlink("out/REC"), 0);
  ASSERT_EQ(symlink("nowhere", "out/REC"), 0);
  EXPECT_EQ(program_run({"extract", "book.mem", "-C", "out", "-k"}).status, 1) << "a dangling link exists too";
  EXPECT_TRUE(is_link("out/REC"));
}

TEST_F(extract_targets_test, a_full_disk_leaves_the_old_file_whole_and_nothing_behind) {
  if (geteuid() != 0 || mount("qj7", "out", "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root and mount rights)";
  }
  struct unmount_at_end {
    ~unmount_at_end() { umount("out"); }
  } unmount;
  test_dir_write_file("out/REC", "old");
  std::string big;
  for (int i = 0; i < 400; ++i) big += std::string(100, 'x') + "\n";   // 40 KB: more than the disk holds
  test_dir_write_file("big.txt", big);
  ASSERT_EQ(program_run({"add", "book.mem", "big.txt", "--name", "REC", "--replace"}).status, 0);
  const program_run_result r = program_run({"extract", "book.mem", "-C", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(test_dir_read_file("out/REC"), "old");
  EXPECT_EQ(test_dir_listing("out"), "REC");
}

}  // namespace
