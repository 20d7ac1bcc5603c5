// Every state a power cut can leave during each writing operation on a
// memo file, judged by the power-cut model of support/crash_states.h:
// the operation runs once in-process with the recording layer in
// `file_io`, and every state its log allows at every crash point is built
// as real files and checked (support/crash_check.h): the memo file opens,
// passes the checker, and holds every record exactly in its version from
// before or from after, the acknowledged ones in their new version.
//
// This quick form tries a capped sample of the states of each operation;
// ./build.sh crash runs the same tests on every state where that is
// feasible and on large samples elsewhere, and prints the table
// (docs/crash_states.md).  The harness itself is tested last: hand-made
// write orders that break the model must be found out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "memo/memo_commit.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "ops/condense.h"
#include "ops/record_delete.h"
#include "ops/record_import.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "support/crash_check.h"
#include "support/crash_recorder.h"
#include "support/crash_states.h"
#include "support/headless.h"
#include "support/ops_fixture.h"
#include "support/test_dir.h"

namespace {

// Pending pieces up to which the quick form tries every subset, and the
// subsets it samples at a crash point with more.
const int quick_full_up_to = 12;
const int quick_sample = 100;

// The memo file lives in a folder of its own, which the recorder watches;
// the texts an import reads lie outside it.
const char memo_folder[] = "memo";
const char memo_name[] = "notes.mem";
const std::string memo_path = std::string(memo_folder) + "/" + memo_name;

std::string key(const std::string& name) { return memo_fixture_padded(name, memo_name_size); }

void acknowledge_record(const std::string& name) { crash_recorder_acknowledge(crash_check_record_done(key(name))); }

// ---------------------------------------------------------------------------
// Fixtures: small memo files, open as the memo file.

const std::vector<std::string> three_blocks = {std::string(1500, 'b'), std::string(1500, 'c'), std::string(1500, 'd')};

// Three records, one of three blocks, and a fourth deleted again: a free
// chain and a free entry.
void three_records() {
  memo_fixture_open_new(memo_path);
  memo_fixture_add("ALPHA", "first", {"alpha"});
  memo_fixture_add("BETA", "second", three_blocks);
  memo_fixture_add("GONE", "to go", {"x", "y"});
  memo_fixture_add("GAMMA", "third", {"gamma", "delta"});
  memo_fixture_delete("GONE");
}

std::string numbered(int i) { return (i < 10 ? "R0" : "R") + std::to_string(i); }

// `count` records R01.., one block each, in entries 0.. of the directory.
void numbered_records(int count) {
  memo_fixture_open_new(memo_path);
  for (int i = 1; i <= count; ++i) {
    memo_fixture_add(numbered(i), std::string("remark ") + numbered(i), {std::string("line of ") + numbered(i)});
  }
}

// ---------------------------------------------------------------------------
// The run of one operation.

struct crash_operation {
  std::string name;
  std::function<void()> fixture;     // builds memo/notes.mem (or leaves the folder without it)
  std::function<void()> operation;   // acknowledges what it has told done
  std::string file = memo_name;      // the memo file the operation leaves
  // A finding of the code as it is now, which the quick form does not
  // fail on (the case is skipped, naming it); ./build.sh crash runs it
  // and counts it in its table.  Goes once the code keeps the model.
  const char* finding = nullptr;
  bool changes_records = true;       // false: the records stay as they were (a condense, a new file)
};

crash_check_records records_now(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  std::string problem;
  crash_check_records records = crash_check_records_of(path, &problem);
  EXPECT_EQ(problem, "") << path;
  return records;
}

// What a failing case shows of its operation.
void PrintTo(const crash_operation& op, std::ostream* out) { *out << op.name; }

class crash_state_test : public ops_fixture, public ::testing::WithParamInterface<crash_operation> {};

TEST_P(crash_state_test, every_power_cut_state_keeps_each_record_old_or_new) {
  const crash_operation& op = GetParam();
  if (op.finding != nullptr && !crash_check_known_findings()) GTEST_SKIP() << "a known finding: " << op.finding;
  ASSERT_EQ(::mkdir(memo_folder, 0700), 0);
  op.fixture();
  if (HasFatalFailure()) return;
  const std::string path = std::string(memo_folder) + "/" + op.file;
  crash_check_expectation expected;
  expected.memo_name = op.file;
  struct stat st;
  expected.missing_before = ::stat(path.c_str(), &st) != 0;
  expected.before = records_now(path);

  crash_log log;
  {
    crash_recorder_scope scope;
    ASSERT_TRUE(crash_recorder_begin(memo_folder));
    op.operation();
    log = crash_recorder_end();
  }
  if (HasFatalFailure()) return;
  expected.after = records_now(path);
  memo_fixture_clear_state();
  if (op.changes_records) {
    EXPECT_NE(expected.after, expected.before) << "the operation changed no record";
  }

  // The log explains the folder as the operation left it, and the
  // operation wrote, synced and told something done: a log without them
  // would check nothing.
  for (const std::string& line : log.unexplained) ADD_FAILURE() << "not in the log: " << line;
  int writes = 0;
  int syncs = 0;
  int acknowledged = 0;
  for (const crash_event& e : log.events) {
    writes += e.kind == crash_event_write;
    syncs += e.kind == crash_event_sync;
    acknowledged += e.kind == crash_event_acknowledged;
  }
  EXPECT_GT(writes, 0);
  EXPECT_GT(syncs, 0);
  EXPECT_GT(acknowledged, 0);

  crash_check_expect_every_state(op.name, log, expected, dir_.path, quick_full_up_to, quick_sample);
}

// Where the entry of record `name` of the memo file lies, and the
// directory blocks, as the checker reads them.
struct entry_place {
  int32_t entry = -1;
  std::vector<int32_t> directory;
};

entry_place place_of(const std::string& name) {
  memo_check_report report;
  memo_check_file(memo_path.c_str(), crash_check_mode, &report);
  entry_place place;
  place.directory = report.directory_blocks;
  for (const memo_check_record& r : report.records) {
    if (r.name == key(name)) place.entry = r.entry_position;
  }
  return place;
}

// How a replace is to switch its entry, told from where the entry lies
// after it.
enum expected_switch : int { switch_in_place = 0, switch_moved = 1, switch_copied = 2 };

// Replace record R(j+1), in entry j of a full directory block of 30 but
// for the one entry `freed`, with new lines, and with a new remark when
// `new_remark`.
crash_operation straddling_replace(int j, int freed, bool new_remark, int expected) {
  crash_operation op;
  op.name = std::string("replace_entry_") + std::to_string(j) + "_free_entry_" + std::to_string(freed) +
            (new_remark ? "_new_remark" : "_same_remark");
  op.fixture = [freed] {
    numbered_records(30);
    memo_fixture_delete(numbered(freed + 1));
  };
  op.operation = [j, new_remark, expected] {
    const std::string name = numbered(j + 1);
    const entry_place before = place_of(name);
    const std::string remark = new_remark ? "a new remark for " + name : "remark " + name;
    ASSERT_GE(memo_fixture_add(name, remark, {"new line of " + name, "and one more"}), 0);
    acknowledge_record(name);
    const entry_place after = place_of(name);
    const int kind = after.directory != before.directory
                         ? switch_copied
                         : (after.entry != before.entry ? switch_moved : switch_in_place);
    EXPECT_EQ(kind, expected) << "entry " << j << " at " << before.entry << " went to " << after.entry;
  };
  return op;
}

// The sector of the first name byte of entry j of a directory block
// (each starts 128 bytes past a sector boundary).
int name_sector(int j) {
  return (memo_header_size + memo_first_entry_offset + memo_entry_size * j + memo_entry_name) / 512;
}

// Entries 5, 13, 20 and 28 cross a sector boundary.  With the remark as
// it was, only first_block and last_block change: in one sector for 5,
// 20 and 28, across one for 13.  A free entry whose first name byte
// shares the sector of the entry's own takes the new entry; without one
// the directory block is copied.
const struct {
  int j;
  int same_sector;    // a free entry there
  int other_sector;   // a free entry elsewhere only
} straddling[] = {{5, 2, 10}, {13, 16, 5}, {20, 17, 5}, {28, 29, 5}};

TEST(crash_state_fixture, the_straddling_entries_cross_a_sector_and_their_free_entries_lie_where_they_should) {
  for (const auto& s : straddling) {
    const int first = memo_header_size + memo_first_entry_offset + memo_entry_size * s.j;
    EXPECT_NE(first / 512, (first + memo_entry_size - 1) / 512) << s.j;
    EXPECT_EQ(name_sector(s.same_sector), name_sector(s.j)) << s.j;
    EXPECT_NE(name_sector(s.other_sector), name_sector(s.j)) << s.j;
  }
}

std::vector<crash_operation> operations() {
  std::vector<crash_operation> ops;
  ops.push_back({"add", three_records, [] {
                   ASSERT_GE(memo_fixture_add("DELTA", "fourth", {"delta one", "delta two"}), 0);
                   acknowledge_record("DELTA");
                 }});
  ops.push_back({"add_to_an_empty_file", [] { memo_fixture_open_new(memo_path); },
                 [] {
                   ASSERT_GE(memo_fixture_add("FIRST", "the first", {"one"}), 0);
                   acknowledge_record("FIRST");
                 }});
  ops.push_back({"add_the_31st_record", [] { numbered_records(30); },
                 [] {
                   ASSERT_GE(memo_fixture_add("R31", "remark R31", {"line of R31"}), 0);
                   acknowledge_record("R31");
                 }});
  ops.push_back({"replace_in_place", three_records, [] {
                   ASSERT_GE(memo_fixture_add("BETA", "second", {"beta, short now"}), 0);
                   acknowledge_record("BETA");
                 }});
  ops.push_back({"replace_in_place_new_remark", three_records, [] {
                   ASSERT_GE(memo_fixture_add("BETA", "another remark", {"beta", "longer"}), 0);
                   acknowledge_record("BETA");
                 }});
  for (const auto& s : straddling) {
    for (bool new_remark : {false, true}) {
      const bool in_place = !new_remark && s.j != 13;
      ops.push_back(straddling_replace(s.j, s.same_sector, new_remark, in_place ? switch_in_place : switch_moved));
      ops.push_back(straddling_replace(s.j, s.other_sector, new_remark, in_place ? switch_in_place : switch_copied));
    }
  }
  ops.push_back({"delete_one", three_records, [] {
                   ASSERT_EQ(record_delete_named(reinterpret_cast<const uint8_t*>(key("BETA").c_str())).value, 1);
                   acknowledge_record("BETA");
                 }});
  ops.push_back({"delete_two", three_records, [] {
                   for (const char* name : {"ALPHA", "GAMMA"}) {
                     ASSERT_EQ(record_delete_named(reinterpret_cast<const uint8_t*>(key(name).c_str())).value, 1);
                     acknowledge_record(name);
                   }
                 }});
  // More records than one group of the commit holds, each a file of its own.
  ops.push_back({"batch_import",
                 [] {
                   three_records();
                   std::string batch;
                   for (int i = 1; i <= memo_commit_group_records + 44; ++i) {
                     const std::string n = std::to_string(i);
                     test_dir_write_file("t" + n + ".txt", "text " + n + "\r\nsecond line\r\n");
                     batch += "t" + n + ".txt B" + n + " batch " + n + "\r\n";
                   }
                   test_dir_write_file("batch.lst", batch);
                 },
                 [] {
                   headless_keys("\"batch.lst\" Enter Enter");
                   transfer_files_to_records_batch();
                   EXPECT_EQ(headless_keys_left(), 0);
                   EXPECT_EQ(memo_record_count(), 3 + memo_commit_group_records + 44);
                   for (int i = 1; i <= memo_commit_group_records + 44; ++i) {
                     std::string name = "B";
                     acknowledge_record(name.append(std::to_string(i)));
                   }
                 }});
  ops.push_back({"condense", three_records, [] {
                   const condense_hooks hooks = {nullptr, nullptr, nullptr, nullptr};
                   const memo_result condensed = condense_memo_file_with(&hooks);
                   ASSERT_TRUE(memo_ok(condensed));
                   ASSERT_EQ(condensed.count, 0);
                   crash_recorder_acknowledge(crash_check_file_done);
                   for (const char* name : {"ALPHA", "BETA", "GAMMA"}) acknowledge_record(name);
                 },
                 memo_name, nullptr, false});
  ops.push_back({"create",
                 [] { test_dir_write_file(std::string(memo_folder) + "/other.txt", "another file of the folder\n"); },
                 [] {
                   ASSERT_TRUE(memo_ok(memo_create("memo/new.mem")));
                   crash_recorder_acknowledge(crash_check_file_done);
                 },
                 "new.mem", nullptr, false});
  return ops;
}

INSTANTIATE_TEST_SUITE_P(operation, crash_state_test, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<crash_operation>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The harness itself: hand-made write orders through `file_io`, some
// keeping the model and some breaking it.  A harness that checks nothing,
// or that misses a part of the model (a write torn at a sector, a name
// not yet durable, work told done before its sync), fails here.

// The file of numbered_records(1): the header, the directory block at 128
// and R01's block at 2176.  BRAVO goes into entry 1 with a block at 4224.
const int32_t bravo_block = 4224;
const int32_t bravo_entry = memo_header_size + memo_first_entry_offset + memo_entry_size;

int open_memo() {
  const int fd = file_io.open(memo_path.c_str(), file_read_write);
  EXPECT_GE(fd, 0);
  return fd;
}

void put(int fd, int64_t at, const std::string& bytes) {
  EXPECT_EQ(file_io_pwrite(fd, at, bytes.data(), static_cast<long>(bytes.size())), static_cast<long>(bytes.size()));
}

void flush(int fd) { EXPECT_EQ(file_io.sync(fd), 0); }

std::string content_block(const std::string& line) {
  std::string block(memo_block_size, static_cast<char>(memo_block_filler));
  block.replace(0, 4, memo_fixture_le32(memo_no_block));
  block.replace(memo_block_lines, line.size() + 1, line + std::string(1, '\0'));
  return block;
}

std::string entry_bytes(int32_t block, const std::string& name, const std::string& remark) {
  return memo_fixture_le32(block) + memo_fixture_le32(block) + key(name) +
         memo_fixture_padded(remark, memo_remark_size);
}

// The header of the memo file with file_length `length`.
std::string header_with_length(int32_t length) {
  std::string header = test_dir_read_file(memo_path).substr(0, memo_header_size);
  header.replace(memo_header_file_length, 4, memo_fixture_le32(length));
  return header;
}

void bravo_entry_first() {
  const int fd = open_memo();
  put(fd, bravo_entry, entry_bytes(bravo_block, "BRAVO", "b"));
  put(fd, 0, header_with_length(bravo_block + memo_block_size));
  put(fd, bravo_block, content_block("bravo"));
  flush(fd);
  file_io.close(fd);
  acknowledge_record("BRAVO");
}

// The block and the header covering it on the disk before the entry that
// names it; `sync_entry` false: told done before the entry's own sync.
void bravo_in_order(bool sync_entry) {
  const int fd = open_memo();
  put(fd, bravo_block, content_block("bravo"));
  put(fd, 0, header_with_length(bravo_block + memo_block_size));
  flush(fd);
  put(fd, bravo_entry, entry_bytes(bravo_block, "BRAVO", "b"));
  if (sync_entry) flush(fd);
  file_io.close(fd);
  acknowledge_record("BRAVO");
}

// R06's entry (entry 5, bytes 476..543, across the sector boundary at
// 512) switched in one write to a new block and a new remark, the block
// durable first: whole where writes cannot tear, mixed where they can.
void entry_across_a_sector() {
  const int32_t block = memo_header_size + memo_block_size * 7;
  const int fd = open_memo();
  put(fd, block, content_block("a new R06"));
  put(fd, 0, header_with_length(block + memo_block_size));
  flush(fd);
  put(fd, memo_header_size + memo_first_entry_offset + memo_entry_size * 5,
      entry_bytes(block, "R06", "a new remark, long enough to cross the sector"));
  flush(fd);
  file_io.close(fd);
  acknowledge_record("R06");
}

// A new memo file: in place, or under another name renamed into place,
// with or without a sync of the folder after.
void new_file(bool renamed, bool sync_folder) {
  const std::string target = std::string(memo_folder) + "/new.mem";
  const std::string written = renamed ? std::string(memo_folder) + "/new.tmp" : target;
  const int fd = file_io.open(written.c_str(), renamed ? file_create_private : file_create);
  ASSERT_GE(fd, 0);
  uint8_t header[memo_header_size];
  memo_fresh_header(header);
  put(fd, 0, std::string(reinterpret_cast<const char*>(header), memo_header_size));
  flush(fd);
  file_io.close(fd);
  if (renamed) {
    ASSERT_EQ(file_io.rename(written.c_str(), target.c_str()), 0);
  }
  if (sync_folder) {
    ASSERT_EQ(file_io.sync_directory(memo_folder), 0);
  }
  crash_recorder_acknowledge(crash_check_file_done);
}

struct order_case {
  const char* title;
  int records;          // numbered records in the file before, 0: no memo file
  std::string file;     // the memo file the sequence leaves
  std::function<void()> sequence;
  bool torn;
  int found;            // crash_check_whole: no state fails; else an outcome some states must have
};

using crash_state_harness_test = ops_fixture;

TEST_F(crash_state_harness_test, the_harness_finds_every_order_that_breaks_the_model_and_passes_the_others) {
  const order_case cases[] = {
      {"an entry written before the block it names, no sync between", 1, memo_name, bravo_entry_first, true,
       crash_check_damaged},
      {"the same without torn writes", 1, memo_name, bravo_entry_first, false, crash_check_damaged},
      {"the block and its header synced before the entry", 1, memo_name, [] { bravo_in_order(true); }, true,
       crash_check_whole},
      {"told done before the entry is synced", 1, memo_name, [] { bravo_in_order(false); }, true,
       crash_check_lost_or_mixed},
      {"an entry switched across a sector boundary, torn", 6, memo_name, entry_across_a_sector, true,
       crash_check_lost_or_mixed},
      {"the same where writes cannot tear", 6, memo_name, entry_across_a_sector, false, crash_check_whole},
      {"a new file renamed into place, the folder synced", 0, "new.mem", [] { new_file(true, true); }, true,
       crash_check_whole},
      {"a new file renamed into place, the folder never synced", 0, "new.mem", [] { new_file(true, false); }, true,
       crash_check_not_open},
      {"a new file made under its own name", 0, "new.mem", [] { new_file(false, true); }, true, crash_check_not_open},
  };
  int run = 0;
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string folder = std::string("case") + std::to_string(run++);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(memo_folder, 0700), 0);
    if (c.records > 0) {
      numbered_records(c.records);
      memo_fixture_clear_state();
    }
    crash_check_expectation expected;
    expected.memo_name = c.file;
    expected.missing_before = c.records == 0;
    expected.before = records_now(std::string(memo_folder) + "/" + c.file);
    crash_log log;
    {
      crash_recorder_scope scope;
      ASSERT_TRUE(crash_recorder_begin(memo_folder));
      c.sequence();
      log = crash_recorder_end();
    }
    expected.after = records_now(std::string(memo_folder) + "/" + c.file);
    crash_plan plan;
    plan.full_up_to = 12;
    plan.sample = 400;
    plan.torn = c.torn;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const crash_check_summary summary = crash_check_run(log, plan, expected, here);
    EXPECT_GT(summary.tried, 1);
    std::string findings;
    for (const std::string& f : summary.findings) findings += f + "\n";
    const int64_t counted[] = {summary.tried - summary.violations(), summary.lost_or_mixed, summary.not_open,
                               summary.damaged};
    if (c.found == crash_check_whole) {
      EXPECT_EQ(summary.violations(), 0) << findings << crash_states_describe_log(log);
    } else {
      EXPECT_GT(counted[c.found], 0) << summary.lost_or_mixed << " lost or mixed, " << summary.not_open
                                     << " not open, " << summary.damaged << " damaged\n"
                                     << crash_states_describe_log(log);
    }
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
  }
}

}  // namespace
