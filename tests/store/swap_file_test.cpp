// The swap file: where it is made and how, its bitmap, the move on a full
// disk, giving it up, short reads, groups of pages written at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/system_environment.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_bitmap.h"
#include "store/store_memory.h"
#include "store/store_state.h"
#include "store/swap_file.h"
#include "store_sandbox.h"

namespace {

// A list of `pages` full pages on 2048-byte pages with two buffers: all but
// the last two are in the swap file.
int16_t swapped_list(int pages, int tag = 0) {
  int16_t list = list_create();
  EXPECT_GE(list, 0);
  // Position -1 appends. An entry of list_entry_limit bytes fills a page, so with two buffers the
  // third insert pushes the first page out and creates the swap file. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value.
  for (int i = 0; i < pages; ++i) EXPECT_EQ(0, insert_text(list, -1, sized_text(tag + i, list_entry_limit))) << i;
  return list;
}

void expect_swapped_list(int16_t list, int pages, int tag = 0) {
  // Reading in order brings the swapped pages back through the two buffers. `pages` and `tag` must
  // match what swapped_list was given; a larger `pages` also covers entries added later with the
  // following tags. A failed ASSERT ends this helper but not the test that called it.
  for (int i = 0; i < pages; ++i) ASSERT_EQ(sized_text(tag + i, list_entry_limit), fetch_text(list, i)) << i;
  EXPECT_EQ(nullptr, list_store_check_invariants());
}

std::string directory_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

bool swap_name_is_fresh(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // Eight characters and the extension make 12, as in "0A1B2C3D.WB$". The size test comes first
  // because substr(8) throws on a shorter name.
  if (name.size() != 12 || name.substr(8) != ".WB$") return false;
  for (size_t i = 0; i < 8; ++i) {
    // The cast matters because isupper and isdigit are undefined for negative char values.
    if (!std::isupper(static_cast<unsigned char>(name[i])) && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so a comparison with its expected contents fails.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(swap_file, is_made_in_temp_private_to_the_user_under_a_fresh_name) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  // Setup alone makes no file; it appears with the first page written out, here on the third
  // insert.
  EXPECT_FALSE(swap_file_open());
  int16_t list = swapped_list(3);
  ASSERT_TRUE(swap_file_open());
  std::string path = swap_file_path();
  EXPECT_EQ(sandbox.temp, directory_of(path));
  EXPECT_TRUE(swap_name_is_fresh(path)) << path;
  // Used only through its descriptor: no name is left that a killed run
  // would leave behind.
  struct stat st;
  EXPECT_NE(0, lstat(path.c_str(), &st));
  ASSERT_EQ(0, fstat(swap_file_descriptor(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  // Three pages less the two in buffers leave one page of 2048 bytes in the file.
  EXPECT_EQ(2048, st.st_size);
  EXPECT_EQ(0u, st.st_nlink);
  // The empty extension matches every name, so a leftover under any other name would show up too.
  EXPECT_EQ(0u, files_with_extension(sandbox.temp, "").size());
  expect_swapped_list(list, 3);
}

TEST(swap_file, goes_to_the_candidate_directory_with_the_most_free_space) {
  struct place_case {
    const char* what;
    const char* temp;      // "temp", "missing", "relative" or null for unset
    bool tmpdir_set;
    int64_t temp_free, sys_free, cwd_free, tmp_free;  // -1: the file system gives no answer
    const char* expected;  // "temp", "sys", "cwd"
  };
  // The first row gives TEMP 10 bytes against 1000 and 2000 elsewhere, and TEMP is still expected:
  // room is compared when TEMP is unset or unusable. On a tie at 2000 the system directory wins,
  // and a directory answering -1 loses even to one with 5 bytes.
  const place_case cases[] = {
      {"TEMP set: used whatever its room", "temp", true, 10, 1000, 2000, -1, "temp"},
      {"TEMP unset, current directory roomiest", nullptr, true, -1, 1000, 2000, -1, "cwd"},
      {"TEMP unset, system directory roomiest", nullptr, true, -1, 3000, 2000, -1, "sys"},
      {"TEMP unset, equal room: system directory first", nullptr, true, -1, 2000, 2000, -1, "sys"},
      {"TEMP unset, system directory gives no answer", nullptr, true, -1, -1, 5, -1, "cwd"},
      {"TEMP names no directory", "missing", true, -1, 3000, 2000, -1, "sys"},
      {"TMPDIR unset: /tmp is the system directory", nullptr, false, -1, -1, 2000, 1000, "cwd"},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    // For "temp" neither branch runs, and TEMP keeps the value the sandbox constructor gave it.
    // The changes made here are undone by the sandbox's destructor at the end of the row.
    if (c.temp == nullptr) {
      unsetenv("TEMP");
    } else if (std::string(c.temp) == "missing") {
      setenv("TEMP", (sandbox.root + "/missing").c_str(), 1);
    }
    if (!c.tmpdir_set) unsetenv("TMPDIR");
    // With only_named set, a directory without a figure answers -1, so the real disks of the
    // machine cannot sway the choice.
    set_free_space(sandbox.temp, c.temp_free, true);
    set_free_space(sandbox.root + "/missing", -1, true);
    set_free_space(sandbox.sys, c.sys_free, true);
    // The store asks about the current directory as ".", and the figures are looked up by exact
    // string.
    set_free_space(".", c.cwd_free, true);
    set_free_space("/tmp", c.tmp_free, true);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(3);
    ASSERT_TRUE(swap_file_open());
    std::string expected = std::string(c.expected) == "temp" ? sandbox.temp : std::string(c.expected) == "sys" ? sandbox.sys : sandbox.cwd;
    EXPECT_EQ(expected, directory_of(swap_file_path()));
    // In this row the current directory wins with 2000 against 1000, so the path alone would not
    // show that /tmp was considered; the log of questions does.
    if (!c.tmpdir_set) {
      const std::vector<std::string>& asked = free_space_asked();
      EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), std::string("/tmp")));
    }
    expect_swapped_list(list, 3);
  }
}

// The environment the store sees, apart from the process's own.
const char* replaced_temp = nullptr;
const char* replaced_tmpdir = nullptr;
// Stands in for the store's variable lookup. Null means unset, and names other than TEMP and
// TMPDIR are reported as unset.
const char* replaced_variable(const char* name) {
  if (std::string(name) == "TEMP") return replaced_temp;
  if (std::string(name) == "TMPDIR") return replaced_tmpdir;
  return nullptr;
}

// Separates the environment handed to the store from that of the process. The process's TEMP still
// names sandbox.temp, so a store that read it directly would put the file there and miss the
// expected directory.
TEST(swap_file, takes_its_directory_from_the_environment_the_store_is_given) {
  struct environment_case {
    const char* what;
    const char* temp;     // "sys", "" or null
    const char* tmpdir;   // "cwd" or null
    int64_t cwd_free, tmp_free;
    const char* expected; // "sys" or "cwd"
  };
  const environment_case cases[] = {
      {"TEMP given: used, not the process's own", "sys", nullptr, 5000, 5000, "sys"},
      {"TEMP empty counts as unset; TMPDIR given and roomiest", "", "cwd", 1000, 10, "cwd"},
      {"neither given, /tmp gives no answer: the current directory", nullptr, nullptr, 1000, -1, "cwd"},
  };
  for (const environment_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    const std::string sys = sandbox.sys;
    const std::string cwd = sandbox.cwd;
    replaced_temp = c.temp == nullptr ? nullptr : std::string(c.temp) == "sys" ? sys.c_str() : c.temp;
    replaced_tmpdir = c.tmpdir == nullptr ? nullptr : cwd.c_str();
    // The sandbox's destructor takes this replacement out again with system_environment_reset.
    system_environment.variable = replaced_variable;
    // The largest figure goes to the directory that must not be chosen, so it would also win if it
    // were wrongly among the candidates.
    set_free_space(sandbox.temp, 100000, true);
    set_free_space(sandbox.cwd, c.cwd_free, true);
    // The same directory can be asked about under two names, by its full path through TMPDIR and
    // as ".", so both get the same figure.
    set_free_space(".", c.cwd_free, true);
    set_free_space("/tmp", c.tmp_free, true);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(3);
    ASSERT_TRUE(swap_file_open());
    const std::string expected = std::string(c.expected) == "sys" ? sys : cwd;
    EXPECT_EQ(expected, directory_of(swap_file_path()));
    expect_swapped_list(list, 3);
  }
}

TEST(swap_file, keeps_its_full_path_when_temp_is_relative) {
  store_sandbox sandbox;
  std::filesystem::create_directory(sandbox.cwd + "/rel");
  setenv("TEMP", "rel", 1);
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = swapped_list(3);
  // The stored path is absolute although TEMP was "rel".
  EXPECT_EQ(sandbox.cwd + "/rel", directory_of(swap_file_path()));
  // The program may change its current directory; the file is still found.
  ASSERT_EQ(0, chdir(sandbox.root.c_str()));
  expect_swapped_list(list, 3);
  // Shut down here rather than in the destructor, because store_files_left does not look into
  // cwd/rel; the check below covers it.
  ASSERT_EQ(0, list_store_shutdown());
  EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.cwd + "/rel", ".WB$"));
}

namespace {

// An open that finds its name taken: before the first swap file open, a
// file (or a link) of that name appears.
enum class squatter { file, link_to_file, dangling_link };
squatter squat_kind;
std::string squat_path;
// Where the two kinds of link point; only link_to_file creates the file itself.
std::string squat_target;

// Takes the name at the last moment, between the store choosing it and the native open, so the
// store cannot have seen it taken beforehand.
int squatted_open(const char* path, int mode) {
  std::string name = path;
  // A non-empty squat_path means the trick has been played, so a second attempt under another name
  // meets no obstacle.
  if (squat_path.empty() && name.size() > 4 && name.substr(name.size() - 4) == ".WB$") {
    squat_path = name;
    if (squat_kind == squatter::file) {
      std::ofstream(name, std::ios::binary) << "precious";
    } else {
      if (squat_kind == squatter::link_to_file) std::ofstream(squat_target, std::ios::binary) << "precious";
      EXPECT_EQ(0, symlink(squat_target.c_str(), path));
    }
  }
  return file_io_native().open(path, mode);
}

}  // namespace

TEST(swap_file, never_opens_a_name_that_is_taken) {
  struct squat_case {
    const char* what;
    squatter kind;
    bool same_directory;  // a taken name is tried again; a dangling link is not
  };
  const squat_case cases[] = {
      {"a file", squatter::file, true},
      {"a link to a file", squatter::link_to_file, true},
      {"a dangling link", squatter::dangling_link, false},
  };
  for (const squat_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    squat_kind = c.kind;
    // Clearing the path arms squatted_open again for this row.
    squat_path.clear();
    squat_target = sandbox.root + "/target";
    // After a dangling link the file goes to the roomiest other directory:
    // fixed figures, since the live ones of two directories on one file
    // system move between the two questions.
    set_free_space(sandbox.sys, 2 << 20);
    set_free_space(".", 1 << 20);
    // Set after the sandbox is built, since its constructor puts logged_open in this slot.
    file_io.open = squatted_open;
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(3);
    ASSERT_TRUE(swap_file_open());
    EXPECT_NE(squat_path, swap_file_path());
    EXPECT_EQ(c.same_directory ? sandbox.temp : sandbox.sys, directory_of(swap_file_path()));
    if (c.kind == squatter::file) {
      EXPECT_EQ("precious", read_file(squat_path));
    } else if (c.kind == squatter::link_to_file) {
      EXPECT_EQ("precious", read_file(squat_target));
    } else {
      // An open that followed the link and created its target would have left a file here.
      EXPECT_FALSE(std::filesystem::exists(squat_target));
    }
    expect_swapped_list(list, 3);
    ASSERT_EQ(0, list_store_shutdown());
    // The squatter is left alone.
    EXPECT_TRUE(std::filesystem::is_symlink(squat_path) || std::filesystem::exists(squat_path));
    // The squatter bears the swap file's extension, so if it stayed, the check for leftover files
    // in the sandbox's destructor would blame the store for it.
    std::filesystem::remove(squat_path);
  }
}

// Uses 128-byte pages so that the 1024 pages the first bitmap covers are filled quickly. The next
// insert needs a place for page 1025, which forces the bitmap to grow to 1024 + 128 = 1152 bits,
// or fails if that memory is refused.
TEST(swap_file, grows_its_bitmap_by_128_pages_after_1024) {
  struct growth_case {
    const char* what;
    bool bitmap_to_be_had;
  };
  const growth_case cases[] = {{"larger bitmap had", true}, {"larger bitmap missing", false}};
  for (const growth_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(128, 2));
    int16_t list = list_create();
    // One page per 118-byte entry: 1026 pages, 1024 of them written out.
    for (int i = 0; i < 1026; ++i) ASSERT_EQ(0, insert_text(list, -1, sized_text(i, 118)));
    ASSERT_EQ(1024, swap_file_bits());
    ASSERT_EQ(1024 * 128, swap_file_size());
    // Set after the file exists, so the refused request is the one for the larger bitmap and not
    // the first one.
    if (!c.bitmap_to_be_had) store_memory_fail(store_use_swap_bitmap, 0, 1);
    int result = insert_text(list, -1, sized_text(1026, 118));
    if (c.bitmap_to_be_had) {
      EXPECT_EQ(0, result);
      EXPECT_EQ(1152, swap_file_bits());
      // The 1025th page went to byte offset 1024 * 128.
      EXPECT_EQ(1025 * 128, swap_file_size());
      // Places and pages both count from 0, so the 1025th page has index 1024 and lies at place
      // 1024.
      EXPECT_EQ(1024, store.page_where[1024]);
      EXPECT_EQ(page_swapped, store.page_kind[1024]);
    } else {
      EXPECT_EQ(-1, result);
      EXPECT_EQ(list_out_of_memory, list_status);
      EXPECT_EQ(1024, swap_file_bits());
    }
    // A refused bitmap must leave the list as it was: the new entry is not counted and the 1026
    // earlier ones can still be read.
    int32_t count = c.bitmap_to_be_had ? 1027 : 1026;
    ASSERT_EQ(count, list_count(list));
    for (int i = 0; i < count; ++i) ASSERT_EQ(sized_text(i, 118), fetch_text(list, i)) << i;
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}

// Six pages with two buffers leave four in the file, and the seventh insert writes the fifth. When
// that write comes back short, the store copies the file to another directory and writes the page
// again, and the caller sees success.
TEST(swap_file, a_short_write_moves_the_file_to_the_directory_with_most_room) {
  struct move_case {
    const char* what;
    int64_t sys_free, cwd_free;
    const char* expected;
  };
  const move_case cases[] = {
      {"current directory roomiest", 1 << 20, 2 << 20, "cwd"},
      {"current directory roomiest but too small for the file", 1 << 20, 10000, "sys"},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    set_free_space(sandbox.temp, 100000, true);
    set_free_space(sandbox.sys, c.sys_free, true);
    set_free_space(".", c.cwd_free, true);
    set_free_space("/tmp", -1, true);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(6);
    std::string old_path = swap_file_path();
    ASSERT_EQ(sandbox.temp, directory_of(old_path));
    // The next write comes back short (a full disk).
    fail_writes(0, 1);
    ASSERT_EQ(0, insert_text(list, -1, sized_text(6, list_entry_limit)));
    EXPECT_EQ(list_ok, list_status);
    EXPECT_TRUE(swap_file_moved());
    std::string expected = std::string(c.expected) == "sys" ? sandbox.sys : sandbox.cwd;
    EXPECT_EQ(expected, directory_of(swap_file_path()));
    EXPECT_FALSE(std::filesystem::exists(old_path));
    EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.temp, ".WB$"));
    // The four pages copied and the one written again make 10240 bytes, with no gap left by the
    // failed write.
    EXPECT_EQ(5 * 2048, swap_file_size());
    expect_swapped_list(list, 7);
  }
}

