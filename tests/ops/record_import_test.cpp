#include "ops/record_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_format.h"
#include "platform/allocator.h"
#include "platform/console_device.h"
#include "platform/file_io.h"
#include "platform/system_clock.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/ops_fixture.h"
#include "ui/console.h"

namespace {

const char* const memo_name = "import.qj7";


// ---------------------------------------------------------------------------
// Running operations that show boxes.

const std::function<void()>* pending = nullptr;
// headless_run_steps is handed a plain function, which cannot carry captures, so the operation is
// reached through the global pointer. It must be set whenever this runs.
void run_pending() { (*pending)(); }

std::vector<headless_snapshot> run_steps(const std::function<void()>& operation,
                                         const std::vector<std::string>& steps) {
  // Only the address is kept, so the operation has to outlive the run; a temporary lambda in the
  // caller's argument list does. The single slot also means that runs cannot be nested: an inner
  // one would leave it null for the outer.
  pending = &operation;
  std::vector<headless_snapshot> shots = headless_run_steps(steps, run_pending);
  pending = nullptr;
  return shots;
}

// The text of a message box's first line (row 21) between its frame bars.
std::string box_line(const headless_snapshot& shot) {
  std::string row = shot.text_at(21, 0, 80);
  // The first and the last bar are taken, so a bar inside the text would stay part of it. A row
  // without bars, or with a single one (left equal to right), gives an empty string, which a test
  // then sees as a box with no text.
  const size_t left = row.find('\xB3');
  const size_t right = row.rfind('\xB3');
  if (left == std::string::npos || right == left) return "";
  row = row.substr(left + 1, right - left - 1);
  const size_t b = row.find_first_not_of(' ');
  const size_t e = row.find_last_not_of(' ');
  return b == std::string::npos ? "" : row.substr(b, e - b + 1);
}

class record_import_test : public ops_fixture {
 protected:
  void SetUp() override {
    ops_fixture::SetUp();
    ASSERT_EQ(memo_fixture_value(memo_create(memo_name)), 0);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    std::snprintf(memo.path, memo_path_size, "%s", memo_name);
  }

  // The records of the memo file as the checker reads them; a test failure
  // when the file breaks an invariant (in `mode`).
  std::map<std::string, memo_check_record> records(int mode = memo_check_exact) {
    // The file is named, not the open memo's state, so what a test compares is what has reached
    // the disk.
    return memo_fixture_records(memo_name, mode);
  }

  // Import `file` as NAME with a blank remark where no box comes up; gives
  // the result of read_file_into_record.
  int import(const std::string& file, const std::string& name) {
    headless_reset();
    return read_file_into_record(file.c_str(), memo_fixture_padded(name, 16).c_str(), memo_fixture_padded("", 44).c_str());
  }

  // The lines (and remark) of the record NAME; a test failure when there is
  // none.
  std::vector<std::string> lines(const std::string& name, std::string* remark = nullptr) {
    // The lookup uses find, not operator[], because operator[] would insert an empty record and
    // hide a missing one. EXPECT_NE does not end the function, hence the separate return of an
    // empty list.
    std::map<std::string, memo_check_record> found = records();
    auto r = found.find(memo_fixture_padded(name, 16));
    EXPECT_NE(r, found.end()) << name;
    if (r == found.end()) return {};
    if (remark != nullptr) *remark = r->second.remark;
    return r->second.lines;
  }

