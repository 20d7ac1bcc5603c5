// Every writing operation stopped at every step that changes the disk, as
// a kill or a power loss would stop it: from the cut on, every write,
// flush, cut, rename and removal fails.  After each cut the memo file
// opens, passes the checker, and every record that was whole before the
// operation is there byte for byte (the one the operation works on is
// there old or new, or gone for a deletion).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "ops/condense.h"
#include "ops/record_delete.h"
#include "ops/record_import.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "support/headless.h"
#include "support/file_faults.h"
#include "support/ops_fixture.h"
#include "support/test_dir.h"

namespace {

using interrupted_write_test = ops_fixture;

long changes_seen = 0;
long changes_allowed = -1;   // -1: no cut
bool cut_now() { return changes_allowed >= 0 && ++changes_seen > changes_allowed; }
bool counted() {
  if (changes_allowed < 0) ++changes_seen;
  return cut_now();
}

void install_cut() {
  file_io.write = [](int fd, const void* b, long n) -> long { return counted() ? -1 : file_io_native().write(fd, b, n); };
  file_io.pwrite = [](int fd, const void* b, long n, int64_t o) -> long {
    return counted() ? -1 : file_io_native().pwrite(fd, b, n, o);
  };
  file_io.sync = [](int fd) { return counted() ? -1 : file_io_native().sync(fd); };
  file_io.truncate = [](int fd, int64_t n) { return counted() ? -1 : file_io_native().truncate(fd, n); };
  file_io.rename = [](const char* a, const char* b) { return counted() ? -1 : file_io_native().rename(a, b); };
  file_io.rename_checked = [](const char* a, const file_identity* e, const char* b) {
    return counted() ? -1 : file_io_native().rename_checked(a, e, b);
  };
  file_io.remove = [](const char* p) { return counted() ? -1 : file_io_native().remove(p); };
  file_io.sync_directory = [](const char* d) { return counted() ? -1 : file_io_native().sync_directory(d); };
}

struct record_text {
  std::string remark;
  std::vector<std::string> lines;
  bool operator==(const record_text&) const = default;
};

std::map<std::string, record_text> records_of(const std::string& path) {
  std::map<std::string, record_text> out;
  for (const auto& [name, r] : memo_fixture_records(path, memo_check_interrupted)) out[name] = {r.remark, r.lines};
  return out;
}

std::string key(const std::string& name) { return memo_fixture_padded(name, 16); }

const std::vector<std::string> long_lines = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};

// Four records, one of three blocks, and one deleted again: free blocks
// and an empty entry for the condense to leave out.
void build_file() {
  memo_fixture_open_new("notes.mem");
  memo_fixture_add("ALPHA", "first", {"alpha"});
  memo_fixture_add("BETA", "second", long_lines);
  memo_fixture_add("GONE", "to go", {"x", "y"});
  memo_fixture_add("GAMMA", "third", {"gamma", "delta"});
  memo_fixture_delete("GONE");
  memo_fixture_clear_state();
}

struct cut_case {
  const char* what;
  std::function<void()> operation;                 // with the memo file open
  std::string target;                              // the record the operation works on, or ""
  std::map<std::string, record_text> new_target;   // what the target may be afterwards instead
  size_t records_after;                            // records once the whole operation is done
};

void run_with_keys(const std::string& keys, void (*operation)()) {
  headless_keys(keys);
  operation();
  console.key_count = 0;   // keys no box needed after a cut
}