// Covers the ways a move can fail to rescue a short write: the repeated write, the copying, the
// lack of a directory and the lack of memory. Each must end with the file closed for good, while
// the pages in buffers stay usable.
TEST(swap_file, is_given_up_with_minus_4_when_a_write_fails_again) {
  struct give_up_case {
    const char* what;
    std::vector<int32_t> short_writes;  // counted from the first write after the file has pages
    bool room_elsewhere;
    int32_t copy_buffers_missing;
  };
  // Five pages leave three in the file, so write 0 is the new page, 1 to 3 are the copies and 4 is
  // the page again. {0, 2} therefore cuts the second copied page. Two copy buffers are refused in
  // the last row because the move tries a smaller one after the first refusal.
  const give_up_case cases[] = {
      // The page, the three pages copied by the move, the page again.
      {"short again after the move", {0, 4}, true, 0},
      {"the copy written short", {0, 2}, true, 0},
      {"no directory has room for the move", {0}, false, 0},
      {"no copy buffer for the move", {0}, true, 2},
  };
  for (const give_up_case& c : cases) {
    SCOPED_TRACE(c.what);
    store_sandbox sandbox;
    if (!c.room_elsewhere) {
      set_free_space(sandbox.temp, 100, true);
      set_free_space(sandbox.sys, 100, true);
      set_free_space(".", 100, true);
      set_free_space("/tmp", 100, true);
    }
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(5);
    std::string old_path = swap_file_path();
    // Called once the file has its pages, because it restarts the numbering at 0.
    fail_write_calls(c.short_writes);
    if (c.copy_buffers_missing > 0) store_memory_fail(store_use_copy_buffer, 0, c.copy_buffers_missing);
    EXPECT_EQ(-1, insert_text(list, -1, sized_text(5, list_entry_limit)));
    EXPECT_EQ(list_swap_failure, list_status);
    EXPECT_TRUE(swap_file_given_up());
    EXPECT_FALSE(swap_file_open());
    EXPECT_FALSE(std::filesystem::exists(old_path));
    EXPECT_EQ(std::vector<std::string>{}, store_files_left(sandbox));
    // With the faults gone, the failures below can come only from the store remembering that it
    // gave the file up.
    clear_io_faults();
    store_memory_clear_faults();
    // Given up for good: the next write-out fails at once, and the pages
    // that were in it cannot be read.
    size_t opens = opened_paths().size();
    EXPECT_EQ(-1, list_create());
    EXPECT_EQ(list_swap_failure, list_status);
    // An unchanged count shows that no new file was even tried.
    EXPECT_EQ(opens, opened_paths().size());
    EXPECT_EQ("<null -4>", fetch_text(list, 0));
    // The resident pages are still there.
    EXPECT_EQ(sized_text(4, list_entry_limit), fetch_text(list, 4));
    EXPECT_EQ(nullptr, list_store_check_invariants());
  }
}

