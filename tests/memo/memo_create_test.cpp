// Making a new memo file without ever emptying or replacing a file that has
// its name, and opening a memo file under a lock that holds the file the
// path names.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "support/file_faults.h"
#include "support/memo_fixture.h"

namespace {

// The failure tests compare the boxes shown with these texts: a refused open or rename ends in the
// first, a refused write or flush in the second.
const char* const cannot_open = "File can not open.";
const char* const disk_error = "Disk read error.";

using memo_create_test = memo_fixture;

// What the file services were asked, in order.
std::vector<std::string> steps;
// What the temporary file looked like while its header was written.
int leftovers_while_written = -1;
std::string folder_while_written;

// A call in file_create_new mode is noted as a create, so a plain open of the temporary name would
// show up as a different first step. The call is then passed on, here and in the wrappers below,
// so the steps act on real files.
int traced_open(const char* path, int mode) {
  steps.push_back(std::string(mode == file_create_new ? "create " : "open ") + path);
  return file_io_native().open(path, mode);
}
int traced_lock(int fd) {
  steps.push_back("lock");
  return file_io_native().lock(fd);
}
// The count and the listing are taken before the bytes go out, because memo_create has renamed the
// temporary file by the time it returns and neither could be seen then. A second write would
// overwrite both samples, but the expected steps allow just one.
long traced_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  steps.push_back("write");
  leftovers_while_written = leftover_files_count();
  folder_while_written = test_dir_listing("sub");
  return file_io_native().pwrite(fd, buffer, count, offset);
}
int traced_sync(int fd) {
  steps.push_back("sync");
  return file_io_native().sync(fd);
}
int traced_rename_no_replace(const char* from, const char* to) {
  steps.push_back(std::string("rename ") + from + " " + to);
  return file_io_native().rename_no_replace(from, to);
}
int traced_close(int fd) {
  steps.push_back("close");
  return file_io_native().close(fd);
}
int traced_sync_directory(const char* directory) {
  steps.push_back(std::string("sync folder ") + directory);
  return file_io_native().sync_directory(directory);
}

// A rename before the sync could leave the name on a file without its header after a power loss,
// and without the folder sync the new name itself may be lost. The close comes after the rename,
// so the lock on the new file is still held when its name appears.
TEST_F(memo_create_test, the_header_is_written_and_flushed_under_a_temporary_name_before_the_name_and_its_folder) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  steps.clear();
  memo_result made;
  {
    file_faults_scope faults;
    file_io.open = traced_open;
    file_io.lock = traced_lock;
    file_io.pwrite = traced_pwrite;
    file_io.sync = traced_sync;
    file_io.rename_no_replace = traced_rename_no_replace;
    file_io.close = traced_close;
    file_io.sync_directory = traced_sync_directory;
    made = memo_create("sub/new.mem");
  }
  ASSERT_TRUE(memo_ok(made));
  EXPECT_EQ(made.value, memo_create_made);
  ASSERT_EQ(steps.size(), 7u);
  std::smatch named;
  // The eight hex digits are not known beforehand, so the temporary name is captured from the
  // first step and put into the expected list, which also proves that the file renamed is the one
  // created. It lies in sub like the final name, since a rename cannot cross file systems.
  ASSERT_TRUE(std::regex_match(steps[0], named, std::regex("create (sub/\\.new\\.mem\\.new[0-9A-F]{8})"))) << steps[0];
  const std::string temporary = named[1];
  const std::vector<std::string> expected = {
      "create " + temporary, "lock", "write", "sync", "rename " + temporary + " sub/new.mem", "close", "sync folder sub",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(leftovers_while_written, 1) << "a signal would have removed the temporary file";
  EXPECT_EQ(folder_while_written, temporary.substr(4)) << "nothing stands under the name before the file is whole";
  EXPECT_EQ(test_dir_listing("sub"), "new.mem");
  // A fresh file is a bare header: a file_length of 128, the size of the header itself, and -1 for
  // the free chain and the directory, which are both empty.
  EXPECT_EQ(memo_fixture_file_bytes("sub/new.mem"), memo_fixture_header(128, -1, -1));
  EXPECT_EQ(leftover_files_count(), 0);
}

