// The fixture of every test that works on memo files, at the memo layer: a
// scratch directory as current directory, the list store as the program
// sets it up, a pinned clock, the memo layer's reports recorded instead of
// shown, memo files built with the memo file functions, byte builders for
// hand-made files, and everything let go again when the test ends.  Files
// are checked with the independent checker memo/memo_check.h.  The
// operations' tests add the screen: support/ops_fixture.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memo/memo_check.h"
#include "memo/memo_result.h"
#include "support/test_dir.h"

class memo_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  test_dir dir_;
};

// Every record of the memo layer and those below back to its initial
// state (the reporting hook disconnected).
void memo_fixture_reset();

// Open `path` as the memo file the way the open flow does once its checks
// have passed: memo_open, and memo.path = path when it succeeds.
void memo_fixture_open(const std::string& path);

// Tell `result` through the memo layer's hook, as a caller of the memo
// layer does (recorded for memo_fixture_take_reports), and give it back.
memo_result memo_fixture_told(const memo_result& result);

// A memo result as the tests read it: told through the hook as a caller
// tells it (see memo_fixture_told), then -1 when it failed, else its value
// (a position, a first block, 0 for a plain success).
int32_t memo_fixture_value(const memo_result& result);

// The message numbers told through the memo layer's hook since the test
// began or the last take, in order.
std::vector<int> memo_fixture_take_reports();

// Start the list store again with other page and buffer counts.
void memo_fixture_restart_store(uint16_t page_size, int16_t buffers);

// memo_close: the memo file closed, its directory and buffers released.
void memo_fixture_clear_state();

// Create `path` as a new memo file (a file of that name, left by an
// earlier step of the test, is removed first: memo_create never replaces
// one) and make it the open memo file, the way the " Open MemoFile " flow
// does (memo.path holds `path`).
void memo_fixture_open_new(const std::string& path);

// A line list holding `lines` (each stored with its zero).
int16_t memo_fixture_make_lines(const std::vector<std::string>& lines);

// Add (or replace) a record the way the import does: find by name, then
// memo_save_record with what was found.  The name and remark are
// space-filled to 16 and 44 bytes.  Gives the first block of the record's
// content chain, or -1 when it was not saved (a test failure).
int32_t memo_fixture_add(const std::string& name, const std::string& remark, const std::vector<std::string>& lines);

// Delete the record of that name from the file and load the directory
// again, as the deletion does it.
void memo_fixture_delete(const std::string& name);

// A small file with free space, left open as `path`: three records (ONE
// of two blocks, TWO, THREE) and a fourth (GONE) deleted again.
void memo_fixture_build_with_free_space(const std::string& path);

// Names, remarks and lines of the records of the file at `path`, as the
// checker reads them in `mode`.
std::map<std::string, std::pair<std::string, std::vector<std::string>>> memo_fixture_contents(
    const std::string& path, int mode = memo_check_exact);

// Names of the records in the in-memory directory, trailing blanks cut.
std::vector<std::string> memo_fixture_directory_names();

// Run `operation`; every message told through the memo layer's hook (the
// operation tells its memo results, see memo_fixture_told) stands for one
// error box, answered with one of `answers` (there must be exactly that
// many).  Gives the text of each reported message in the language in use,
// blanks at both ends removed: the line its error box would show.
std::vector<std::string> memo_fixture_run_boxes(const std::function<void()>& operation,
                                                const std::vector<std::string>& answers);

// Little-endian bytes.
std::string memo_fixture_le32(int32_t value);
std::string memo_fixture_le16(int16_t value);
// A signed 32-bit little-endian value of `bytes` at `offset` (0 and a test
// failure when it lies outside).
int32_t memo_fixture_get32(const std::string& bytes, size_t offset);

// The fixture's pinned day as the header stores it.
std::string memo_fixture_today();

// The header a new file gets, with the given chain words.
std::string memo_fixture_header(int32_t file_length, int32_t free_head, int32_t directory_head);

// `text` cut or filled with spaces to `width` bytes.
std::string memo_fixture_padded(const std::string& text, size_t width);

// The single-byte cell text of a field, trailing blanks cut.
std::string memo_fixture_trim(const std::string& text);

// The whole file (a test failure when it does not exist).
std::string memo_fixture_file_bytes(const std::string& path);

// memo_check_file on `path`: "" when every invariant holds in `mode`, else
// the first problem.
std::string memo_fixture_check(const std::string& path, int mode = memo_check_exact);

// The records in use of the file at `path` by their 16-byte names, as the
// checker reads them; a test failure when the check finds a problem in
// `mode`.
std::map<std::string, memo_check_record> memo_fixture_records(const std::string& path, int mode = memo_check_exact);

// From now on, only the first 100 bytes of the block at `block` of the
// open memo file can be read: a read that reaches past them comes back
// short there (a read from before the block gives the blocks before it
// whole).  Replaces file_io.pread (the fixture's reset puts the real one
// back).
void memo_fixture_short_reads_at(int32_t block);