// A group of pages goes out in one write; one whose write comes back
// short or fails stores none of its pages, moves nothing, and leaves the
// caller to write them one by one.
TEST(swap_file, a_group_whose_write_is_short_or_fails_stores_none_of_its_pages) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "short");
    store_sandbox sandbox;
    ASSERT_EQ(0, list_store_setup(2048, 2));
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(std::string(2048, static_cast<char>('a' + i)));
    const uint8_t* buffers[4];
    // The pointers are taken after the vector is complete, since push_back could move the strings.
    for (int i = 0; i < 4; ++i) buffers[i] = reinterpret_cast<const uint8_t*>(pages[static_cast<size_t>(i)].data());
    int32_t first = -1;
    ASSERT_EQ(0, swap_file_write(buffers[0], &first));   // opens the file
    ASSERT_EQ(0, first);
    // The first row cuts the group's 8192 bytes to 4096, which is two whole pages, and still none
    // may count as stored. The second row makes the call return -1.
    if (fails) {
      file_io.pwrite = [](int, const void*, long, int64_t) -> long { return -1; };
    } else {
      fail_write_calls({0});
    }
    int32_t places[4] = {-1, -1, -1, -1};
    EXPECT_EQ(0, swap_file_write_group(buffers, 4, places));
    // Place 0 belongs to the page written alone before the group and must stay taken.
    EXPECT_TRUE(store_bitmap_test(swap_file_bitmap(), 0));
    for (int p = 1; p <= 4; ++p) EXPECT_FALSE(store_bitmap_test(swap_file_bitmap(), p)) << "page " << p << " stays free";
    // A short group does not start a move, unlike a short write of a single page.
    EXPECT_FALSE(swap_file_moved());
    EXPECT_FALSE(swap_file_given_up());
    // Puts the native call in directly, which undoes the lambda of the failing row and bypasses
    // the fault counters.
    file_io.pwrite = file_io_native().pwrite;
    clear_io_faults();
    ASSERT_EQ(4, swap_file_write_group(buffers, 4, places));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // The places the failed group gave back are used again, so the numbers run from 1 to 4.
      EXPECT_EQ(1 + i, places[i]) << "consecutive pages after the first";
      std::string back(2048, '\0');
      ASSERT_EQ(0, swap_file_read(places[i], reinterpret_cast<uint8_t*>(back.data())));
      EXPECT_TRUE(back == pages[static_cast<size_t>(i)]);
    }
    // One single page and four from the group: the failed attempt added nothing to the file's
    // length.
    EXPECT_EQ(5 * 2048, swap_file_size());
  }
}