  // Import `file` as NAME through read_file_into_record, answering the
  // boxes with `answers`; gives the first line of each box shown.
  std::vector<std::string> import(const std::string& file, const std::string& name, const std::string& remark,
                                  const std::vector<std::string>& answers, int* result = nullptr) {
    const std::string record = memo_fixture_padded(name, 16);
    const std::string mark = memo_fixture_padded(remark, 44);
    // 99 is none of the results the tests expect (0, 2 and -1), so a run that never gets as far as
    // the assignment is noticed.
    int status = 99;
    // The lambda refers to locals of this function, which is fine because run_steps is done with
    // it before they go. One snapshot is taken per step, before the keys of that step act, so the
    // answer "Esc" yields the picture of the box it closes, and an empty answer list yields no
    // boxes.
    std::vector<headless_snapshot> shots =
        run_steps([&] { status = read_file_into_record(file.c_str(), record.c_str(), mark.c_str()); }, answers);
    if (result != nullptr) *result = status;
    std::vector<std::string> boxes;
    for (const headless_snapshot& s : shots) boxes.push_back(box_line(s));
    return boxes;
  }
};

// ---------------------------------------------------------------------------
// Lines of a DOS file.

TEST_F(record_import_test, line_ends_and_end_marks) {
  // A final 0x1A is dropped only where a line starts: "B\r\n\x1A" ends with the line "B", while
  // "B\x1A" keeps the byte as text. A CR goes wherever it stands, so "ab\rcd" becomes "abcd", and
  // a last line without a line end still counts.
  struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF lines, 0x1A after the last", std::string("A\r\n\r\nB\r\n\x1A", 9), {"A", "", "B"}},
      {"0x1A not after a line end", "B\x1A", {"B\x1A"}},
      {"LF-only lines", "one\ntwo\n\nlast", {"one", "two", "", "last"}},
      {"CR inside a line", "ab\rcd\r\nef\n", {"abcd", "ef"}},
      {"0x1A ends the piece", std::string("x\n\x1Ahidden\n", 10), {"x"}},
      {"tabs and high bytes kept", "\tA\xA4\xA4\n", {"\tA\xA4\xA4"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "case" + std::to_string(n) + ".txt";
    const std::string name = "R" + std::to_string(n++);
    test_dir_write_file(file, c.bytes);
    int result = -9;
    EXPECT_EQ(import(file, name, "", {}, &result).size(), 0u);
    EXPECT_EQ(result, 0);
    std::map<std::string, memo_check_record> found = records();
    ASSERT_EQ(found.count(memo_fixture_padded(name, 16)), 1u);
    EXPECT_EQ(found[memo_fixture_padded(name, 16)].lines, c.lines);
    // Even the empty file, which gives no lines, gets one content block; a record is not left
    // without one.
    EXPECT_EQ(found[memo_fixture_padded(name, 16)].blocks.size(), 1u);
  }
}

// A stored line can neither hold a zero byte (it would end the line) nor
// start with 0x1A (readers take that for the end of the block's lines): a
// zero byte in a DOS file is dropped like a CR, and a 0x1A where a line
// starts ends the piece as it does right after a line end.  Found by the
// text importer's fuzz target: such files made records whose lines no
// reader could see, in files the checker called damaged.
TEST_F(record_import_test, zero_bytes_and_a_0x1a_at_a_line_start_never_make_an_unreadable_record) {
  // 3 bytes and 2045 of filler make exactly 2048, so whatever is appended starts the second piece.
  // In the case that appends a 0x1A, that byte stands at a line start again and the second piece
  // is skipped as well, which leaves only "x".
  const std::string skipped_piece = "x\n\x1A" + std::string(2045, 'h');
  // Strings with zero bytes are built with a length, since the constructor from a plain literal
  // would stop at the first zero. The literals are split after \x1A because a hex escape swallows
  // every hex digit that follows: "\x1Aabc" would be read as one oversized escape.
  struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"0x1A first in the file", "\x1A" "abc\r\nxyz\r\n", {}},
      {"0x1A after a line end and a CR", "a\r\n\r\x1A" "hidden\r\n", {"a"}},
      {"0x1A opening the piece after a skipped one", skipped_piece + "\x1A" "hidden\nlast", {"x"}},
      {"zero byte inside a line", std::string("ab\0cd\r\nef\r\n", 10), {"abcd", "ef"}},
      {"zero byte before a 0x1A", std::string("ab\0\x1A" "cd\r\n", 8), {"ab\x1A" "cd"}},
      {"a line of zero bytes", std::string("\0\0\r\nz\n", 7), {"", "z"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "odd" + std::to_string(n) + ".txt";
    const std::string name = "ODD" + std::to_string(n++);
    test_dir_write_file(file, c.bytes);
    EXPECT_EQ(import(file, name), 0);
    std::map<std::string, memo_check_record> found = records();  // the checker passes the file exactly
    ASSERT_EQ(found.count(memo_fixture_padded(name, 16)), 1u);
    EXPECT_EQ(found[memo_fixture_padded(name, 16)].lines, c.lines);
  }
}

// That a line has just ended must be remembered from one piece to the next. If it were forgotten
// at the boundary, the 0x1A would be taken for text and give a 22nd line.
TEST_F(record_import_test, a_0x1a_right_after_a_line_end_across_a_piece_boundary_is_not_stored) {
  // 20 lines of 100 bytes and one of 48 fill the first 2048-byte piece
  // exactly; the 0x1A opens the next piece.
  std::string bytes;
  // 99 letters and the LF make 100 bytes, so 20 lines are 2000; the 47 letters and LF added after
  // the loop bring the total to 2048.
  for (int i = 0; i < 20; ++i) bytes += std::string(99, 'l') + "\n";
  bytes += std::string(47, 'm') + "\n";
  ASSERT_EQ(bytes.size(), 2048u);
  test_dir_write_file("edge.txt", bytes + "\x1A");
  import("edge.txt", "EDGE", "", {});
  const memo_check_record edge = records()[memo_fixture_padded("EDGE", 16)];
  EXPECT_EQ(edge.lines.size(), 21u);
  EXPECT_EQ(edge.lines.back(), std::string(47, 'm'));
}

// The limit is checked from both sides: a line that is too long shows the box and ends the
// reading, while 2037 bytes are still taken.
TEST_F(record_import_test, a_line_over_2037_bytes_stops_the_reading_and_keeps_the_lines_before) {
  test_dir_write_file("long.txt", "one\ntwo\n" + std::string(list_entry_limit, 'x') + "\nafter\n");
  int result = -9;
  EXPECT_EQ(import("long.txt", "LONG", "", {"Esc"}, &result),
            (std::vector<std::string>{"Memory not enough or disk full !"}));
  // The import still counts as done, although the box came up: the two lines before the long one
  // are saved and "after" is not read.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(records()[memo_fixture_padded("LONG", 16)].lines, (std::vector<std::string>{"one", "two"}));

  // The file has 2037 + 1 + 2037 = 4075 bytes, so the second line begins in the first 2048-byte
  // piece and is finished in the next. It has no line end and must be stored all the same.
  test_dir_write_file("limit.txt", std::string(2037, 'y') + "\n" + std::string(2037, 'z'));
  EXPECT_EQ(import("limit.txt", "LIMIT", "", {}).size(), 0u);
  const memo_check_record limit = records()[memo_fixture_padded("LIMIT", 16)];
  EXPECT_EQ(limit.lines, (std::vector<std::string>{std::string(2037, 'y'), std::string(2037, 'z')}));
  // Each line takes 2038 bytes with its closing zero. Two of them need 4076, more than a 2048-byte
  // block can hold, so each gets its own block.
  EXPECT_EQ(limit.blocks.size(), 2u);
}

TEST_F(record_import_test, a_0x1a_after_a_line_end_skips_only_the_rest_of_its_piece) {
  // First piece: "x" LF 0x1A and filler; the second piece is read again.
  const std::string first = "x\n\x1A" + std::string(2045, 'h');
  ASSERT_EQ(first.size(), 2048u);
  test_dir_write_file("skip.txt", first + "next\nlast");
  EXPECT_EQ(import("skip.txt", "SKIP"), 0);
  // "next" is the start of the second piece: the skip has ended there and the new line is not
  // joined to "x". The filler of h's must not appear.
  EXPECT_EQ(lines("SKIP"), (std::vector<std::string>{"x", "next", "last"}));
}

// Reads of the text file, counted.
int text_reads = 0;
long counting_read(int fd, void* buffer, long count) {
  if (fd != memo.fd) ++text_reads;
  return file_io_native().read(fd, buffer, count);
}

// No room for reads of many pieces at once.
void* refusing_allocate(size_t size) { return size == 32 * 2048 ? nullptr : allocator_native().allocate(size); }

TEST_F(record_import_test, pieces_deep_in_a_long_file_keep_their_boundaries_however_the_file_is_read) {
  // 70 pieces of 2048 bytes: most hold 32 lines of 63 bytes; in a few a
  // line end and a 0x1A come first, which skips the rest of that piece
  // only.  The skipping pieces lie on both sides of where reads of many
  // pieces at once begin and end; without room for those, the file is
  // read a piece at a time, into the same pieces.
  const std::set<int> skipping = {1, 5, 32, 33, 34, 64, 65, 69};
  std::string bytes;
  std::vector<std::string> expected;
  for (int p = 0; p < 70; ++p) {
    if (skipping.count(p) != 0) {
      const std::string head = "S" + std::to_string(p) + "\n\x1A";
      bytes += head + std::string(2048 - head.size(), 'h');
      expected.push_back("S" + std::to_string(p));
      continue;
    }
    for (int l = 0; l < 32; ++l) {
      std::string line = "p" + std::to_string(p) + "l" + std::to_string(l);
      line.resize(63, '.');
      bytes += line + "\n";
      expected.push_back(line);
    }
  }
  ASSERT_EQ(bytes.size(), 70u * 2048);
  test_dir_write_file("deep.txt", bytes + "tail");
  expected.push_back("tail");
  for (bool piece_by_piece : {false, true}) {
    SCOPED_TRACE(piece_by_piece ? "a piece at a time" : "many pieces at once");
    const std::string name = piece_by_piece ? "DEEP2" : "DEEP1";
    text_reads = 0;
    {
      file_faults_scope faults;
      file_faults_value<allocator_methods> memory(&allocator, allocator_native());
      if (piece_by_piece) allocator.allocate = refusing_allocate;
      file_io.read = counting_read;
      EXPECT_EQ(import("deep.txt", name), 0);
    }
    EXPECT_EQ(lines(name), expected);
    // The first piece, then reads of 32 pieces up to the end: 1 + 3, and
    // one more finding the end; or 70 pieces and the tail, and the end.
    EXPECT_EQ(text_reads, piece_by_piece ? 72 : 5);
  }
}

TEST_F(record_import_test, a_cr_lf_split_by_the_read_boundary_ends_one_line) {
  // The 1001st letter is replaced by a LF, so the length stays 2048: 1000 letters, LF, 1046
  // letters, CR. The CR is thus the last byte of the first piece and its LF the first byte of the
  // second. Treating them as two line ends would put an empty line before "b".
  const std::string first = std::string(2047, 'a') + "\r";
  test_dir_write_file("split.txt", first.substr(0, 1000) + "\n" + first.substr(1001) + "\nb\r\n");
  EXPECT_EQ(import("split.txt", "SPLIT"), 0);
  EXPECT_EQ(lines("SPLIT"), (std::vector<std::string>{std::string(1000, 'a'), std::string(1046, 'a'), "b"}));
}

TEST_F(record_import_test, names_that_are_no_file_or_refused_are_told_and_change_nothing) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The import has
  // to turn the name down before such an open, or the test would hang.
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  test_dir_write_file("tool.exe", "MZ");
  test_dir_write_file("Config.Sys", "FILES=20\r\n");
  struct {
    const char* file;
    const char* box;
  } cases[] = {
      {"missing.txt", "missing.txt File Not Found"},
      {"folder", "folder File Not Found"},
      {"pipe", "pipe File Not Found"},
      {"tool.exe", "tool.exe File Type Error !"},
      {memo_name, "import.qj7 File Type Error !"},
  };
  // The whole file is compared, so a refused import may not even touch the header or the free
  // chain.
  const std::string before = test_dir_read_file(memo_name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int result = -9;
    EXPECT_EQ(import(c.file, "X", "", {"Esc"}, &result), (std::vector<std::string>{c.box}));
    // 2 is the result for an import that was turned down, here as for a No to the replace
    // question; a file that exists but cannot be opened gives -1 instead.
    EXPECT_EQ(result, 2);
  }
  EXPECT_EQ(test_dir_read_file(memo_name), before);
  // The counterpart to the refusals: a .Sys name in mixed case is accepted, and comes in like any
  // text file.
  EXPECT_EQ(import("Config.Sys", "CONFIG", "", {}).size(), 0u);
  EXPECT_EQ(records()[memo_fixture_padded("CONFIG", 16)].lines, (std::vector<std::string>{"FILES=20"}));
}

// A DOS file whose opening or second read fails.
std::string troubled_name;
// Shared by the three functions below. troubled_open notes the descriptor of the file called
// troubled_name, and the read and close functions recognise it by that number; -1 means that no
// such file is open.
int troubled_fd = -1;
int troubled_reads = 0;
bool refuse_open = false;
int troubled_open(const char* path, int mode) {
  if (troubled_name == path && refuse_open) return -1;
  const int fd = file_io_native().open(path, mode);
  if (troubled_name == path) {
    troubled_fd = fd;
    troubled_reads = 0;
  }
  return fd;
}
// Counts only the reads on the noted descriptor and fails the second, so the first piece arrives
// whole. All other files, the memo among them, are read normally.
long troubled_read(int fd, void* buffer, long count) {
  if (fd == troubled_fd && ++troubled_reads == 2) return -1;
  return file_io_native().read(fd, buffer, count);
}
// The number is forgotten on close because the system gives it out again. Otherwise the second
// read of some later file with the same descriptor would fail too.
int troubled_close(int fd) {
  if (fd == troubled_fd) troubled_fd = -1;
  return file_io_native().close(fd);
}

// The two rows fix the order of the checks: the type is judged by the name before the file is
// opened. With the opening refused for both, the .exe still gets the type box and 2, the .txt the
// opening box and -1.
TEST_F(record_import_test, a_file_that_cannot_be_opened_is_told_and_nothing_is_written) {
  // A name whose type is refused is told so even when it cannot be opened.
  struct {
    const char* file;
    const char* box;
    int result;
  } cases[] = {
      {"locked.txt", "File can not open.", -1},
      {"locked.exe", "locked.exe File Type Error !", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test_dir_write_file(c.file, "secret\n");
    // Name and flag must be set before troubled_open is installed for the import. The flag stays
    // true after this test, so the next user of troubled_open sets it anew.
    troubled_name = c.file;
    refuse_open = true;
    file_io.open = troubled_open;
    const std::string before = test_dir_read_file(memo_name);
    int result = -9;
    EXPECT_EQ(import(c.file, "X", "", {"Esc"}, &result), (std::vector<std::string>{c.box}));
    EXPECT_EQ(result, c.result);
    file_io_reset();
    EXPECT_EQ(test_dir_read_file(memo_name), before);
  }
}

TEST_F(record_import_test, a_read_error_keeps_what_was_read) {
  // Two pieces: the second read fails.
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  test_dir_write_file("broken.txt", bytes);
  troubled_name = "broken.txt";
  refuse_open = false;
  file_io.open = troubled_open;
  file_io.read = troubled_read;
  file_io.close = troubled_close;
  int result = -9;
  EXPECT_EQ(import("broken.txt", "PART", "", {"Esc"}, &result), (std::vector<std::string>{"Disk read error."}));
  // A read error does not undo the import: after the box the record is saved with what had
  // arrived, and the result is 0.
  EXPECT_EQ(result, 0);
  file_io_reset();
  // The first 2048 bytes: 20 whole lines and 48 bytes of the 21st.
  const std::vector<std::string> lines = records()[memo_fixture_padded("PART", 16)].lines;
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[19], std::string(99, 't'));
  EXPECT_EQ(lines[20], std::string(48, 'u'));
}

// ---------------------------------------------------------------------------
// Replacing a record.

TEST_F(record_import_test, question_46_no_keeps_the_old_record_yes_replaces_it_in_its_entry) {
  test_dir_write_file("old.txt", "old line\n");
  test_dir_write_file("new.txt", "new line\nsecond\n");
  ASSERT_EQ(import("old.txt", "Plan", "first remark", {}).size(), 0u);
  // The position is noted before the replacement so that the new record can be shown to sit in the
  // same directory entry. "Plan" and "PLAN" count as one name, since the letters' case is ignored
  // in the search.
  const int32_t entry = records()[memo_fixture_padded("Plan", 16)].entry_position;
  const std::string before = test_dir_read_file(memo_name);

  int result = -9;
  EXPECT_EQ(import("new.txt", "PLAN", "other", {"\"N\""}, &result),
            (std::vector<std::string>{"PLAN             Record existing -- Recover save ? (Y/N)"}));
  EXPECT_EQ(result, 2);
  // The No must come before anything is written; the bytes of the whole memo are the same.
  EXPECT_EQ(test_dir_read_file(memo_name), before);

  EXPECT_EQ(import("new.txt", "PLAN", "other", {"\"y\""}, &result).size(), 1u);
  EXPECT_EQ(result, 0);
  std::map<std::string, memo_check_record> found = records();
  // One record, not two: the new spelling "PLAN" has taken the place of "Plan".
  ASSERT_EQ(found.size(), 1u);
  const memo_check_record& plan = found[memo_fixture_padded("PLAN", 16)];
  EXPECT_EQ(plan.entry_position, entry);
  EXPECT_EQ(plan.lines, (std::vector<std::string>{"new line", "second"}));
  EXPECT_EQ(plan.remark, memo_fixture_padded("other", 44));
  // The first word of an entry is the position of its first content block, and the word at offset
  // 8 of the file is the head of the free chain. The block that the old entry pointed to must now
  // be that head.
  EXPECT_EQ(memo_fixture_get32(test_dir_read_file(memo_name), 8), memo_fixture_get32(before, entry))
      << "the old chain is on the free chain";
}

// Fail the n-th write of the replacement, for every n the replacement
// makes: the record is always there, old or new, never lost.
int writes_made = 0;
int failing_write = 0;
long counting_write(int fd, const void* buffer, long count, int64_t offset) {
  if (file_faults_retry(fd, offset)) return 0;
  if (++writes_made == failing_write) return file_faults_pwrite_short(fd, buffer, count, count / 2, offset);
  return file_io_native().pwrite(fd, buffer, count, offset);
}

TEST_F(record_import_test, a_failed_write_while_replacing_keeps_the_old_record) {
  test_dir_write_file("old.txt", "old 1\nold 2\n");
  std::string big;
  std::vector<std::string> new_lines;
  for (int i = 0; i < 60; ++i) {
    new_lines.push_back(std::string(99, static_cast<char>('a' + i % 26)));
    big += new_lines.back() + "\n";  // three content blocks
  }
  test_dir_write_file("new.txt", big);
  ASSERT_EQ(import("old.txt", "KEEP", "", {}).size(), 0u);
  const std::vector<std::string> old_lines = {"old 1", "old 2"};
  const std::string pristine = test_dir_read_file(memo_name);

  bool failure_seen_after_entry = false;
  for (failing_write = 1; failing_write < 100; ++failing_write) {
    SCOPED_TRACE("write " + std::to_string(failing_write) + " fails");
    memo_fixture_clear_state();
    test_dir_write_file(memo_name, pristine);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    headless_reset();
    headless_keys("\"Y\" Esc*8");  // the question, then any error boxes
    writes_made = 0;
    int result = -9;
    {
      file_faults_scope faults;
      file_io.pwrite = counting_write;
      result = read_file_into_record("new.txt", memo_fixture_padded("KEEP", 16).c_str(), memo_fixture_padded("", 44).c_str());
    }
    const bool failed = writes_made >= failing_write;

    std::map<std::string, memo_check_record> found = records(memo_check_interrupted);
    ASSERT_EQ(found.count(memo_fixture_padded("KEEP", 16)), 1u) << "the record is lost";
    const std::vector<std::string>& lines = found[memo_fixture_padded("KEEP", 16)].lines;
    if (!failed) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(lines, new_lines);
      break;
    }
    if (lines == new_lines) {
      failure_seen_after_entry = true;  // the failure came after the new entry was written
    } else {
      EXPECT_TRUE(lines == old_lines) << "the record holds " << lines.size()
                                      << " lines: a replacement cut short took the old record's place";
      EXPECT_FALSE(failure_seen_after_entry) << "an earlier write failing kept the new record, a later one not";
    }
  }
  EXPECT_LT(failing_write, 100);
}