// A memo file holding one record, as bytes.
std::string memo_file_with_a_record() {
  memo_fixture_open_new("model.mem");
  EXPECT_NE(memo_fixture_add("KEPT", "", {"kept line"}), -1);
  memo_fixture_clear_state();
  const std::string bytes = memo_fixture_file_bytes("model.mem");
  ::unlink("model.mem");
  return bytes;
}

// The limit for a short file is the 128 bytes of a header. With memo_create_take_short, 4 + 123 =
// 127 bytes are taken over, while 128 bytes stay, memo file or not. Without the flag even an empty
// file stays, and a link stays in spite of the flag although the file it names is empty.
TEST_F(memo_create_test, a_name_in_use_is_left_as_it_is_and_only_a_short_file_is_taken_over) {
  const std::string memo_bytes = memo_file_with_a_record();
  struct name_case {
    const char* what;
    std::string bytes;   // of the file under the name
    bool link;           // the name is a link to a file holding them
    int flags;
    int32_t outcome;
  } cases[] = {
      {"a memo file with a record", memo_bytes, false, 0, memo_create_found},
      {"the same, asked to take a short file", memo_bytes, false, memo_create_take_short, memo_create_found},
      {"a text of 5000 bytes", std::string(5000, 'z'), false, memo_create_take_short, memo_create_found},
      {"a file of 128 bytes that is not a memo file", std::string(128, 'p'), false, memo_create_take_short,
       memo_create_found},
      {"an empty file, not asked", "", false, 0, memo_create_found},
      {"a short file, not asked", std::string(50, 'n'), false, 0, memo_create_found},
      {"a link to an empty file", "", true, memo_create_take_short, memo_create_found},
      {"an empty file", "", false, memo_create_take_short, memo_create_made},
      {"50 bytes that are not a memo file", std::string(50, 'n'), false, memo_create_take_short, memo_create_made},
      {"a tag and 123 bytes", "QJ7x" + std::string(123, '\1'), false, memo_create_take_short, memo_create_made},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("x.mem");
    ::unlink("target");
    if (c.link) {
      test_dir_write_file("target", c.bytes);
      ASSERT_EQ(::symlink("target", "x.mem"), 0);
    } else {
      test_dir_write_file("x.mem", c.bytes);
    }
    const std::string listing = test_dir_listing(".");
    const memo_result made = memo_create("x.mem", c.flags);
    ASSERT_TRUE(memo_ok(made));
    EXPECT_EQ(made.value, c.outcome);
    EXPECT_EQ(test_dir_listing("."), listing) << "no temporary file is left";
    if (c.outcome == memo_create_made) {
      EXPECT_EQ(memo_fixture_file_bytes("x.mem"), memo_fixture_header(128, -1, -1));
    } else {
      EXPECT_EQ(memo_fixture_file_bytes("x.mem"), c.bytes);
      // lstat looks at the link itself where stat would follow it, so a link replaced by a plain
      // file with the same bytes would be noticed.
      struct stat st;
      ASSERT_EQ(::lstat("x.mem", &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    }
  }
}

// Another creator's whole memo file, put under the name at the moment
// this one renames.
std::string their_file;
// The other file is in place before the real rename runs, so that rename meets a name in use and
// has to refuse. memo_create must then answer memo_create_found and remove its own temporary file.
int rename_after_another(const char* from, const char* to) {
  test_dir_write_file(to, their_file);
  return file_io_native().rename_no_replace(from, to);
}
// The short file replaced by another creator's memo file between the look
// at it and the replace.
int replace_after_another(const char* from, const char* to, const file_identity* expected, int64_t largest) {
  // The other file is written under its own name and renamed in, so the name leads to a different
  // file and not to the old one with new bytes. The expected identity, passed on unchanged, then
  // no longer fits what stands there.
  test_dir_write_file("theirs.tmp", their_file);
  EXPECT_EQ(::rename("theirs.tmp", to), 0);
  return file_io_native().rename_over(from, to, expected, largest);
}

TEST_F(memo_create_test, a_file_another_creator_placed_first_is_kept_whole) {
  their_file = memo_file_with_a_record();
  struct race_case {
    const char* what;
    bool short_file_first;
  } cases[] = {{"the name was free", false}, {"the name held a short file", true}};
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("x.mem");
    if (c.short_file_first) test_dir_write_file("x.mem", "");
    memo_result made;
    {
      file_faults_scope faults;
      // A free name is filled through rename_no_replace, a short file is replaced through
      // rename_over. Each case swaps out the one service that memo_create will reach.
      if (c.short_file_first) {
        file_io.rename_over = replace_after_another;
      } else {
        file_io.rename_no_replace = rename_after_another;
      }
      made = memo_create("x.mem", memo_create_take_short);
    }
    ASSERT_TRUE(memo_ok(made));
    EXPECT_EQ(made.value, memo_create_found);
    EXPECT_EQ(memo_fixture_file_bytes("x.mem"), their_file) << "the other creator's record is still there";
    EXPECT_EQ(test_dir_listing("."), "x.mem");
    EXPECT_EQ(leftover_files_count(), 0);
  }
}

int refused_open(const char*, int) {
  errno = EACCES;
  return -1;
}
long refused_pwrite(int, const void*, long, int64_t) {
  errno = EIO;
  return -1;
}
int refused_sync(int) {
  errno = EIO;
  return -1;
}
// EXDEV is not the error for a name in use, so memo_create has to report a failure here and may
// not answer memo_create_found.
int refused_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int refused_sync_directory(const char*) {
  errno = EIO;
  return -1;
}

TEST_F(memo_create_test, a_failure_at_any_step_leaves_no_temporary_file_and_tells_its_message) {
  struct failure_case {
    const char* what;
    void (*fault)();
    std::vector<std::string> boxes;
    bool file_stands;
  } cases[] = {
      {"the temporary file cannot be made", [] { file_io.open = refused_open; }, {cannot_open}, false},
      {"the header cannot be written", [] { file_io.pwrite = refused_pwrite; }, {disk_error}, false},
      {"the header cannot be flushed", [] { file_io.sync = refused_sync; }, {disk_error}, false},
      {"the rename fails", [] { file_io.rename_no_replace = refused_rename; }, {cannot_open}, false},
      {"the folder cannot be flushed after the rename", [] { file_io.sync_directory = refused_sync_directory; },
       {disk_error}, true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("new.mem");
    int32_t value = 0;
    std::vector<std::string> boxes;
    {
      // The scope puts the services back at the end of each case. Without that, the refused open
      // of the first case would still be in force in the second, which expects the disk message.
      file_faults_scope faults;
      c.fault();
      boxes = memo_fixture_run_boxes([&] { value = memo_fixture_value(memo_create("new.mem")); },
                                     std::vector<std::string>(c.boxes.size(), "Esc"));
    }
    EXPECT_EQ(value, -1);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(test_dir_listing("."), c.file_stands ? "new.mem" : "");
    EXPECT_EQ(leftover_files_count(), 0);
  }
}

// ---------------------------------------------------------------------------
// The lock of memo_open.

using memo_open_lock_test = memo_fixture;

// Bytes of a memo file with the records named, one line each.
std::string memo_file_of(const std::vector<std::string>& names) {
  memo_fixture_open_new("model.mem");
  for (const std::string& name : names) EXPECT_NE(memo_fixture_add(name, "", {name + " line"}), -1);
  memo_fixture_clear_state();
  const std::string bytes = memo_fixture_file_bytes("model.mem");
  ::unlink("model.mem");
  return bytes;
}

// The file that a condense renames over book.mem while memo_open is
// between its open and its lock, on the first `replacements` locks of a
// descriptor open for writing.
std::string condensed_file;
int replacements = 0;
int opens_seen = 0;
// After the replacement the lock is taken on a descriptor whose file has just lost its name, so it
// succeeds on a file that the path no longer leads to. Descriptors open for reading pass through
// and use up no replacement.
int lock_after_a_replace(int fd) {
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && replacements > 0) {
    --replacements;
    test_dir_write_file("condensed.tmp", condensed_file);
    EXPECT_EQ(::rename("condensed.tmp", "book.mem"), 0);
  }
  return file_io_native().lock(fd);
}
int counted_open(const char* path, int mode) {
  if (std::string(path) == "book.mem") ++opens_seen;
  return file_io_native().open(path, mode);
}

// Another open of `path` cannot take the lock (-1) or can (0).
int try_lock_elsewhere(const char* path) {
  // A flock belongs to the open file and not to the process, so a second open in the same process
  // meets the lock of the first. LOCK_NB makes a held lock come back as -1 at once instead of
  // waiting, and -2 sets apart a file that cannot be opened.
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -2;
  const int r = ::flock(fd, LOCK_EX | LOCK_NB);
  ::close(fd);
  return r;
}

// One replacement gives two opens: the first descriptor is locked after its file lost the name, so
// the name is opened again, and the second lock meets no replacement. The three records at the
// end, OLD, MOVED and NEW, show that the addition went into the renamed file.
TEST_F(memo_open_lock_test, a_file_renamed_over_the_name_between_the_open_and_the_lock_is_the_one_opened) {
  test_dir_write_file("book.mem", memo_file_of({"OLD"}));
  condensed_file = memo_file_of({"OLD", "MOVED"});
  replacements = 1;
  opens_seen = 0;
  {
    file_faults_scope faults;
    file_io.lock = lock_after_a_replace;
    file_io.open = counted_open;
    memo_fixture_open("book.mem");
  }
  ASSERT_NE(memo.fd, -1);
  EXPECT_EQ(opens_seen, 2) << "the name was opened again";
  EXPECT_TRUE(file_io_same_file(memo.fd, "book.mem"));
  EXPECT_EQ(memo_fixture_directory_names(), (std::vector<std::string>{"MOVED", "OLD"}));
  EXPECT_EQ(try_lock_elsewhere("book.mem"), -1) << "the file the name names is held";
  // What is added now lands in the file the name names.
  ASSERT_NE(memo_fixture_add("NEW", "", {"new line"}), -1);
  memo_fixture_clear_state();
  const auto records = memo_fixture_records("book.mem");
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records.count(memo_fixture_padded("NEW", 16)), 1u);
}

