#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memo/memo_deleted.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_report.h"
#include "ops/condense.h"
#include "support/ops_fixture.h"
#include "support/test_clock.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "platform/system_clock.h"
#include "platform/leftover_files.h"
#include "store/list_store.h"
#include "ui/message_box.h"
#include "support/file_faults.h"
#include "support/headless.h"
#include "support/test_dir.h"

namespace {

using condense_test = ops_fixture;

const int block = 2048;

// One record as the test knows it.
struct test_record {
  std::string name;
  std::string remark;
  std::vector<std::string> lines;
};

std::string padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The payloads (bytes 4..2047) of the blocks of `record`'s content chain,
// as the checker found it, in the file image `bytes`.
std::vector<std::string> chain_payloads(const std::string& bytes, const memo_check_record& record) {
  std::vector<std::string> payloads;
  for (int32_t p : record.blocks) payloads.push_back(bytes.substr(static_cast<size_t>(p) + 4, block - 4));
  return payloads;
}

// The fixture's pinned day, as a new header holds it.
std::string today() { return test_clock_date_text(); }

// The first line of the error box on the screen: the interior of the box
// whose second line is "< Press any key to continue >" (the longer line,
// two cells in from the frame).
std::string box_message(const headless_snapshot& shot) {
  const std::string press = "< Press any key to continue >";
  size_t at = shot.text_at(22, 0, 80).find(press);
  if (at == std::string::npos || at < 2) return "(no error box)";
  std::string line = shot.text_at(21, static_cast<int>(at) - 2, static_cast<int>(press.size()) + 4);
  size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : memo_fixture_trim(line.substr(start));
}

// Header bytes 26..127 of every memo file this system makes.
std::string fixed_header_tail() {
  std::string tail(8, '\0');
  for (int v : {4, 16, 44, 68, 30}) {
    tail.push_back(static_cast<char>(v));
    tail.push_back('\0');
  }
  tail.append(84, '\x1A');
  return tail;
}

void add_records(const std::vector<test_record>& records) {
  for (const test_record& r : records) memo_fixture_add(r.name, r.remark, r.lines);
}

// Lines of `count` x 900 bytes of `fill`, then a short closing line.
std::vector<std::string> lines_of(int count, char fill, const std::string& closing) {
  std::vector<std::string> lines(static_cast<size_t>(count), std::string(900, fill));
  lines.push_back(closing);
  return lines;
}

// 32 records, added out of order, with 0 to 4 long lines (1 or 2 blocks),
// one of 7 long lines (4 blocks) and one with no line at all; three more
// records added among them and deleted again, so the file holds free
// blocks and empty entries.
std::vector<test_record> build_scattered_file(const std::string& path) {
  memo_fixture_open_new(path);
  std::vector<test_record> kept;
  for (int i = 0; i < 32; ++i) {
    int k = (i * 7) % 32;   // a permutation of 0..31
    char name[8];
    std::snprintf(name, sizeof name, "R%02d", k);
    test_record r{name, std::string("remark ") + name, lines_of(k % 5, static_cast<char>('a' + k % 26), name)};
    if (k == 5) r.lines = lines_of(7, 'q', "long");
    if (k == 9) r.lines.clear();
    add_records({r});
    kept.push_back(r);
    if (i % 11 == 3) {
      std::string doomed = "DEL" + std::to_string(i);
      memo_fixture_add(doomed, "to go", lines_of(3, 'z', doomed));
    }
  }
  for (const char* doomed : {"DEL3", "DEL14", "DEL25"}) memo_fixture_delete(doomed);
  std::sort(kept.begin(), kept.end(), [](const test_record& a, const test_record& b) { return a.name < b.name; });
  return kept;
}

// ---------------------------------------------------------------------------
// The temporary file's path.

TEST(condense_temporary_path_test, keeps_the_directory_part_of_the_memo_path) {
  struct row {
    const char* memo_path;
    const char* expected;
  };
  const row rows[] = {
      {"C:\\DATA\\NOTES.MEM", "C:\\DATA\\$QJ7MEMO.#%$"},
      {"A:NOTES.MEM", "A:$QJ7MEMO.#%$"},
      {"NOTES.MEM", "$QJ7MEMO.#%$"},
      {"data/sub/notes.mem", "data/sub/$QJ7MEMO.#%$"},
      {"/srv/memo/notes", "/srv/memo/$QJ7MEMO.#%$"},
      {"/notes", "/$QJ7MEMO.#%$"},
      {"dir/", "dir/$QJ7MEMO.#%$"},
  };
  for (const row& r : rows) {
    char out[128];
    ASSERT_EQ(condense_temporary_path(r.memo_path, out, sizeof out), 0) << r.memo_path;
    EXPECT_STREQ(out, r.expected) << r.memo_path;
  }
}

TEST(condense_temporary_path_test, refuses_a_buffer_too_small) {
  char out[13];   // the name and its NUL fit exactly
  EXPECT_EQ(condense_temporary_path("notes", out, sizeof out), 0);
  EXPECT_STREQ(out, "$QJ7MEMO.#%$");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(condense_temporary_path("d/notes", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------
// The new file.

TEST_F(condense_test, new_file_holds_directory_blocks_and_content_in_order_block_for_block) {
  std::vector<test_record> records = build_scattered_file("notes.mem");
  const std::string old = test_dir_read_file("notes.mem");
  ASSERT_NE(memo_fixture_get32(old, 8), -1) << "the fixture has free blocks";
  const std::map<std::string, memo_check_record> old_entries = memo_fixture_records("notes.mem");
  ASSERT_EQ(old_entries.size(), 32u);
  const int old_fd = memo.fd;

  condense_memo_file();   // no message box may come up (the headless console would stop the test)

  EXPECT_EQ(memo_fixture_check("notes.mem"), "") << "every block on its chain, nothing else in the file";
  const std::string now = test_dir_read_file("notes.mem");
  ASSERT_GE(now.size(), 128u);
  EXPECT_EQ(now.substr(0, 4), "QJ7x");
  EXPECT_EQ(memo_fixture_get32(now, 4), static_cast<int32_t>(now.size())) << "file_length";
  EXPECT_EQ(memo_fixture_get32(now, 8), -1) << "free_head";
  EXPECT_EQ(memo_fixture_get32(now, 12), 128) << "directory_head";
  EXPECT_EQ(now.substr(16, 10), today());
  EXPECT_EQ(now.substr(26, 102), fixed_header_tail());

  // Directory block 1, the content of records 1..30, directory block 2,
  // the content of records 31 and 32, in name order.
  size_t pos = 128;
  size_t directory = 0;
  size_t previous_directory = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    if (r % 30 == 0) {
      SCOPED_TRACE("directory block before record " + std::to_string(r + 1));
      if (r > 0) {
        EXPECT_EQ(memo_fixture_get32(now, previous_directory), static_cast<int32_t>(pos)) << "link";
      }
      EXPECT_EQ(memo_fixture_get32(now, pos + 4), 0) << "reserved word";
      previous_directory = directory = pos;
      pos += block;
    }
    SCOPED_TRACE(records[r].name);
    const std::string name = padded(records[r].name, 16);
    const size_t e = directory + 8 + 68 * (r % 30);
    EXPECT_EQ(now.substr(e + 8, 16), name);
    EXPECT_EQ(now.substr(e + 24, 44), padded(records[r].remark, 44));
    EXPECT_EQ(memo_fixture_get32(now, e), static_cast<int32_t>(pos)) << "first_block";
    auto found = old_entries.find(name);
    ASSERT_NE(found, old_entries.end());
    const std::vector<std::string> payloads = chain_payloads(old, found->second);
    ASSERT_FALSE(payloads.empty());
    for (size_t b = 0; b < payloads.size(); ++b) {
      EXPECT_EQ(now.substr(pos + 4, block - 4), payloads[b]) << "block " << b;
      int32_t link = memo_fixture_get32(now, pos);
      EXPECT_EQ(link, b + 1 == payloads.size() ? -1 : static_cast<int32_t>(pos + block)) << "link of block " << b;
      pos += block;
    }
    EXPECT_EQ(memo_fixture_get32(now, e + 4), static_cast<int32_t>(pos - block)) << "last_block";
  }
  EXPECT_EQ(memo_fixture_get32(now, previous_directory), -1) << "the last directory block ends the chain";
  EXPECT_EQ(now.size(), pos) << "nothing after the last record's content";
  // The rest of directory block 2 is free (all zero).
  const size_t used = 8 + 68 * (records.size() % 30);
  EXPECT_EQ(now.substr(directory + used, block - used), std::string(block - used, '\0'));

  // The condensed file is the open memo file, locked, with its directory.
  EXPECT_NE(memo.fd, -1);
  EXPECT_NE(memo.fd, old_fd) << "opened again after the rename";
  EXPECT_STREQ(memo.path, "notes.mem");
  EXPECT_EQ(memo_fixture_get32(std::string(reinterpret_cast<const char*>(memo.header), 128), 4),
            static_cast<int32_t>(now.size()));
  EXPECT_EQ(memo_record_count(), 32);
  EXPECT_EQ(memo_space_in_use(), static_cast<int32_t>(now.size()) - 128) << "efficiency 100 %";
  int probe = file_io.open("notes.mem", file_read_only);
  ASSERT_GE(probe, 0);
  EXPECT_NE(file_io.lock(probe), 0) << "the condensed file is held locked";
  file_io.close(probe);
  EXPECT_EQ(test_dir_listing("."), "notes.mem") << "no temporary file left";

  // The records read back line for line through the memo file functions.
  for (const test_record& r : records) {
    uint8_t name[17];
    memo_pad_field(r.name.c_str(), name, 16);
    int32_t entry_position = memo_fixture_value(memo_find_record(name));
    ASSERT_GT(entry_position, 0) << r.name;
    memo_entry entry;
    ASSERT_EQ(memo_fixture_value(memo_read_entry(entry_position, &entry)), 0);
    std::vector<std::string> lines;
    auto collect = [](const uint8_t* line, int length, int, void* context) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(line),
                                                                     static_cast<size_t>(length));
      return memo_read_go_on;
    };
    ASSERT_EQ(memo_fixture_value(memo_read_lines(entry.first_block, collect, &lines)), 0);
    EXPECT_EQ(lines, r.lines) << r.name;
  }
  // And as the checker reads them from the file.
  const std::map<std::string, memo_check_record> condensed = memo_fixture_records("notes.mem");
  ASSERT_EQ(condensed.size(), records.size());
  for (const test_record& r : records) EXPECT_EQ(condensed.at(padded(r.name, 16)).lines, r.lines) << r.name;
}

// What the in-memory directory says, to be held against a load.
struct directory_view {
  std::vector<std::string> images;
  int32_t space_used;
  int64_t space_counted;
  bool current;
  int16_t sort_order;
};

directory_view view_directory() {
  directory_view v{{}, memo_space_in_use(), memo.space_counted, memo_directory_is_current(), memo.directory_sort_order};
  for (int32_t i = 0; i < memo_record_count(); ++i) {
    uint8_t image[memo_image_size];
    EXPECT_EQ(memo_directory_image(i, image), 0);
    v.images.emplace_back(reinterpret_cast<const char*>(image), sizeof image);
  }
  return v;
}

void expect_same_directory(const directory_view& a, const directory_view& b) {
  EXPECT_EQ(a.images, b.images);
  EXPECT_EQ(a.space_used, b.space_used);
  EXPECT_EQ(a.space_counted, b.space_counted);
  EXPECT_EQ(a.current, b.current);
  EXPECT_EQ(a.sort_order, b.sort_order);
}

// The condensed file's directory is taken from the copy instead of being
// read again where that gives what a load gives; either way it must be
// exactly what loading the new file builds, also for a file of two
// entries that differ only in their first block (their order then comes
// from the new first blocks) and after the sort order changed since the
// load.  Adding a record next must find its entry as in a loaded file.
TEST_F(condense_test, the_condensed_files_directory_is_what_loading_it_gives) {
  struct row {
    const char* what;
    int16_t loaded_descending;
    int16_t condensed_descending;
    bool twin_entries;
  };
  for (const row r : {row{"ascending", 0, 0, false}, row{"descending", 1, 1, false},
                      row{"sort order changed since the load", 0, 1, false},
                      row{"twin entries, ascending", 0, 0, true}, row{"twin entries, descending", 1, 1, true}}) {
    SCOPED_TRACE(r.what);
    memo.sort_descending = r.loaded_descending;
    build_scattered_file("dir.mem");
    if (r.twin_entries) {
      // R01's entry takes R00's name and remark: two entries that differ
      // in their first block only.
      memo_fixture_clear_state();
      std::string bytes = test_dir_read_file("dir.mem");
      size_t r00 = bytes.find(padded("R00", 16));
      size_t r01 = bytes.find(padded("R01", 16));
      ASSERT_NE(r00, std::string::npos);
      ASSERT_NE(r01, std::string::npos);
      bytes.replace(r01, 16 + 44, bytes.substr(r00, 16 + 44));
      test_dir_write_file("dir.mem", bytes);
      memo.sort_descending = r.loaded_descending;
      memo_fixture_open("dir.mem");
    }
    memo.sort_descending = r.condensed_descending;
    condense_memo_file();
    // (The checker refuses a name that repeats.)
    if (!r.twin_entries) {
      ASSERT_EQ(memo_fixture_check("dir.mem"), "");
    }
    ASSERT_EQ(memo_record_count(), 32);
    const directory_view condensed = view_directory();
    ASSERT_EQ(memo_fixture_value(memo_load_directory()), 0);
    expect_same_directory(condensed, view_directory());

    // A record added to the condensed file as opened by the condense, and
    // the same record added to the file loaded afresh: the same bytes.
    condense_memo_file();
    const std::string before_add = test_dir_read_file("dir.mem");
    ASSERT_GT(memo_fixture_add("NEW", "added", {"one line"}), 0);
    const directory_view added = view_directory();
    const std::string after_add = test_dir_read_file("dir.mem");
    memo_fixture_clear_state();
    test_dir_write_file("dir.mem", before_add);
    memo.sort_descending = r.condensed_descending;
    memo_fixture_open("dir.mem");
    ASSERT_GT(memo_fixture_add("NEW", "added", {"one line"}), 0);
    EXPECT_EQ(test_dir_read_file("dir.mem"), after_add);
    expect_same_directory(added, view_directory());
    memo_fixture_clear_state();
    unlink("dir.mem");
  }
  memo.sort_descending = 0;
}

// The copy reads a chain's consecutive blocks together and must still
// follow every link: chains that go on block after block, turn back, skip
// over the other record's blocks or end at the file's last block, each
// copied block for block with its lines and new links.
TEST_F(condense_test, chains_in_any_block_order_are_copied_block_for_block) {
  const std::vector<std::vector<int>> shapes = {
      {1, 2, 3, 6, 7, 4}, {3, 2, 1}, {1, 2, 3, 4, 5, 6}, {6, 1, 2}, {4, 5, 6, 7, 8}, {2}};
  const int blocks = 8;
  for (const std::vector<int>& a_chain : shapes) {
    std::vector<int> b_chain;
    for (int k = 1; k <= blocks; ++k) {
      if (std::find(a_chain.begin(), a_chain.end(), k) == a_chain.end()) b_chain.push_back(k);
    }
    SCOPED_TRACE("A's chain of " + std::to_string(a_chain.size()) + " blocks from block " +
                 std::to_string(a_chain.front()));
    auto at = [](int k) { return 128 + block * k; };
    std::string bytes = memo_fixture_header(at(blocks + 1), -1, 128);
    bytes.resize(static_cast<size_t>(at(blocks + 1)), '\x1A');
    std::string directory = memo_fixture_le32(-1) + memo_fixture_le32(0);
    std::map<std::string, std::vector<std::string>> lines;
    for (const auto& [name, chain] : {std::pair<std::string, std::vector<int>>{"A", a_chain}, {"B", b_chain}}) {
      directory += memo_fixture_le32(at(chain.front())) + memo_fixture_le32(at(chain.back())) +
                   padded(name, 16) + padded("remark " + name, 44);
      for (size_t i = 0; i < chain.size(); ++i) {
        const std::string line = name + std::to_string(i) + " in block " + std::to_string(chain[i]);
        lines[name].push_back(line);
        const int32_t next = i + 1 < chain.size() ? at(chain[i + 1]) : -1;
        bytes.replace(static_cast<size_t>(at(chain[i])), 4 + line.size() + 1,
                      memo_fixture_le32(next) + line + std::string(1, '\0'));
      }
    }
    directory.resize(block, '\0');
    bytes.replace(128, block, directory);
    test_dir_write_file("shapes.mem", bytes);
    ASSERT_EQ(memo_fixture_check("shapes.mem"), "");
    memo_fixture_open("shapes.mem");

    condense_memo_file();

    ASSERT_EQ(memo_fixture_check("shapes.mem"), "");
    const std::map<std::string, memo_check_record> condensed = memo_fixture_records("shapes.mem");
    ASSERT_EQ(condensed.size(), 2u);
    for (const auto& [name, expected] : lines) {
      const memo_check_record& r = condensed.at(padded(name, 16));
      EXPECT_EQ(r.lines, expected) << name;
      ASSERT_EQ(r.blocks.size(), expected.size()) << name << ": one line a block, block for block";
      for (size_t i = 1; i < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i], r.blocks[i - 1] + block) << name;
    }
    EXPECT_EQ(test_dir_read_file("shapes.mem").size(), static_cast<size_t>(at(blocks + 1))) << "nothing more";
    memo_fixture_clear_state();
    unlink("shapes.mem");
  }
}

