// Shared pieces of the memo file tests: a fixture that pins the clock and
// leaves no memo file open behind it, byte builders for fixtures, and an independent reader of
// memo file bytes that checks the chains without using the code under test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/ui_fixture.h"

class memo_fixture : public ui_fixture {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// memo_close: the memo file closed, its directory and buffers released.
void memo_state_clear();

// Run `operation`, answering the boxes it shows with `answers` (one key
// script per box, in order); it must show exactly that many.  Gives row 21
// of each box, blanks at both ends removed.
std::vector<std::string> run_boxes(const std::function<void()>& operation, const std::vector<std::string>& answers);

// Little-endian bytes.
std::string le32(int32_t value);
std::string le16(int16_t value);
int32_t get32(const std::string& bytes, size_t offset);

// The fixture's pinned day as the header stores it.
std::string today_text();

// The header a new file gets, with the given chain words.
std::string header_bytes(int32_t file_length, int32_t free_head, int32_t directory_head);

// A field of `width` bytes filled with spaces.
std::string padded(const std::string& text, size_t width);

// A line list holding `lines` (each stored with its zero).
int16_t make_lines(const std::vector<std::string>& lines);

// memo_create then the open flow on `path`; the file is the open memo file.
void create_and_open(const std::string& path);

// Add (or replace) a record the way the import does: find by name, then
// memo_save_record with what was found.  Gives memo_save_record's result.
int add_record(const std::string& name, const std::string& remark, const std::vector<std::string>& lines);

// The whole file.
std::string file_bytes(const std::string& path);

// A record as read straight from the bytes.
struct parsed_record {
  int32_t entry_position;
  int32_t first_block;
  int32_t last_block;
  std::string remark;
  std::vector<std::string> lines;
};

// Check the bytes of a memo file: every position reachable from the header
// (chain heads, links, entries' first and last blocks) is -1 or a block
// position inside file_length whose 2048 bytes are in the file; every chain
// ends; every record's chain ends at its last_block; no block is on two
// chains.  "" when all holds, else what is wrong.
std::string check_memo_bytes(const std::string& bytes);

// The records in use, by their 16-byte name, read straight from the bytes
// (assumes check_memo_bytes passed).
std::map<std::string, parsed_record> records_in(const std::string& bytes);
