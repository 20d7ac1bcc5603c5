// Test support for the list store.
//
// store_sandbox: a private directory per test with three subdirectories,
// "temp" (the value of TEMP), "sys" (TMPDIR, the system's temporary
// directory) and "cwd" (the current directory while the test runs).  It puts
// the real file services and absent memory drivers in place, clears the
// allocator's faults and gives the store its program-start configuration.
// When it ends it shuts the store down, checks that no swap or spill file
// and no allocation is left, and removes the directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct store_sandbox {
  std::string root;
  std::string temp;
  std::string sys;
  std::string cwd;
  std::string old_cwd;

  store_sandbox();
  ~store_sandbox();
  store_sandbox(const store_sandbox&) = delete;
  store_sandbox& operator=(const store_sandbox&) = delete;
};

// Names of the files in `directory` that end with `extension`.
std::vector<std::string> files_with_extension(const std::string& directory, const std::string& extension);

// Every ".WB$" and ".WB#" file under the sandbox's directories.
std::vector<std::string> store_files_left(const store_sandbox& sandbox);

// Size of the swap file in use, through its descriptor (it has no name),
// or -1 when none is open.
int64_t swap_file_size();

// The bytes of an entry (fetched); "<null>" with the status when the fetch
// fails.
std::string fetch_text(int16_t list, int32_t position);

// Insert a text entry (its bytes, no terminator); the result of list_insert.
int insert_text(int16_t list, int32_t position, const std::string& text);

// Every entry of a list read with list_fetch, in order.
std::vector<std::string> list_texts(int16_t list);

// A text of `length` bytes that names `tag` (so that entries differ).
std::string sized_text(int tag, size_t length);

// Faults of the file services.  After `skip` calls pass, the next `count`
// reads (or writes) return half the bytes asked for (count -1: all of
// them); positioned ones (pread, pwrite) count too, and stay short.
void fail_reads(int32_t skip, int32_t count);
void fail_writes(int32_t skip, int32_t count);
// The writes numbered in `calls` (0 = the next write, positioned or not)
// come back short.
void fail_write_calls(const std::vector<int32_t>& calls);
// Opens of paths that end with `suffix` fail (an empty suffix: every open).
void fail_opens(const std::string& suffix);
// Remove the faults set with fail_reads, fail_writes and fail_opens.
void clear_io_faults();
// Paths opened so far in this test (oldest first).
const std::vector<std::string>& opened_paths();
// free_space answers `bytes` for `directory` (and -1 for every directory
// not named when `only_named` is set).
void set_free_space(const std::string& directory, int64_t bytes, bool only_named = false);
// Directories whose free space was asked so far in this test.
const std::vector<std::string>& free_space_asked();