TEST_F(condense_test, a_second_condense_gives_the_same_file) {
  build_scattered_file("twice.mem");
  condense_memo_file();
  EXPECT_EQ(memo_fixture_check("twice.mem"), "");
  const std::string first = test_dir_read_file("twice.mem");
  condense_memo_file();
  EXPECT_EQ(memo_fixture_check("twice.mem"), "");
  const std::string second = test_dir_read_file("twice.mem");
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(second.substr(0, 16), first.substr(0, 16));
  EXPECT_EQ(second.substr(26), first.substr(26));
}

TEST_F(condense_test, a_file_whose_records_were_all_deleted_becomes_a_bare_header) {
  memo_fixture_open_new("empty.mem");
  memo_fixture_add("ONE", "r", {"a"});
  memo_fixture_add("TWO", "r", {"b"});
  memo_fixture_delete("ONE");
  memo_fixture_delete("TWO");
  ASSERT_EQ(memo_record_count(), 0) << "a directory without records in use";
  condense_memo_file();
  EXPECT_EQ(memo_fixture_check("empty.mem"), "");
  const std::string now = test_dir_read_file("empty.mem");
  ASSERT_EQ(now.size(), 128u);
  EXPECT_EQ(now.substr(0, 4), "QJ7x");
  EXPECT_EQ(memo_fixture_get32(now, 4), 128);
  EXPECT_EQ(memo_fixture_get32(now, 8), -1);
  EXPECT_EQ(memo_fixture_get32(now, 12), -1);
  EXPECT_EQ(now.substr(16, 10), today());
  EXPECT_EQ(now.substr(26), fixed_header_tail());
  EXPECT_NE(memo.fd, -1);
  EXPECT_EQ(memo_record_count(), -1) << "no directory list: the information screen shows 0 records";
  EXPECT_EQ(test_dir_listing("."), "empty.mem");
}

