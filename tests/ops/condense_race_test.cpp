// Condense against a directory that is not only its own: a file left by an
// interrupted run, the memo file's permission bits, and the temporary
// file's name replaced by a link or another file at every step.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "ops/condense.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "support/headless.h"
#include "support/ops_fixture.h"
#include "support/test_dir.h"

namespace {

using condense_race_test = ops_fixture;



// A directory that can't be opened gives an empty list, so callers just find nothing to do. The
// names are collected in full before the directory is closed, which lets callers delete or replace
// those entries while they walk the result.
std::vector<std::string> names_in(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(d);
  return names;
}

TEST_F(condense_race_test, a_temporary_file_left_by_an_interrupted_run_never_blocks_a_condense) {
  memo_fixture_build_with_free_space("notes.mem");
  const auto before = memo_fixture_contents("notes.mem", memo_check_exact);
  // What a condense killed before its rename leaves: a memo file of its own.
  const std::string leftover = test_dir_read_file("notes.mem").substr(0, 128);
  test_dir_write_file("$QJ7MEMO.#%$", leftover);
  auto shots = headless_run_steps({}, condense_memo_file);
  EXPECT_EQ(shots.size(), 0u) << "no error box";
  EXPECT_EQ(test_dir_read_file("$QJ7MEMO.#%$"), leftover) << "the leftover is not touched";
  // The exact listing also shows that the condense cleaned up after itself: any other temporary
  // name it used would appear here as a third entry.
  EXPECT_EQ(test_dir_listing("."), "$QJ7MEMO.#%$ notes.mem");
  EXPECT_EQ(memo_fixture_check("notes.mem"), "");
  EXPECT_EQ(memo_fixture_contents("notes.mem", memo_check_exact), before);
  // The 32-bit value at byte 4 must be 128 + 5 * 2048 = 10368. Without this check, a condense that
  // quietly gave up would pass, since the contents would be equal then too.
  EXPECT_EQ(memo_fixture_get32(test_dir_read_file("notes.mem"), 4), 128 + 5 * 2048) << "condensed";
}

TEST_F(condense_race_test, the_memo_files_permission_bits_stay) {
  // The mask is fixed so the result doesn't depend on the caller's environment. With 022, a file
  // created as 0664 comes out as 0644, so that row passes only if the bits are set apart from
  // creation. The mask belongs to the whole process and is put back at the end.
  const mode_t old_mask = umask(022);
  for (mode_t mode : {0664, 0640, 0600, 0444 | 0200}) {
    SCOPED_TRACE(mode);
    memo_fixture_build_with_free_space("notes.mem");
    ASSERT_EQ(chmod("notes.mem", mode), 0);
    auto shots = headless_run_steps({}, condense_memo_file);
    EXPECT_EQ(shots.size(), 0u);
    struct stat st;
    ASSERT_EQ(stat("notes.mem", &st), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission bits with setuid,
    // setgid and sticky, so an added special bit fails as well.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(memo_fixture_get32(test_dir_read_file("notes.mem"), 4), 128 + 5 * 2048) << "condensed";
    memo_fixture_clear_state();
    ASSERT_EQ(unlink("notes.mem"), 0);
  }
  umask(old_mask);
}

// ---------------------------------------------------------------------------
// The races: at the n-th call of any file service the temporary file's name
// is taken away and something else is put in its place.

// The temporary file's name replaced by a link outside, a planted file or
// a link to the memo file; or the link the memo file was opened through
// re-pointed to a file outside.
enum swap_kind { swap_link_outside, swap_planted_file, swap_link_to_memo_file, swap_repoint_link };
long race_calls = 0;
// The call number at which the swap happens. Counting starts at 1, so -1 never matches and the
// condense runs undisturbed.
long race_at = -1;
swap_kind race_kind = swap_link_outside;
// Set only once a name has really been replaced. It stays false when the chosen call comes while
// no temporary file exists, which lets the test tell real swaps from empty ones.
bool race_swapped = false;

// Works through the system calls directly, so its own unlink and symlink are not counted as steps.
// A failing ASSERT here leaves only this function: the failure is recorded, but the condense under
// test carries on.
void race_swap() {
  // This swap doesn't depend on a temporary file being there, so it takes effect at whichever step
  // is chosen.
  if (race_kind == swap_repoint_link) {
    ::unlink("l/notes.lnk");
    // A relative target is resolved from the directory holding the link, so from l this reaches
    // o/target.
    ASSERT_EQ(::symlink("../o/target", "l/notes.lnk"), 0);
    race_swapped = true;
    return;
  }
  for (const std::string& name : names_in("m", "$QJ7MEMO")) {
    std::string path = "m/" + name;
    ::unlink(path.c_str());
    switch (race_kind) {
      case swap_link_outside: ASSERT_EQ(::symlink("../o/target", path.c_str()), 0); break;
      case swap_planted_file: test_dir_write_file(path, "planted"); break;
      // Resolved from m, this is the memo file itself. Writing through the temporary name would
      // then overwrite the very data being condensed.
      case swap_link_to_memo_file: ASSERT_EQ(::symlink("notes.mem", path.c_str()), 0); break;
      case swap_repoint_link: break;   // the link, not this name (above)
    }
    race_swapped = true;
  }
}

void race_step() {
  // The count goes up before the comparison and equality holds once, so there is at most one swap
  // per run. With race_at 3, two calls finish normally and the swap happens just before the third
  // does its work.
  if (++race_calls == race_at) race_swap();
}

// Each replacement takes a step and then passes its arguments unchanged to the native service, so
// the condense sees real results and only the directory changes under it. The hooks stay in place
// until file_io_reset.
void install_race() {
  file_io.open = [](const char* p, int m) { race_step(); return file_io_native().open(p, m); };
  file_io.read = [](int fd, void* b, long n) { race_step(); return file_io_native().read(fd, b, n); };
  file_io.write = [](int fd, const void* b, long n) { race_step(); return file_io_native().write(fd, b, n); };
  file_io.pread = [](int fd, void* b, long n, int64_t o) { race_step(); return file_io_native().pread(fd, b, n, o); };
  file_io.pwrite = [](int fd, const void* b, long n, int64_t o) {
    race_step();
    return file_io_native().pwrite(fd, b, n, o);
  };
  file_io.seek = [](int fd, int64_t o) { race_step(); return file_io_native().seek(fd, o); };
  file_io.length = [](int fd) { race_step(); return file_io_native().length(fd); };
  file_io.sync = [](int fd) { race_step(); return file_io_native().sync(fd); };
  file_io.close = [](int fd) { race_step(); return file_io_native().close(fd); };
  file_io.remove = [](const char* p) { race_step(); return file_io_native().remove(p); };
  file_io.rename = [](const char* a, const char* b) { race_step(); return file_io_native().rename(a, b); };
  file_io.lock = [](int fd) { race_step(); return file_io_native().lock(fd); };
  file_io.kind = [](const char* p) { race_step(); return file_io_native().kind(p); };
  file_io.identify = [](int fd, file_identity* o) { race_step(); return file_io_native().identify(fd, o); };
  file_io.identify_path = [](const char* p, file_identity* o) {
    race_step();
    return file_io_native().identify_path(p, o);
  };
  file_io.identify_name = [](const char* p, file_identity* o) {
    race_step();
    return file_io_native().identify_name(p, o);
  };
  file_io.truncate = [](int fd, int64_t n) { race_step(); return file_io_native().truncate(fd, n); };
  file_io.sync_directory = [](const char* d) { race_step(); return file_io_native().sync_directory(d); };
  // The step comes before the native call, so the swap lands after the caller has passed the
  // expected identity and before the native function sees the name.
  file_io.rename_checked = [](const char* a, const file_identity* e, const char* b) {
    race_step();
    return file_io_native().rename_checked(a, e, b);
  };
  file_io.duplicate = [](int fd) { race_step(); return file_io_native().duplicate(fd); };
  file_io.match_attributes = [](int fd, int m) { race_step(); return file_io_native().match_attributes(fd, m); };
  file_io.start_writeback = [](int fd, int64_t o, int64_t n) {
    race_step();
    return file_io_native().start_writeback(fd, o, n);
  };
  file_io.map = [](int fd, int64_t n) { race_step(); return file_io_native().map(fd, n); };
  file_io.unmap = [](const void* a, int64_t n) { race_step(); return file_io_native().unmap(a, n); };
  file_io.read_link = [](const char* p, char* o, long n) { race_step(); return file_io_native().read_link(p, o, n); };
  file_io.link_count = [](int fd) { race_step(); return file_io_native().link_count(fd); };
}

// The memo file m/notes.mem, opened by its own name or through the link
// l/notes.lnk; the temporary file goes in m either way.
TEST_F(condense_race_test, a_name_replaced_at_any_step_never_leads_the_condense_outside_or_over_the_memo_file) {
  ASSERT_EQ(mkdir("m", 0755), 0);
  ASSERT_EQ(mkdir("o", 0755), 0);
  ASSERT_EQ(mkdir("l", 0755), 0);
  test_dir_write_file("o/target", "precious");
  memo_fixture_build_with_free_space("m/notes.mem");
  memo_fixture_clear_state();
  // These bytes serve twice: they restore the memo file before each pass, and they tell an
  // untouched file from a condensed one afterwards.
  const std::string start = test_dir_read_file("m/notes.mem");
  const auto before = memo_fixture_contents("m/notes.mem", memo_check_exact);
  const struct {
    const char* what;
    swap_kind kind;
    bool through_link;
  } rows[] = {{"a link to a file outside", swap_link_outside, false},
              {"a planted file", swap_planted_file, false},
              {"a link to the memo file", swap_link_to_memo_file, false},
              {"through a link: a link to a file outside", swap_link_outside, true},
              {"through a link: a planted file", swap_planted_file, true},
              {"through a link: a link to the memo file", swap_link_to_memo_file, true},
              {"through a link: the link re-pointed to a file outside", swap_repoint_link, true}};
  long total = -1;
  long swaps = 0;
  long temporary_steps = 0;   // steps of the rows that replace the temporary file's name
  long temporary_swaps = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    race_kind = row.kind;
    const char* opened = row.through_link ? "l/notes.lnk" : "m/notes.mem";
    long row_total = -1;
    // The first pass runs without a swap and counts the calls; the following ones swap at call 1,
    // 2 and so on up to that count. A count of 30 therefore means 31 condenses for the row.
    for (long k = 0; row_total < 0 || k <= row_total; ++k) {
      SCOPED_TRACE(k);
      test_dir_write_file("m/notes.mem", start);
      ::unlink("l/notes.lnk");
      ASSERT_EQ(::symlink("../m/notes.mem", "l/notes.lnk"), 0);
      memo_fixture_open(opened);
      ASSERT_NE(memo.fd, -1);
      race_calls = 0;
      race_at = row_total < 0 ? -1 : k;
      race_swapped = false;
      // Installed after the memo file is open, so opening it is neither counted nor disturbed.
      install_race();
      // Any error box is answered; the keys not needed are dropped.
      headless_keys("Esc*6");
      condense_memo_file();
      // The native services come back before the checks, so the file access below can't trigger a
      // swap. Keys left unread are dropped next, or they would answer something in the following
      // pass.
      file_io_reset();
      console.key_count = 0;
      if (row_total < 0) {
        row_total = race_calls;
        // A very low count would mean the hooks are hardly reached and the sweep proves little.
        ASSERT_GT(row_total, 20);
        if (total < 0) total = row_total;
        // The loop's increment turns this into 1, the first call number race_step can match.
        k = 0;
      }
      if (race_swapped) ++swaps;
      // Re-pointing the link succeeds without a temporary file, so counting that row would inflate
      // the share checked at the end.
      if (row.kind != swap_repoint_link) {
        ++temporary_steps;
        if (race_swapped) ++temporary_swaps;
      }
      memo_fixture_clear_state();
      EXPECT_EQ(test_dir_read_file("o/target"), "precious") << "nothing outside is written";
      EXPECT_EQ(test_dir_listing("o"), "target");
      EXPECT_EQ(test_dir_listing("l"), "notes.lnk") << "nothing made beside the link";
      // A condense that renamed its result onto the name it was opened by would replace the link
      // with a regular file.
      ASSERT_TRUE(std::filesystem::is_symlink("l/notes.lnk")) << "the link stays a link";
      struct stat st;
      // lstat looks at the name itself. stat would follow a link planted here and report a regular
      // file.
      ASSERT_EQ(lstat("m/notes.mem", &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode)) << "the memo file is still a file of its own";
      const std::string now = test_dir_read_file("m/notes.mem");
      // Two outcomes are accepted: the old bytes exactly, when the condense gave up, or a complete
      // condensed file with the same contents. A half-written or planted file fails.
      if (now != start) {
        ASSERT_EQ(memo_fixture_check("m/notes.mem"), "") << "only the condensed file takes its place";
        EXPECT_EQ(memo_fixture_contents("m/notes.mem", memo_check_exact), before);
        EXPECT_EQ(memo_fixture_get32(now, 4), 128 + 5 * 2048);
      }
      // What the swap left in m is removed, or a later pass would find that stale name and count a
      // swap with no temporary file of its own. Unlinking a link leaves its target alone.
      for (const std::string& name : names_in("m", "$QJ7MEMO")) ::unlink(("m/" + name).c_str());
    }
  }
  // Guards against a sweep that passes because it rarely replaced anything. The undisturbed
  // counting passes are among the steps too, so 100 steps need at least 51 swaps.
  EXPECT_GT(temporary_swaps, temporary_steps / 2) << "most steps found a temporary file to replace";
  RecordProperty("calls_per_condense", static_cast<int>(total));
  std::printf("condense races: %ld steps of the first kind, %zu kinds, %ld names replaced\n", total,
              sizeof rows / sizeof rows[0], swaps);
}

}  // namespace