TEST_F(interrupted_write_test, every_writing_operation_cut_at_every_change_keeps_the_file_sound) {
  build_file();
  const std::string start = test_dir_read_file("notes.mem");
  const auto before = records_of("notes.mem");
  ASSERT_EQ(before.size(), 3u);
  test_dir_write_file("new.txt", std::string(1500, 'n') + "\n" + std::string(1500, 'o') + "\nend\n");
  test_dir_write_file("x.txt", std::string(1800, 'x') + "\n" + std::string(1800, 'y') + "\n");
  test_dir_write_file("batch.lst", "x.txt XRAY one\r\nnew.txt YANKEE two\r\nx.txt ZULU three\r\n");
  // One line a block, so that its content goes out in several runs of
  // blocks whose links cross from one run to the next.
  std::string runs;
  for (int i = 0; i < 2 * memo_run_blocks + 10; ++i) runs += std::string(1500, static_cast<char>('a' + i % 26)) + "\n";
  test_dir_write_file("runs.txt", runs);
  const record_text new_beta{memo_fixture_padded("other", 44), {std::string(1500, 'n'), std::string(1500, 'o'), "end"}};
  const cut_case cases[] = {
      {"condense", [] { run_with_keys("Esc*60", condense_memo_file); }, "", {}, 3},
      {"delete", [] { run_with_keys("Down Tab Enter Esc*60", delete_memo_records); }, "BETA", {}, 2},
      {"batch import", [] { run_with_keys("\"batch.lst\" Enter Enter Esc*60", transfer_files_to_records_batch); }, "", {}, 6},
      {"import of several runs",
       [] {
         headless_keys("Esc*60");
         read_file_into_record("runs.txt", key("RUNS").c_str(), memo_fixture_padded("", 44).c_str());
         console.key_count = 0;
       },
       "",
       {},
       4},
      {"replace",
       [] {
         headless_keys("\"y\" Esc*60");
         read_file_into_record("new.txt", key("BETA").c_str(), memo_fixture_padded("other", 44).c_str());
         console.key_count = 0;
       },
       "BETA",
       {{key("BETA"), new_beta}},
       3},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.what);
    long total = -1;
    for (long k = -1; k < total || total < 0; ++k) {
      SCOPED_TRACE(k);
      test_dir_write_file("notes.mem", start);
      memo_fixture_open("notes.mem");
      ASSERT_NE(memo.fd, -1);
      changes_seen = 0;
      changes_allowed = k;   // -1 the first time: the whole operation, counted
      {
        file_faults_scope faults;
        install_cut();
        c.operation();
      }
      changes_allowed = -1;
      if (k < 0) {
        total = changes_seen;
        ASSERT_GT(total, 3);
      }
      memo_fixture_clear_state();
      ASSERT_EQ(memo_fixture_check("notes.mem", memo_check_interrupted), "") << "cut after " << k << " of " << total;
      memo_fixture_open("notes.mem");
      ASSERT_NE(memo.fd, -1) << "the file opens";
      memo_fixture_clear_state();
      const auto after = records_of("notes.mem");
      for (const auto& [name, record] : before) {
        if (name == key(c.target)) {
          if (!after.count(name)) continue;
          const bool old_one = after.at(name) == record;
          const bool new_one = c.new_target.count(name) && after.at(name) == c.new_target.at(name);
          EXPECT_TRUE(old_one || new_one) << name << " is neither the old nor the new record";
          continue;
        }
        ASSERT_TRUE(after.count(name)) << name << " lost";
        EXPECT_TRUE(after.at(name) == record) << name << " changed";
      }
      if (c.target.empty() || !c.new_target.empty()) {
        for (const auto& [name, record] : before) EXPECT_TRUE(after.count(name)) << name;
      }
      if (k < 0) {
        // The whole operation did its work.
        EXPECT_EQ(after.size(), c.records_after);
        for (const auto& [name, record] : c.new_target) EXPECT_TRUE(after.at(name) == record) << name;
        if (std::string(c.what) == "condense") {
          EXPECT_EQ(memo_fixture_check("notes.mem"), "");
          EXPECT_EQ(memo_fixture_get32(test_dir_read_file("notes.mem"), 4), 128 + 6 * 2048);
        }
      }
      for (const std::string& name : {std::string("$QJ7MEMO.#%$")}) ::unlink(name.c_str());
    }
    RecordProperty(std::string("cuts_") + (c.what[0] == 'b' ? "batch" : c.what[0] == 'i' ? "runs" : c.what),
                   static_cast<int>(total + 1));
    std::printf("%s: %ld cuts\n", c.what, total + 1);
  }
}

}  // namespace
