// Shared pieces of the tests of the information, deletion, viewer and
// export operations: a pinned clock, a headless console with the blank background saved as
// the program saves it, memo files built with the memo file functions, and
// everything closed again when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ui_fixture.h"

class memo_ops_fixture : public ui_fixture {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Create `path` as a new memo file and make it the open memo file, the way
// the " Open MemoFile " flow does (memo_path holds `path`).
void memo_ops_open_new(const std::string& path);

// Add a record (name and remark space-filled to 16 and 44 bytes) with
// these lines; gives the first block of its content chain.
int32_t memo_ops_add(const std::string& name, const std::string& remark, const std::vector<std::string>& lines);

// Delete the record of that name from the file and load the directory
// again, as the deletion does it.
void memo_ops_delete(const std::string& name);

// Names of the records in the in-memory directory, trailing blanks cut.
std::vector<std::string> memo_ops_directory_names();

// Like headless_run_steps, but before the keys of a step are queued its
// action (when not null) runs: it changes what the operation will find when
// it reads the next key, as a failing list store or another program would.
struct memo_ops_step {
  void (*action)();
  std::string keys;
};
std::vector<headless_snapshot> memo_ops_run_steps(const std::vector<memo_ops_step>& steps, void (*operation)());

// A signed 32-bit little-endian value of `bytes` at `offset`.
int32_t memo_ops_get32(const std::string& bytes, size_t offset);

// The single-byte cell text of a field, trailing blanks cut.
std::string memo_ops_trim(const std::string& text);