// ---------------------------------------------------------------------------
// The form.

void run_form() { transfer_files_to_records(); }

// Form rows: the fields at column 28, 35 cells, on rows 10, 12 and 14.
std::string field_text(const headless_snapshot& shot, int row) {
  // Only the 35 visible cells are read, so a longer text comes back as the part scrolled into
  // view. Trailing blanks are stripped, and an empty field gives "".
  std::string text = shot.text_at(row, 28, 35);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// 20 letters are cut to the 16 from A to P, and the 50 characters of the remark to 44. The cut
// name fills its width, so it is looked up without padding.
TEST_F(record_import_test, the_form_imports_and_cuts_name_and_remark_to_their_widths) {
  test_dir_write_file("plan.txt", "Plan for May\r\n");
  const std::string name20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string remark50 = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // The first three Enters leave the three fields and the fourth presses the button. The second
  // snapshot is taken once the transfer is over and the form is waiting again.
  std::vector<headless_snapshot> shots = headless_run_steps(
      {"\"plan.txt\" Enter \"" + name20 + "\" Enter \"" + remark50 + "\" Enter Enter", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].text_at(7, 17, 31), " Transfer DOS File To MemoFile ");
  EXPECT_EQ(field_text(shots[0], 8), "import.qj7");
  // After a transfer the form is empty again.
  for (int row : {10, 12, 14}) EXPECT_EQ(field_text(shots[1], row), "") << row;
  std::map<std::string, memo_check_record> found = records();
  ASSERT_EQ(found.count(name20.substr(0, 16)), 1u);
  EXPECT_EQ(found[name20.substr(0, 16)].remark, remark50.substr(0, 44));
  EXPECT_EQ(found[name20.substr(0, 16)].lines, (std::vector<std::string>{"Plan for May"}));
}

TEST_F(record_import_test, the_form_keeps_its_fields_after_no_to_question_46_and_a_missing_file) {
  test_dir_write_file("a.txt", "first\n");
  test_dir_write_file("b.txt", "second\n");
  ASSERT_EQ(import("a.txt", "NOTES", "kept", {}).size(), 0u);
  const std::string before = test_dir_read_file(memo_name);
  // "notes" is typed in lower case against the stored "NOTES", and the question still comes. The
  // third snapshot shows the form after the No, with all three fields as they were.
  std::vector<headless_snapshot> shots = headless_run_steps(
      {"\"b.txt\" Enter \"notes\" Enter \"a remark\" Enter Enter", "\"N\"", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(box_line(shots[1]), "notes            Record existing -- Recover save ? (Y/N)");
  EXPECT_EQ(field_text(shots[2], 10), "b.txt");
  EXPECT_EQ(field_text(shots[2], 12), "notes");
  EXPECT_EQ(field_text(shots[2], 14), "a remark");
  // The first 128 bytes are left out of the comparison; everything behind them has to be
  // unchanged.
  EXPECT_EQ(test_dir_read_file(memo_name).substr(128), before.substr(128)) << "the old record untouched";
  EXPECT_EQ(records()[memo_fixture_padded("NOTES", 16)].lines, (std::vector<std::string>{"first"}));

  // A missing file: the box, then the fields as typed.
  shots = headless_run_steps({"\"gone.txt\" Enter \"R\" Enter Enter Enter", "Esc", "Esc"}, run_form);
  EXPECT_EQ(box_line(shots[1]), "gone.txt File Not Found");
  EXPECT_EQ(field_text(shots[2], 10), "gone.txt");
  EXPECT_EQ(field_text(shots[2], 12), "R");
}

TEST_F(record_import_test, the_form_asks_for_a_file_and_a_record_name) {
  // The three fields are left empty and the fourth Enter asks for the transfer, which the box
  // refuses.
  std::vector<headless_snapshot> shots =
      headless_run_steps({"Enter Enter Enter Enter", "Esc", "Tab Enter"}, run_form);
  EXPECT_EQ(box_line(shots[1]), "Parameter Error !");
  EXPECT_TRUE(records().empty());
}

TEST_F(record_import_test, f1_in_the_file_field_picks_a_file_and_elsewhere_beeps) {
  test_dir_write_file("chosen.txt", "picked line\n");
  // The picker is opened by the second step, so the third snapshot shows it and the fourth shows
  // the form with the picked name. The rest of the keys fill in the record name and start the
  // transfer.
  std::vector<headless_snapshot> shots =
      headless_run_steps({"Tab F1", "ShiftTab F1", "Enter", "Enter \"PICK\" Enter Enter Enter", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 5u);
  // The snapshots carry a running count of beeps, so the difference is what this one step caused.
  EXPECT_EQ(shots[1].beeps - shots[0].beeps, 1) << "F1 in the record field beeps";
  // The list shows the name in 8 cells, a blank and the type in 3: "chosen" with two blanks, the
  // separating blank and "txt" make the 12 cells read here.
  EXPECT_EQ(shots[2].text_at(5, 21, 12), "chosen   txt") << "the picker lists the file";
  EXPECT_EQ(field_text(shots[3], 10), "chosen.txt");
  EXPECT_EQ(records()[memo_fixture_padded("PICK", 16)].lines, (std::vector<std::string>{"picked line"}));
}

// Up and Down have no record to step to here: they beep, in a field as on
// a button, and the form goes on.
TEST_F(record_import_test, up_and_down_beep_in_the_form) {
  // Three Tabs lead from the file field past the record name and the remark to the Enter button,
  // where the keys are tried a second time.
  std::vector<headless_snapshot> shots = headless_run_steps({"\"x\" Up Down", "Tab*3 Up Down", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].beeps - shots[0].beeps, 2);
  EXPECT_EQ(shots[1].cursor_row, 10) << "still in the file-name field";
  EXPECT_EQ(shots[1].cursor_column, 28) << "the field edited afresh from its first cell";
  EXPECT_EQ(field_text(shots[1], 10), "x");
  EXPECT_EQ(shots[2].beeps - shots[1].beeps, 2);
  EXPECT_EQ(shots[2].attr_at(16, 24), 0x3E) << "the Enter button keeps the bar";
  EXPECT_TRUE(records().empty());
}

TEST_F(record_import_test, a_long_missing_file_name_stays_whole_in_the_form_after_its_box) {
  // 60 bytes, longer than the 35 cells of the field, so its end is visible only after the End key.
  const std::string name = std::string(56, 'm') + ".txt";
  headless_reset();
  std::vector<headless_snapshot> shots = headless_run_steps(
      {"\"" + name + "\" Enter \"R\" Enter Enter Enter", "Esc", "End", "Esc"}, run_form);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("File Not Found"), std::string::npos);
  // End shows the tail of the file field: the name as typed, not cut to
  // fifty bytes and "...".
  std::string tail = shots[3].text_at(10, 28, 35);
  while (!tail.empty() && tail.back() == ' ') tail.pop_back();
  // The visible part may have any length up to 35, so it is compared with an equally long end of
  // the name. An empty tail would pass this check, which is why a length of at least 30 is asked
  // for next.
  EXPECT_EQ(tail, name.substr(name.size() - tail.size()));
  EXPECT_GE(tail.size(), 30u);
}

// ---------------------------------------------------------------------------
// The batch.

void run_batch() { transfer_files_to_records_batch(); }

TEST_F(record_import_test, batch_lines_make_records_with_their_remarks) {
  test_dir_write_file("a.txt", "alpha\r\n");
  test_dir_write_file("b.txt", "beta\n");
  test_dir_write_file("c.txt", "gamma\n");
  // Blanks and TABs both separate the fields. Blanks before a remark are dropped and those inside
  // it kept, so BETA gets "two  blanks   inside"; ALPHA has only blanks after its name and so a
  // blank remark. The 50 r's are cut to 44, and the last line counts without a line end.
  test_dir_write_file("batch.lst",
                      "a.txt   ALPHA     \r\n"
                      "  b.txt\tBETA\t two  blanks   inside \r\n"
                      "c.txt GAMMA " + std::string(50, 'r') + "\n"
                      "a.txt LAST no line end");
  std::vector<headless_snapshot> shots = headless_run_steps({"\"batch.lst\" Enter Enter"}, run_batch);
  std::map<std::string, memo_check_record> found = records();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[memo_fixture_padded("ALPHA", 16)].remark, std::string(44, ' '));
  EXPECT_EQ(found[memo_fixture_padded("ALPHA", 16)].lines, (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(found[memo_fixture_padded("BETA", 16)].remark, memo_fixture_padded("two  blanks   inside ", 44));
  EXPECT_EQ(found[memo_fixture_padded("GAMMA", 16)].remark, std::string(44, 'r'));
  EXPECT_EQ(found[memo_fixture_padded("LAST", 16)].remark, memo_fixture_padded("no line end", 44));
}

// The batch's transfer notice, captured whenever the screen is shown,
// with a clock that moves on by notice_step milliseconds each time it is
// asked.
std::vector<std::string> notices_shown;
int64_t notice_clock = 0;
int64_t notice_step = 0;
// Gives the time before moving on, so the first call returns the starting value. With a step of 40
// from 1000 the calls give 1000, 1040, 1080. A step of 0 stops the clock.
int64_t stepping_clock() {
  const int64_t now = notice_clock;
  notice_clock += notice_step;
  return now;
}
// Runs at each showing of the screen, also while the batch name is being typed. Only a row that
// contains ".txt" is kept, and "batch.lst" does not. The text is cut after the type so that what
// follows the name does not matter.
void capture_notice() {
  const std::string line = headless_text_at(17, 17, 46);
  if (line.find(".txt") != std::string::npos) notices_shown.push_back(line.substr(0, line.find(".txt") + 4));
}
void keys_run_out() { console.keys_exhausted(); }
void silent_bell() {}
const console_driver notice_driver = {keys_run_out, silent_bell, capture_notice, nullptr};

TEST_F(record_import_test, the_batch_notice_is_shown_at_most_ten_times_a_second_and_for_the_last_line) {
  std::string batch;
  for (int i = 1; i <= 6; ++i) {
    test_dir_write_file("f" + std::to_string(i) + ".txt", "line\r\n");
    batch += "f" + std::to_string(i) + ".txt R" + std::to_string(i) + "\r\n";
  }
  test_dir_write_file("batch.lst", batch);
  struct row {
    int64_t step;
    std::vector<int> shown;   // the lines whose notice is shown
  };
  // With 40 ms a clock reading, a notice that waits comes from inside the
  // next file's import as soon as 100 ms have passed, before that file's
  // own notice is offered.
  const row rows[] = {{150, {1, 2, 3, 4, 5, 6}}, {40, {1, 3, 5, 6}}, {0, {1, 6}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.step);
    memo_fixture_clear_state();
    file_io.remove(memo_name);   // a new file each time: memo_create never replaces one
    ASSERT_EQ(memo_fixture_value(memo_create(memo_name)), 0);
    ASSERT_EQ(memo_fixture_value(memo_open(memo_name)), 0);
    std::snprintf(memo.path, memo_path_size, "%s", memo_name);
    notices_shown.clear();
    notice_clock = 1000;
    notice_step = r.step;
    system_clock.milliseconds = stepping_clock;
    console_device_attach(&notice_driver);
    headless_keys("\"batch.lst\" Enter Enter");
    transfer_files_to_records_batch();
    console_device_attach(nullptr);
    system_clock_reset();
    std::vector<std::string> expected;
    for (int k : r.shown) expected.push_back("f" + std::to_string(k) + ".txt");
    std::vector<std::string> names;
    for (const std::string& n : notices_shown) names.push_back(n.substr(n.rfind(' ') + 1));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(records().size(), 6u);
  }
}

TEST_F(record_import_test, batch_reports_bad_lines_and_goes_on) {
  test_dir_write_file("a.txt", "alpha\n");
  test_dir_write_file("b.txt", "beta\n");
  // Four of the six lines show a box: the missing file, the line with one field, the empty line
  // and the line of blanks, for blank lines are not passed over. The fifth goes through silently,
  // and the sixth meets its record under the same name in other letters and raises the question.
  test_dir_write_file("batch.lst",
                      "missing.txt GONE\r\n"
                      "onefield\r\n"
                      "\r\n"
                      "   \n"
                      "a.txt TWICE first\n"
                      "b.txt twice second\n");
  std::vector<headless_snapshot> shots =
      headless_run_steps({"\"batch.lst\" Enter Enter", "Esc", "Esc", "Esc", "Esc", "\"Y\""}, run_batch);
  ASSERT_EQ(shots.size(), 6u);
  EXPECT_EQ(box_line(shots[1]), "missing.txt File Not Found");
  EXPECT_EQ(box_line(shots[2]), "File Type Error !");
  EXPECT_EQ(box_line(shots[3]), "File Type Error !");
  EXPECT_EQ(box_line(shots[4]), "File Type Error !");
  EXPECT_EQ(box_line(shots[5]), "twice            Record existing -- Recover save ? (Y/N)");
  std::map<std::string, memo_check_record> found = records();
  ASSERT_EQ(found.size(), 1u);
  // The Yes also takes over the spelling of the later line, "twice" for "TWICE", along with its
  // text and remark.
  EXPECT_EQ(found.begin()->first, memo_fixture_padded("twice", 16));
  EXPECT_EQ(found.begin()->second.lines, (std::vector<std::string>{"beta"}));
  EXPECT_EQ(found.begin()->second.remark, memo_fixture_padded("second", 44));
}

TEST_F(record_import_test, a_missing_batch_file_is_asked_again_with_its_name) {
  test_dir_write_file("a.txt", "alpha\n");
  test_dir_write_file("real.lst", "a.txt REAL\n");
  ASSERT_EQ(mkdir("dir.lst", 0755), 0);
  // After each box the name is asked for again with the old text still in the field, so CtrlT
  // clears it before the next is typed. A directory is answered like a name that does not exist.
  std::vector<headless_snapshot> shots = headless_run_steps(
      {"\"nope.lst\" Enter Enter", "Esc", "CtrlT \"dir.lst\" Enter Enter", "Esc",
       "CtrlT \"real.lst\" Enter Enter"},
      run_batch);
  EXPECT_EQ(box_line(shots[1]), "nope.lst File Not Found");
  EXPECT_EQ(shots[2].text_at(11, 34, 8), "nope.lst");
  EXPECT_EQ(box_line(shots[3]), "dir.lst File Not Found");
  EXPECT_EQ(records().count(memo_fixture_padded("REAL", 16)), 1u);
}

TEST_F(record_import_test, zero_bytes_in_a_batch_line_belong_to_no_field_and_a_piece_of_tabs_fits) {
  test_dir_write_file("a.txt", "alpha\n");
  // 256 TABs fill the first piece (2048 blanks when expanded); then a line
  // with zero bytes inside its fields.
  static const char line[] = "a.t\0xt ZE\0RO re\0mark\r\n";
  // The TABs have no line end behind them, so they are leading blanks of the one line that
  // follows. The length is sizeof minus the closing zero, which keeps the zero bytes inside; once
  // these are dropped, the fields read "a.txt", "ZERO" and "remark".
  test_dir_write_file("batch.lst", std::string(256, '\t') + std::string(line, sizeof line - 1));
  headless_reset();
  headless_run_steps({"\"batch.lst\" Enter Enter"}, run_batch);
  std::string remark;
  EXPECT_EQ(lines("ZERO", &remark), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(remark, memo_fixture_padded("remark", 44));
}

// The batch file's opening fails once it has been found.
int refuse_batch_open(const char* path, int mode) {
  // Only the batch file is refused; the memo and the DOS file can still be opened, so an unchanged
  // memo is not merely the result of other opens failing.
  if (std::strcmp(path, "batch.lst") == 0) return -1;
  return file_io_native().open(path, mode);
}

TEST_F(record_import_test, a_batch_file_that_cannot_be_opened_is_told_and_nothing_is_done) {
  test_dir_write_file("a.txt", "alpha\n");
  test_dir_write_file("batch.lst", "a.txt ALPHA\n");
  // The line in the batch is a good one and a.txt exists, so if the batch were run in spite of the
  // failure, the record ALPHA would change these bytes.
  const std::string before = test_dir_read_file(memo_name);
  file_io.open = refuse_batch_open;
  headless_reset();
  std::vector<headless_snapshot> shots = headless_run_steps({"\"batch.lst\" Enter Enter", "Esc"}, run_batch);
  file_io_reset();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("File can not open."), std::string::npos);
  EXPECT_EQ(test_dir_read_file(memo_name), before);
}

// The scanner on its own, fed in awkward pieces.
struct scanned {
  // 1 when the line had a file name and a record name, 0 when the record name was missing, as with
  // "H.TXT" alone.
  int complete;
  std::string file, record, remark;
};
// Receives each finished line from the scanner and copies its fields into strings, because the
// same line object is filled again for the next one. For an incomplete line the record name and
// remark are not looked at.
void collect(const record_import_line* line, int complete, void* context) {
  static_cast<std::vector<scanned>*>(context)->push_back(
      {complete, line->file_name, complete ? line->record_name : "", complete ? line->remark : ""});
}

// Cuts the text in two at every position, the two ends included, where one piece is empty. The
// line object carries the half-read field from one call to the next, so it is reset once per round
// and not between the pieces.
TEST(record_import_scanner, fields_survive_any_piece_boundary) {
  const std::string text = "  F.TXT   NAME16CHARSXXXX  a remark  with blanks\r\nG.TXT N\nH.TXT\n";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<scanned> lines;
    record_import_line line;
    record_import_line_reset(&line);
    record_import_scan_piece(&line, text.data(), cut, collect, &lines);
    record_import_scan_piece(&line, text.data() + cut, text.size() - cut, collect, &lines);
    // The text ends with a LF, so the third line has already been reported; the end call must not
    // add a fourth.
    record_import_scan_end(&line, collect, &lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].complete, 1);
    EXPECT_EQ(lines[0].file, "F.TXT");
    // The name has 15 characters, so one blank fills it up to 16.
    EXPECT_EQ(lines[0].record, "NAME16CHARSXXXX ");
    EXPECT_EQ(lines[0].remark, memo_fixture_padded("a remark  with blanks", 44));
    EXPECT_EQ(lines[1].record, memo_fixture_padded("N", 16));
    EXPECT_EQ(lines[1].remark, std::string(44, ' '));
    EXPECT_EQ(lines[2].complete, 0);
  }
}

// A file name of 120 is cut to 99 and a record name of 20 to 16; the surplus is dropped and does
// not spill into the next field.
TEST(record_import_scanner, long_fields_are_cut_and_0x1a_ends_the_piece) {
  std::vector<scanned> lines;
  record_import_line line;
  record_import_line_reset(&line);
  const std::string piece = std::string(120, 'f') + " " + std::string(20, 'n') + "\n" + "X.TXT Y\x1A" + "Z.TXT W\n";
  record_import_scan_piece(&line, piece.data(), piece.size(), collect, &lines);
  // The 0x1A stops the piece in the middle of the second line, before any line end, so it is the
  // end call that reports "X.TXT Y".
  record_import_scan_end(&line, collect, &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].file, std::string(99, 'f'));
  EXPECT_EQ(lines[0].record, std::string(16, 'n'));
  EXPECT_EQ(lines[1].file, "X.TXT");  // the rest of the piece after 0x1A is not read
  EXPECT_EQ(lines[1].record, memo_fixture_padded("Y", 16));
}

}  // namespace