// The move asks first for a buffer of a page and then for one of 100 bytes. Refusing one request
// reaches the second size, and refusing two makes the move fail, as the give-up test shows.
TEST(swap_file, moves_with_a_100_byte_buffer_when_a_page_buffer_cannot_be_had) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = swapped_list(5);
  fail_writes(0, 1);
  store_memory_fail(store_use_copy_buffer, 0, 1);
  // Compared as a difference, because earlier requests may already have been counted.
  int64_t asked = store_memory_requests(store_use_copy_buffer);
  ASSERT_EQ(0, insert_text(list, -1, sized_text(5, list_entry_limit)));
  EXPECT_EQ(asked + 2, store_memory_requests(store_use_copy_buffer));
  EXPECT_TRUE(swap_file_moved());
  // Neither a page nor the whole file is a multiple of 100 bytes, so a copy that dropped the last
  // partial buffer would show up here.
  expect_swapped_list(list, 6);
}

// A failed read is not treated like a failed write: the file stays in use and the page keeps its
// place, so the same fetch works once the fault has passed.
TEST(swap_file, a_short_read_fails_with_minus_4_and_keeps_the_page) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t list = swapped_list(4);
  ASSERT_EQ(page_swapped, store.page_kind[0]);
  int32_t place = store.page_where[0];
  // One read is cut, so the fetch below fails and the later ones in expect_swapped_list succeed.
  fail_reads(0, 1);
  EXPECT_EQ("<null -4>", fetch_text(list, 0));
  EXPECT_EQ(page_swapped, store.page_kind[0]);
  EXPECT_EQ(place, store.page_where[0]);
  EXPECT_FALSE(swap_file_given_up());
  expect_swapped_list(list, 4);
}