TEST_F(condense_test, a_file_that_never_held_a_record_says_no_record_and_writes_nothing) {
  memo_fixture_open_new("new.mem");
  const std::string before = test_dir_read_file("new.mem");
  const int fd = memo.fd;
  auto shots = headless_run_steps({"Esc"}, condense_memo_file);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(box_message(shots[0]), "No Record");
  EXPECT_EQ(test_dir_read_file("new.mem"), before);
  EXPECT_EQ(test_dir_listing("."), "new.mem") << "no temporary file created";
  EXPECT_EQ(memo.fd, fd);
}

TEST_F(condense_test, the_temporary_file_goes_in_the_memo_files_directory) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  memo_fixture_open_new("sub/notes.mem");
  memo_fixture_add("A", "r", {"x"});
  static std::vector<std::string> created;
  created.clear();
  file_io.open = [](const char* path, int mode) {
    if (mode == file_create_private || mode == file_create) created.push_back(path);
    return file_io_native().open(path, mode);
  };
  condense_memo_file();
  file_io_reset();
  ASSERT_FALSE(created.empty());
  for (const std::string& path : created) EXPECT_EQ(path, "sub/$QJ7MEMO.#%$");
  EXPECT_EQ(test_dir_listing("sub"), "notes.mem");
  EXPECT_EQ(test_dir_listing("."), "sub");
  EXPECT_EQ(memo_fixture_get32(test_dir_read_file("sub/notes.mem"), 4), 128 + 2 * block);
  EXPECT_EQ(memo_fixture_check("sub/notes.mem"), "");
}