// With 1000 replacements to go, each try finds that the name has moved on, so memo_open must end
// by its own limit, which is eight opens. It may not let go of prev.mem before a new file is
// locked, because memo.fd and memo.path still have to describe it after the failure.
TEST_F(memo_open_lock_test, a_name_taken_again_at_every_lock_is_given_up_and_the_previous_file_stays_open) {
  test_dir_write_file("book.mem", memo_file_of({"OLD"}));
  condensed_file = memo_file_of({"OTHER"});
  memo_fixture_open_new("prev.mem");
  ASSERT_NE(memo_fixture_add("KEPT", "", {"line"}), -1);
  const int held = memo.fd;
  replacements = 1000;
  opens_seen = 0;
  std::vector<std::string> boxes;
  {
    file_faults_scope faults;
    file_io.lock = lock_after_a_replace;
    file_io.open = counted_open;
    boxes = memo_fixture_run_boxes([] { memo_fixture_open("book.mem"); }, {"Esc"});
  }
  replacements = 0;
  EXPECT_EQ(boxes, std::vector<std::string>{cannot_open});
  EXPECT_EQ(opens_seen, 8);
  EXPECT_EQ(memo.fd, held) << "the previous file is still the open one";
  EXPECT_STREQ(memo.path, "prev.mem");
  EXPECT_EQ(memo_fixture_directory_names(), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(try_lock_elsewhere("book.mem"), 0) << "no lock of the given up file is left";
}

}  // namespace