TEST(swap_file, without_a_bitmap_is_closed_and_deleted_with_minus_3) {
  store_sandbox sandbox;
  ASSERT_EQ(0, list_store_setup(2048, 2));
  int16_t a = list_create();
  int16_t b = list_create();
  // The two empty lists occupy both buffers, so the third has to write a page out, and that is
  // when the file is made and its bitmap requested.
  store_memory_fail(store_use_swap_bitmap, 0, 1);
  EXPECT_EQ(-1, list_create());
  EXPECT_EQ(list_out_of_memory, list_status);
  EXPECT_FALSE(swap_file_open());
  EXPECT_EQ(std::vector<std::string>{}, store_files_left(sandbox));
  // The next write-out makes the file again.
  EXPECT_EQ(2, list_create());
  EXPECT_TRUE(swap_file_open());
  // The pages of the first two lists must have survived the file's removal.
  EXPECT_EQ(0, list_count(a));
  EXPECT_EQ(0, list_count(b));
}

// The swap file loses its name as soon as it is made, so a signal handler
// never has one to remove, and none is ever left: also when the file moves
// to another directory on a full disk.
TEST(swap_file, leaves_no_name_for_a_signal_handler_to_remove_at_any_moment) {
  {
    SCOPED_TRACE("in use, then shut down");
    store_sandbox sandbox;
    // Starts the register of leftover files empty, so the counts below concern this block alone.
    leftover_files_reset();
    ASSERT_EQ(0, list_store_setup(2048, 2));
    swapped_list(3);
    ASSERT_TRUE(swap_file_open());
    EXPECT_EQ(0, leftover_files_count());
    EXPECT_EQ(std::vector<std::string>{}, store_files_left(sandbox));
    ASSERT_EQ(0, list_store_shutdown());
    EXPECT_EQ(0, leftover_files_count());
  }
  {
    SCOPED_TRACE("moved on a full disk");
    // The blocks keep the two sandboxes from overlapping: the first has restored the environment
    // before this one saves it.
    store_sandbox sandbox;
    leftover_files_reset();
    set_free_space(sandbox.temp, 100000, true);
    // Twice the room of the current directory, so the move goes to sys, which is why sys is
    // searched below.
    set_free_space(sandbox.sys, 2 << 20, true);
    set_free_space(".", 1 << 20, true);
    set_free_space("/tmp", -1, true);
    ASSERT_EQ(0, list_store_setup(2048, 2));
    int16_t list = swapped_list(6);
    fail_writes(0, 1);
    ASSERT_EQ(0, insert_text(list, -1, sized_text(6, list_entry_limit)));
    ASSERT_TRUE(swap_file_moved());
    // The path now names the new file, which must have lost its name just as the first one did.
    EXPECT_FALSE(std::filesystem::exists(swap_file_path()));
    EXPECT_EQ(0, leftover_files_count());
    EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.temp, ".WB$"));
    EXPECT_EQ(std::vector<std::string>{}, files_with_extension(sandbox.sys, ".WB$"));
  }
}