// The progress line, captured whenever the screen is shown, with a clock that moves
// on by clock_step milliseconds each time it is asked.
std::vector<std::string> progress_lines;
int64_t clock_now = 0;
int64_t clock_step = 0;
int64_t stepping_milliseconds() {
  int64_t now = clock_now;
  clock_now += clock_step;
  return now;
}
void capture_progress() { progress_lines.push_back(headless_text_at(21, 17, 46)); }
void no_key_waits() { console.keys_exhausted(); }
void no_bell() {}
const console_driver capturing_driver = {no_key_waits, no_bell, capture_progress, nullptr};

// A long record after a short one: its line, which had to wait, comes
// from inside its own copy once 100 ms have passed, not only when the next
// record's line does.
TEST_F(condense_test, a_long_record_s_line_is_shown_while_it_is_copied) {
  memo_fixture_open_new("long.mem");
  memo_fixture_add("A", "", {"a"});
  memo_fixture_add("B", "", std::vector<std::string>(600, std::string(2000, 'b')));   // 600 blocks
  memo_fixture_add("C", "", {"c"});
  progress_lines.clear();
  clock_now = 5000;
  clock_step = 40;
  system_clock.milliseconds = stepping_milliseconds;
  console_device_attach(&capturing_driver);
  condense_memo_file();
  console_device_attach(nullptr);
  system_clock_reset();
  EXPECT_EQ(memo_fixture_check("long.mem"), "");
  EXPECT_EQ(progress_lines, (std::vector<std::string>{"  1 of   3 .. Compress Record A               ",
                                                      "  2 of   3 .. Compress Record B               ",
                                                      "  3 of   3 .. Compress Record C               "}));
}

TEST_F(condense_test, progress_line_counts_the_records_with_their_names_at_most_ten_times_a_second) {
  memo_fixture_open_new("twelve.mem");
  const std::vector<std::string> names = {"KILO",  "ALPHA", "DIARY",  "BRAVO", "JULIET", "CHARLIE",
                                          "DELTA", "INDIA", "DELTB",  "HOTEL", "DELTC",  "GOLF"};
  for (const std::string& n : names) memo_fixture_add(n, "", {n});
  const std::string start = test_dir_read_file("twelve.mem");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> all;
  for (size_t i = 0; i < sorted.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%3zu of  12 .. Compress Record %-16s", i + 1, sorted[i].c_str());
    all.push_back(line);
  }
  ASSERT_EQ(all[6], "  7 of  12 .. Compress Record DIARY           ");
  struct row {
    int64_t step;                   // milliseconds between one record and the next
    std::vector<size_t> drawn;      // the records (1-based) whose line is shown
  };
  // The first record's line at once; then one only when 100 ms have gone
  // by since the last one shown; the last record's line always.
  const row rows[] = {
      {150, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {40, {1, 4, 7, 10, 12}},
      {99, {1, 3, 5, 7, 9, 11, 12}},
      {0, {1, 12}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.step);
    memo_fixture_clear_state();
    test_dir_write_file("twelve.mem", start);
    memo_fixture_open("twelve.mem");
    progress_lines.clear();
    clock_now = 5000;
    clock_step = r.step;
    system_clock.milliseconds = stepping_milliseconds;
    console_device_attach(&capturing_driver);
    condense_memo_file();
    console_device_attach(nullptr);
    system_clock_reset();
    EXPECT_EQ(memo_fixture_check("twelve.mem"), "");
    std::vector<std::string> expected;
    for (size_t k : r.drawn) expected.push_back(all[k - 1]);
    EXPECT_EQ(progress_lines, expected);
  }
  // The box: interior row 21 from column 15, 50 wide, in the message colours,
  // its frame on rows 20 and 22 and columns 14 and 65; it stays up.
  for (int c = 14; c <= 65; ++c) {
    EXPECT_EQ(headless_attr_at(20, c), 0x4E) << c;
    EXPECT_EQ(headless_attr_at(22, c), 0x4E) << c;
  }
  EXPECT_NE(headless_attr_at(21, 13), 0x4E);
  EXPECT_NE(headless_attr_at(21, 66), 0x4E);
  EXPECT_EQ(headless_text_at(21, 15, 2), "  ");
  EXPECT_EQ(headless_text_at(21, 17, 46), all.back());
}

// ---------------------------------------------------------------------------
// Refusals and failures: the old file stays byte for byte as it was, stays
// open, and no temporary file is left.

struct saved_state {
  std::string bytes;
  int fd;
  int32_t records;
};

saved_state save_state(const std::string& path) {
  return {test_dir_read_file(path), memo.fd, memo_record_count()};
}

void expect_untouched(const saved_state& before, const std::string& path, const std::string& listing) {
  EXPECT_EQ(test_dir_read_file(path), before.bytes) << "the memo file is byte for byte as it was";
  EXPECT_EQ(memo.fd, before.fd) << "the old file stays open";
  EXPECT_EQ(memo_record_count(), before.records);
  EXPECT_EQ(test_dir_listing("."), listing) << "no temporary file left behind";
}

// The text of the error box's first line.
TEST_F(condense_test, an_existing_file_of_the_temporary_name_is_never_touched) {
  memo_fixture_open_new("notes.mem");
  memo_fixture_add("A", "r", {"x"});
  memo_fixture_add("B", "r", {"y"});
  memo_fixture_delete("B");
  test_dir_write_file("$QJ7MEMO.#%$", "not ours");
  auto shots = headless_run_steps({}, condense_memo_file);
  EXPECT_EQ(shots.size(), 0u) << "the condense takes another name";
  EXPECT_EQ(test_dir_read_file("$QJ7MEMO.#%$"), "not ours");
  EXPECT_EQ(test_dir_listing("."), "$QJ7MEMO.#%$ notes.mem");
  EXPECT_EQ(memo_fixture_get32(test_dir_read_file("notes.mem"), 4), 128 + 2 * block);
  EXPECT_EQ(memo_fixture_check("notes.mem"), "");
}

TEST_F(condense_test, a_relative_path_that_names_another_file_by_now_is_refused) {
  // The file picker moves the current directory; memo.path is relative.
  struct row {
    const char* what;
    bool other_file;
  };
  for (const row r : {row{"no file of that name there", false}, row{"another file of that name there", true}}) {
    SCOPED_TRACE(r.what);
    memo_fixture_open_new("notes.mem");
    memo_fixture_add("A", "r", {"x"});
    const saved_state before = save_state("notes.mem");
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    if (r.other_file) test_dir_write_file("elsewhere/notes.mem", "someone else's notes");
    ASSERT_EQ(chdir("elsewhere"), 0);
    auto shots = headless_run_steps({"Esc"}, condense_memo_file);
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(box_message(shots[0]), "File can not open.");
    EXPECT_EQ(test_dir_listing("elsewhere"), r.other_file ? "notes.mem" : "");
    if (r.other_file) {
      EXPECT_EQ(test_dir_read_file("elsewhere/notes.mem"), "someone else's notes");
    }
    expect_untouched(before, "notes.mem", "elsewhere notes.mem");
    // Back to a clean directory for the next row.
    if (r.other_file) {
      ASSERT_EQ(unlink("elsewhere/notes.mem"), 0);
    }
    ASSERT_EQ(rmdir("elsewhere"), 0);
  }
}

// Failing the n-th call of one file service.
int calls = 0;
int fail_at = 0;
bool fail_short = false;
int old_memo_fd = -1;
bool wrote_old_file = false;

long failing_write(int fd, const void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (fd == old_memo_fd) wrote_old_file = true;
  if (++calls == fail_at) return fail_short ? file_faults_pwrite_short(fd, buffer, count, count / 2, offset) : -1;
  return file_io_native().pwrite(fd, buffer, count, offset);
}

// From the n-th read on, every read fails or comes back short of even a
// block (a read that is tried again fails again), until the rename.
bool renamed = false;
long failing_read(int fd, void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (++calls >= fail_at && fail_at > 0 && !renamed) {
    return fail_short ? file_faults_pread_short(fd, buffer, count, std::min(count / 2, 100L), offset) : -1;
  }
  return file_io_native().pread(fd, buffer, count, offset);
}

int failing_sync(int fd) {
  if (++calls == fail_at) return -1;
  return file_io_native().sync(fd);
}

// The content blocks of the fixture, in file order: a view cut at the
// n-th of them fails the copy of that block.
std::vector<int32_t> content_blocks;

int reads_at_rename = -1;
int counting_rename(const char* from, const file_identity* expected, const char* to) {
  reads_at_rename = calls;
  return file_io_native().rename_checked(from, expected, to);
}

// One way of failing a condense: `install` puts the failing service in
// place (the n-th call fails, or comes back short with fail_short, from
// fail_at), `counted` gives how many calls a whole condense makes.
struct condense_fault {
  const char* service;
  void (*install)();
  bool also_short;            // run again with the calls coming back short
  bool before_rename;         // only the calls before the rename are failed
  bool per_content_block;     // no calls counted: n is the n-th content block
  int least;                  // calls a whole condense makes at the least
  int most;                   // and at the most
  std::vector<std::string> messages;   // the error box shows one of them
};

// Calls of the service that a whole condense of a fresh copy of the
// fixture makes (before the rename, when `before_rename`).
int count_calls(const std::string& fixture, const condense_fault& fault) {
  // No fault left over from an earlier test may reach the open.
  calls = 0;
  fail_at = 0;
  test_dir_write_file("count.mem", fixture);
  memo_fixture_value(memo_open("count.mem"));
  std::strcpy(memo.path, "count.mem");
  int total = 0;
  {
    file_faults_scope faults;
    fault.install();
    calls = 0;
    reads_at_rename = -1;
    file_io.rename_checked = counting_rename;
    condense_memo_file();
    total = fault.before_rename ? reads_at_rename : calls;
  }
  if (fault.per_content_block) total = static_cast<int>(content_blocks.size());
  // Back to the fixture as the open file.
  memo_fixture_value(memo_open("notes.mem"));
  std::strcpy(memo.path, "notes.mem");
  unlink("count.mem");
  return total;
}

// A file of 32 records (two directory blocks, multi-block records) with
// free space, opened as notes.mem.
std::string failure_fixture() {
  build_scattered_file("notes.mem");
  return test_dir_read_file("notes.mem");
}

void run_failing(const saved_state& before, const condense_fault& fault, int n) {
  SCOPED_TRACE(std::string(fault.service) + " " + std::to_string(n) + (fail_short ? " (short)" : " (failed)"));
  calls = 0;
  fail_at = n;
  file_faults_value<int> old_fd(&old_memo_fd, memo.fd);
  wrote_old_file = false;
  renamed = false;
  std::vector<headless_snapshot> shots;
  {
    file_faults_scope faults;
    fault.install();
    file_io.rename_checked = [](const char* from, const file_identity* expected, const char* to) {
      renamed = true;
      return file_io_native().rename_checked(from, expected, to);
    };
    shots = headless_run_steps({"Esc"}, condense_memo_file);
  }
  ASSERT_EQ(shots.size(), 1u) << "one error box";
  EXPECT_NE(std::find(fault.messages.begin(), fault.messages.end(), box_message(shots[0])), fault.messages.end())
      << box_message(shots[0]);
  EXPECT_FALSE(wrote_old_file);
  expect_untouched(before, "notes.mem", "notes.mem");
}

// Every write, every read before the rename (with the blocks copied out of
// the mapped view, and with no view, each block read), the flush, and the
// view coming up short at each content block: a failure at any of them
// leaves the old file as it was and no temporary file.
TEST_F(condense_test, a_failed_write_read_flush_or_view_at_any_point_leaves_the_old_file_and_no_temporary_file) {
  const std::string fixture = failure_fixture();
  content_blocks.clear();
  for (const auto& [name, record] : memo_fixture_records("notes.mem")) {
    content_blocks.insert(content_blocks.end(), record.blocks.begin(), record.blocks.end());
  }
  std::sort(content_blocks.begin(), content_blocks.end());
  ASSERT_GT(content_blocks.size(), 32u) << "multi-block records";
  const std::vector<std::string> disk_error = {"Disk read error."};
  // The first reads check that the path still names the open file.
  const std::vector<std::string> read_error = {"Disk read error.", "File can not open."};
  const condense_fault faults[] = {
      // At least the new header, the blocks and the header at the end.
      {"write", [] { file_io.pwrite = failing_write; }, true, false, false, 3, 1 << 20, disk_error},
      {"read, blocks out of the view", [] { file_io.pread = failing_read; }, true, true, false, 1, 1 << 20, read_error},
      {"read, no view: the source blocks are read",
       [] {
         file_io.pread = failing_read;
         file_faults_refuse_views();
       },
       true, true, false, 11, 1 << 20, read_error},
      {"sync, once when the copy is done", [] { file_io.sync = failing_sync; }, false, false, false, 1, 1, disk_error},
      // The view comes up short where the fail_at-th content block starts
      // (nowhere while counting).
      {"view cut at a content block",
       [] { file_faults_cut_views_at(fail_at > 0 ? content_blocks[static_cast<size_t>(fail_at - 1)] : INT64_MAX); },
       false, false, true, 33, 1 << 20, disk_error},
  };
  std::map<std::string, int> counted;
  for (const condense_fault& fault : faults) {
    SCOPED_TRACE(fault.service);
    const int total = count_calls(fixture, fault);
    counted[fault.service] = total;
    ASSERT_GE(total, fault.least);
    ASSERT_LE(total, fault.most);
    const saved_state before = save_state("notes.mem");
    for (bool short_call : {false, true}) {
      if (short_call && !fault.also_short) continue;
      file_faults_value<bool> shortened(&fail_short, short_call);
      for (int n = 1; n <= total; ++n) {
        run_failing(before, fault, n);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_LT(counted["read, blocks out of the view"], counted["read, no view: the source blocks are read"])
      << "with the view, the blocks are copied, not read";
}

TEST_F(condense_test, a_failed_rename_or_close_leaves_the_old_file_and_no_temporary_file) {
  failure_fixture();
  const saved_state before = save_state("notes.mem");
  struct row {
    const char* what;
    void (*install)();
  };
  const row rows[] = {
      {"rename", [] { file_io.rename_checked = [](const char*, const file_identity*, const char*) { return -1; }; }},
      {"close of the new file", [] {
         file_io.close = [](int fd) {
           int r = file_io_native().close(fd);
           return fd == old_memo_fd ? r : -1;
         };
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    file_faults_value<int> old_fd(&old_memo_fd, memo.fd);
    std::vector<headless_snapshot> shots;
    {
      file_faults_scope faults;
      r.install();
      shots = headless_run_steps({"Esc"}, condense_memo_file);
    }
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(box_message(shots[0]), "Disk read error.");
    expect_untouched(before, "notes.mem", "notes.mem");
  }
}

// A directory that was loaded only in part (here: its second block could
// not be read when the file was opened) must not be taken for the whole
// file: the records it misses would be gone for good after the rename.
// The condense is refused whether or not the block can be read by now.
int32_t unreadable_block = -1;
long read_failing_at_block(int fd, void* buffer, long count, int64_t offset) {
  if (fd == memo.fd && count == block && offset == unreadable_block) return -1;
  return file_io_native().pread(fd, buffer, count, offset);
}

TEST_F(condense_test, a_directory_loaded_only_in_part_never_replaces_the_file) {
  struct row {
    const char* what;
    bool block_stays_unreadable;
  };
  for (const row r : {row{"the block reads again", false}, row{"the block stays unreadable", true}}) {
    SCOPED_TRACE(r.what);
    const std::string fixture = failure_fixture();
    unreadable_block = memo_fixture_get32(fixture, static_cast<size_t>(memo_fixture_get32(fixture, 12)));
    ASSERT_GT(unreadable_block, 128) << "the fixture has a second directory block";
    std::optional<file_faults_scope> faults(std::in_place);
    file_io.pread = read_failing_at_block;
    auto opened = headless_run_steps({"Esc"}, [] {
      memo_fixture_value(memo_open("notes.mem"));
      std::strcpy(memo.path, "notes.mem");
    });
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(box_message(opened[0]), "Disk read error.");
    ASSERT_EQ(memo_record_count(), 27) << "only the first directory block (3 entries free) was loaded";
    if (!r.block_stays_unreadable) faults.reset();
    const saved_state before = save_state("notes.mem");
    auto shots = headless_run_steps({"Esc"}, condense_memo_file);
    faults.reset();
    ASSERT_EQ(shots.size(), 1u) << "the condense is refused";
    EXPECT_EQ(box_message(shots[0]), "Disk read error.");
    expect_untouched(before, "notes.mem", "notes.mem");
    // Start the next row from a fresh file.
    memo_fixture_clear_state();
    unlink("notes.mem");
  }
}

// The swap file's handle, seen when the list store creates it.
int swap_fd = -1;
int watching_open(const char* path, int mode) {
  int fd = file_io_native().open(path, mode);
  std::string name = path;
  if (fd >= 0 && name.size() > 4 && name.substr(name.size() - 4) == ".WB$") swap_fd = fd;
  return fd;
}
long swap_failing_read(int fd, void* buffer, long count, int64_t offset) {
  if (fd == swap_fd) return -1;
  return file_io_native().pread(fd, buffer, count, offset);
}

std::string listing_without_swap(const std::string& directory) {
  std::string out;
  std::string all = test_dir_listing(directory) + " ";
  for (size_t start = 0, end; (end = all.find(' ', start)) != std::string::npos; start = end + 1) {
    std::string name = all.substr(start, end - start);
    if (!name.empty() && name.find(".WB$") == std::string::npos) out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

TEST_F(condense_test, a_directory_image_that_cannot_be_fetched_is_reported_and_nothing_replaced) {
  memo_fixture_open_new("notes.mem");
  memo_fixture_add("A", "r", {"x"});
  memo_fixture_add("B", "r", {"y"});
  const std::string before = test_dir_read_file("notes.mem");
  const int fd = memo.fd;
  // Push the directory's page out to the swap file with newer pages, then
  // make the swap file unreadable.
  swap_fd = -1;
  std::optional<file_faults_scope> faults(std::in_place);
  file_io.open = watching_open;
  int16_t filler = list_create();
  ASSERT_EQ(list_status, list_ok);
  const std::string entry(2000, 'f');
  for (int i = 0; i < 30; ++i) ASSERT_EQ(list_insert(filler, -1, entry.c_str(), 2000), 0);
  ASSERT_NE(swap_fd, -1) << "the directory page went to the swap file";
  file_io.pread = swap_failing_read;
  auto shots = headless_run_steps({"Esc"}, condense_memo_file);
  faults.reset();
  list_release(filler);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(box_message(shots[0]), "Memory not enough or disk full !");
  EXPECT_EQ(test_dir_read_file("notes.mem"), before);
  EXPECT_EQ(memo.fd, fd);
  EXPECT_EQ(listing_without_swap("."), "notes.mem");
}

}  // namespace

// While the error box of a failed rename waits for its key, the temporary
// file still exists: a signal (or Esc on the too-small notice) then must
// remove it.  Once the box is gone, so is the file and its naming.
int leftover_while_waiting = -1;
// Another program cuts the memo file short while the condense copies it:
// the copy meets the missing blocks (out of the mapped view, or in a read
// when there is no view) and stops with 34;
// the program goes on, the cut file is not replaced, and nothing of the
// run is left.
int cut_result;
void cut_at_third(int32_t number, int32_t, const uint8_t*, void*) {
  if (number == 3) ::truncate("notes.mem", 128 + 3 * block);
}
void condense_cut_at_third() {
  const condense_hooks hooks = {nullptr, cut_at_third, nullptr, nullptr};
  cut_result = memo_fixture_value(condense_memo_file_with(&hooks));
}

TEST_F(condense_test, a_file_cut_short_while_it_is_copied_stops_the_condense_with_34_and_is_not_replaced) {
  for (bool no_view : {false, true}) {
    SCOPED_TRACE(no_view ? "read, the file cannot be mapped" : "copied out of the view");
    failure_fixture();
    struct sigaction sigbus_before;
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &sigbus_before), 0);
    const int fd_before = memo.fd;
    cut_result = 0;
    std::vector<headless_snapshot> shots;
    {
      file_faults_scope faults;
      if (no_view) file_faults_refuse_views();
      shots = headless_run_steps({"Esc"}, condense_cut_at_third);
    }
    EXPECT_EQ(cut_result, -1);
    ASSERT_EQ(shots.size(), 1u) << "one error box";
    EXPECT_EQ(box_message(shots[0]), "Disk read error.");
    EXPECT_EQ(memo.fd, fd_before) << "the old file stays open";
    EXPECT_EQ(test_dir_read_file("notes.mem").size(), static_cast<size_t>(128 + 3 * block)) << "not replaced";
    EXPECT_EQ(test_dir_listing("."), "notes.mem") << "no temporary file left behind";
    struct sigaction sigbus_after;
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &sigbus_after), 0);
    EXPECT_EQ(sigbus_after.sa_handler, sigbus_before.sa_handler) << "the handler from before is back";
    memo_close();
    ::unlink("notes.mem");
  }
}

// While the records are copied: how many files a signal would remove, and
// what the folder holds.
int leftover_while_copying = -1;
std::string listing_while_copying;
void note_leftovers(int32_t, int32_t, const uint8_t*, void*) {
  leftover_while_copying = leftover_files_count();
  listing_while_copying = test_dir_listing(".");
}
void condense_noting_leftovers() {
  const condense_hooks hooks = {nullptr, note_leftovers, nullptr, nullptr};
  memo_report(condense_memo_file_with(&hooks));
}

TEST_F(condense_test, the_temporary_file_is_left_for_a_signal_to_remove_only_while_it_exists) {
  failure_fixture();
  leftover_files_reset();
  file_io.rename_checked = [](const char*, const file_identity*, const char*) { return -1; };
  leftover_while_copying = -1;
  leftover_while_waiting = -1;
  auto shots = headless_run_actions({{[] { leftover_while_waiting = leftover_files_count(); }, "Esc"}},
                                    condense_noting_leftovers);
  file_io_reset();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(box_message(shots[0]), "Disk read error.");
  EXPECT_EQ(leftover_while_copying, 1) << "the temporary file exists while it is written";
  EXPECT_NE(listing_while_copying.find(condense_temporary_name), std::string::npos) << listing_while_copying;
  // The error is told once the failed run has removed its file.
  EXPECT_EQ(leftover_while_waiting, 0);
  EXPECT_EQ(test_dir_listing("."), "notes.mem");
  EXPECT_EQ(leftover_files_count(), 0);
}

const condense_hooks no_hooks_for_deleted = {nullptr, nullptr, nullptr, nullptr};

// Deleted records stay in the file, listed and restorable, until a
// condense leaves their blocks out.
int count_deleted(const memo_deleted_record*, void* context) {
  ++*static_cast<int*>(context);
  return memo_read_go_on;
}

TEST_F(condense_test, after_a_condense_no_deleted_record_is_left_to_list) {
  memo_fixture_open_new("d.mem");
  for (const char* name : {"ONE", "TWO", "THREE"}) ASSERT_NE(memo_fixture_add(name, "", {name, "more"}), -1);
  memo_fixture_delete("ONE");
  memo_fixture_delete("THREE");
  int listed = 0;
  ASSERT_EQ(memo_fixture_value(memo_deleted_list(count_deleted, &listed)), 2);
  EXPECT_EQ(listed, 2);
  ASSERT_EQ(memo_fixture_value(condense_memo_file_with(&no_hooks_for_deleted)), 0);
  listed = 0;
  EXPECT_EQ(memo_fixture_value(memo_deleted_list(count_deleted, &listed)), 0);
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(memo_fixture_directory_names(), std::vector<std::string>{"TWO"});
}

TEST_F(condense_test, a_finished_condense_leaves_nothing_for_a_signal_to_remove) {
  failure_fixture();
  leftover_files_reset();
  headless_run_steps({}, condense_memo_file);
  EXPECT_EQ(leftover_files_count(), 0);
  EXPECT_NE(memo.fd, -1);
}
