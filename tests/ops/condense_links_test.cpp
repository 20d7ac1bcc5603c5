// Condense of a memo file reached through symbolic links, and of one with
// more than one name: the new file takes the place of the file the links
// lead to, in that file's folder, and the links stay; a link that leads
// nowhere or round in a loop, and a file of several names, are refused
// with nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_result.h"
#include "ops/condense.h"
#include "platform/file_io.h"
#include "support/file_faults.h"
#include "support/ops_fixture.h"
#include "support/program_run.h"
#include "support/test_dir.h"

namespace {

using condense_links_test = ops_fixture;

// A memo file is 128 header bytes and then whole blocks, so condensed_size comes to 128 + 5 * 2048
// = 10368 bytes.
const int block = 2048;
// What build_file's file is once condensed: the header, one directory
// block and the four content blocks of the three records kept.
const size_t condensed_size = 128 + 5 * block;



// Gives an empty string on failure. The test that builds absolute link texts from it checks for
// that first, as the links would otherwise start at the root.
std::string cwd() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// `prefix` and the number `k`: "l7".
std::string numbered(const char* prefix, int k) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%d", prefix, k);
  return text;
}

// Takes the link's text first, like symlink, while repoint_link takes the path first. The text is
// stored as it stands: the target need not exist, and a relative text is read from the link's own
// folder. A failed ASSERT leaves only this helper, not the test that called it.
void make_link(const std::string& text, const std::string& path) {
  ASSERT_EQ(::symlink(text.c_str(), path.c_str()), 0) << path;
}

void repoint_link(const std::string& path, const std::string& text) {
  ASSERT_EQ(::unlink(path.c_str()), 0) << path;
  make_link(text, path);
}

// The text of the link `path`, or "(no link)".
std::string link_text(const std::string& path) {
  // lstat looks at the name itself; stat would follow the link and report the file behind it.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "(no link)";
  char buffer[PATH_MAX];
  // readlink adds no closing zero, so the string is built from the returned length.
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "(no link)" : std::string(buffer, static_cast<size_t>(n));
}

// Equality leaves out the number of names, so a file still equals itself after a hard link to it
// is made or removed. Tests that care about the count compare names separately.
struct inode {
  dev_t device;
  ino_t number;
  nlink_t names;
  bool operator==(const inode& o) const { return device == o.device && number == o.number; }
};

// The file or folder `path` leads to ({0, 0, 0} when none).
inode inode_of(const std::string& path) {
  // stat follows links, so a link and the file at its end give the same inode.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_dev, st.st_ino, st.st_nlink};
}

// Asks the open descriptor instead of a path, so the answer stays right after the file's name is
// removed, replaced or re-pointed. Comparing it with inode_of shows whether a name still leads to
// the open file.
inode open_inode() {
  struct stat st;
  if (::fstat(memo.fd, &st) != 0) return {0, 0, 0};
  return {st.st_dev, st.st_ino, st.st_nlink};
}

// The folder part of `path` (up to its last '/'; "." when none).
std::string folder_of(const std::string& path) {
  // "sub/link.mem" gives "sub", "/a" gives "/" and "a" gives ".". The root is a case of its own
  // because cutting at slash 0 would leave an empty path.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The paths the condense made files under, the folders it flushed and the
// names it renamed over, seen through the file services.
std::vector<std::string> created;
std::vector<std::string> synced;
std::vector<std::string> renamed_over;

// Puts recorders in front of three file services and passes the calls on to the native ones, so
// the condense really happens. The lambdas capture nothing, which is why the lists live outside
// the function. It is called inside a file_faults_scope, after the file is built and opened, so
// that only the condense's own calls are recorded.
void watch_condense() {
  created.clear();
  synced.clear();
  renamed_over.clear();
  file_io.open = [](const char* path, int mode) {
    // Opens for reading are left out; only the modes that make a file tell where the new file was
    // put.
    if (mode == file_create_private || mode == file_create) created.emplace_back(path);
    return file_io_native().open(path, mode);
  };
  file_io.sync_directory = [](const char* directory) {
    synced.emplace_back(directory);
    return file_io_native().sync_directory(directory);
  };
  file_io.rename_checked = [](const char* from, const file_identity* expected, const char* to) {
    renamed_over.emplace_back(to);
    return file_io_native().rename_checked(from, expected, to);
  };
}

// Remove the names (folders with everything in them) before the next row.
void remove_all(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // A name that does not exist is no error here, so a row may list names it never made. Links
    // are removed themselves, not what they lead to.
    std::error_code error;
    std::filesystem::remove_all(name, error);
    EXPECT_FALSE(error) << name << ": " << error.message();
  }
}

// ---------------------------------------------------------------------------
// Through links: the file at their end is condensed, in its own folder.

TEST_F(condense_links_test, a_condense_through_links_replaces_the_file_they_lead_to_and_the_links_stay) {
  const std::string absolute = cwd() + "/data/notes.mem";
  ASSERT_FALSE(cwd().empty());
  // The longest chain followed: l1 -> l2 -> ... -> l40 -> data/notes.mem.
  std::vector<std::pair<std::string, std::string>> longest;
  // Built from the far end: l40 points at the file, then l39 at l40, down to l1 at l2. Opening l1
  // therefore follows exactly condense_link_levels links, the most that is accepted; the refusal
  // test below adds one more.
  for (int k = condense_link_levels; k >= 1; --k) {
    longest.push_back({numbered("l", k), k == condense_link_levels ? "data/notes.mem" : numbered("l", k + 1)});
  }
  struct row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;   // name, text; made in this order
    std::string opened;                                       // the name the file is opened by
  };
  // Relative texts count from the folder of the link that holds them. deep/chain.mem holds
  // "../sub/link.mem", which leads to sub/link.mem, and its "../data/notes.mem" then counts from
  // sub. Reading either text from the working folder would miss the file.
  const row rows[] = {
      {"a relative link beside the file", {{"data/link.mem", "notes.mem"}}, "data/link.mem"},
      {"a relative link from another folder, read from the link's folder",
       {{"sub/link.mem", "../data/notes.mem"}}, "sub/link.mem"},
      {"an absolute link", {{"abs.mem", absolute}}, "abs.mem"},
      {"a chain of two links, each relative to its own folder",
       {{"sub/link.mem", "../data/notes.mem"}, {"deep/chain.mem", "../sub/link.mem"}}, "deep/chain.mem"},
      {"a chain of an absolute and a relative link",
       {{"sub/link.mem", "../data/notes.mem"}, {"deep/chain.mem", cwd() + "/sub/link.mem"}}, "deep/chain.mem"},
      {"the longest chain followed", longest, "l1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* folder : {"data", "sub", "deep"}) ASSERT_EQ(::mkdir(folder, 0755), 0);
    memo_fixture_build_with_free_space("data/notes.mem");
    // The file is closed after building so that the open below is a fresh one, made by the link's
    // name.
    memo_fixture_clear_state();
    const auto before = memo_fixture_contents("data/notes.mem");
    for (const auto& [name, text] : r.links) make_link(text, name);
    memo_fixture_open(r.opened);
    ASSERT_NE(memo.fd, -1);
    // Listings are taken with the file open and before the condense, so a temporary file left in
    // any of the three folders shows up as a difference.
    const std::string listing = test_dir_listing(".");
    const std::string sub_listing = test_dir_listing("sub");
    const std::string data_listing = test_dir_listing("data");

    std::vector<std::string> boxes;
    {
      file_faults_scope faults;
      watch_condense();
      boxes = ops_fixture_run_boxes(condense_memo_file, {});
    }
    EXPECT_TRUE(boxes.empty());

    // The links are as they were, and lead to the condensed file.
    for (const auto& [name, text] : r.links) EXPECT_EQ(link_text(name), text) << name;
    struct stat st;
    // lstat makes sure that the name itself is a regular file and was not turned into a link.
    ASSERT_EQ(::lstat("data/notes.mem", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_dir_read_file("data/notes.mem").size(), condensed_size) << "condensed";
    EXPECT_EQ(memo_fixture_check("data/notes.mem"), "");
    EXPECT_EQ(memo_fixture_contents("data/notes.mem"), before) << "every record kept";
    EXPECT_EQ(memo_fixture_contents(r.opened), before) << "read through the links";

    // The new file was made in the file's folder, renamed over the file's
    // own name (not over a link) and that folder flushed.
    ASSERT_EQ(created.size(), 1u);
    // Folders are compared by inode because the path may be spelled through the links, such as
    // "sub/../data" for "data".
    EXPECT_EQ(inode_of(folder_of(created[0])), inode_of("data")) << created[0];
    ASSERT_EQ(renamed_over.size(), 1u);
    // "notes.mem" has 9 characters, so finding it at size - 9 means the path ends with it.
    EXPECT_EQ(renamed_over[0].rfind("notes.mem"), renamed_over[0].size() - 9) << renamed_over[0];
    EXPECT_EQ(inode_of(folder_of(renamed_over[0])), inode_of("data")) << renamed_over[0];
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(inode_of(synced[0]), inode_of("data")) << synced[0];
    EXPECT_EQ(test_dir_listing("."), listing);
    EXPECT_EQ(test_dir_listing("sub"), sub_listing);
    EXPECT_EQ(test_dir_listing("data"), data_listing) << "no temporary file left";

    // The open memo file is the condensed file, held locked, still named
    // as the user named it.
    EXPECT_STREQ(memo.path, r.opened.c_str());
    EXPECT_EQ(open_inode(), inode_of("data/notes.mem"));
    EXPECT_EQ(memo_record_count(), 3);
    // The lock is tried through a second descriptor. It has to be refused, which shows that the
    // lock is held on the new file and did not stay behind on the replaced one.
    const int probe = file_io.open("data/notes.mem", file_read_only);
    ASSERT_GE(probe, 0);
    EXPECT_NE(file_io.lock(probe), 0) << "the condensed file is held locked";
    file_io.close(probe);

    memo_fixture_clear_state();
    for (const auto& [name, text] : r.links) ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::unlink("data/notes.mem"), 0);
    // rmdir removes only an empty folder, so this also fails if the condense left something
    // behind. The next row needs the folders gone, since it makes them again.
    for (const char* folder : {"data", "sub", "deep"}) ASSERT_EQ(::rmdir(folder), 0);
  }
}

// ---------------------------------------------------------------------------
// Refused: the file opened through sub/link.mem, and the link changed
// since, or the file with more names than one.

struct refusal_row {
  const char* what;
  // A plain function pointer, so the changes capture nothing and work on fixed names. The change
  // runs while the file is open, which makes memo.path and memo.fd disagree.
  void (*change)();
  int problem;
  std::string reason;
};

TEST_F(condense_links_test, a_link_that_leads_nowhere_round_a_loop_or_to_another_file_is_refused_untouched) {
  // Reasons show the path as it was followed, without tidying: sub/link.mem leads to
  // sub/second.mem, whose text is put after "sub/" and gives "sub/../data/missing.mem". A real
  // loop and a chain that is too long share one problem and one text, because following stops at
  // the limit in both.
  const refusal_row rows[] = {
      {"the link re-pointed to no file", [] { repoint_link("sub/link.mem", "missing.mem"); },
       condense_place_dangling, "the link leads to no file (sub/missing.mem)"},
      {"the link re-pointed through a second link to no file",
       [] {
         make_link("../data/missing.mem", "sub/second.mem");
         repoint_link("sub/link.mem", "second.mem");
       },
       condense_place_dangling, "the link leads to no file (sub/../data/missing.mem)"},
      {"the link re-pointed round a loop",
       [] {
         make_link("link.mem", "sub/loop.mem");
         repoint_link("sub/link.mem", "loop.mem");
       },
       condense_place_loop, "the links lead round in a loop (or through more than 40 links)"},
      {"the link pointing at itself", [] { repoint_link("sub/link.mem", "link.mem"); }, condense_place_loop,
       "the links lead round in a loop (or through more than 40 links)"},
      {"a chain one link longer than followed",
       [] {
         // sub/link.mem -> c1 -> ... -> c40 -> ../data/notes.mem: 41 links.
         for (int k = 1; k <= condense_link_levels; ++k) {
           // The path has the folder in it but the text does not, since "c2" is already read from
           // sub, where the link lies.
           make_link(k == condense_link_levels ? "../data/notes.mem" : numbered("c", k + 1), numbered("sub/c", k));
         }
         repoint_link("sub/link.mem", "c1");
       },
       condense_place_loop, "the links lead round in a loop (or through more than 40 links)"},
      {"the link re-pointed to another memo file", [] { repoint_link("sub/link.mem", "../data/other.mem"); },
       condense_place_not_open, "the name no longer leads to the open memo file"},
      {"the link made a file of its own", [] {
         // The link has to go first; a plain write to its name would follow it into
         // data/notes.mem, the open memo file.
         ASSERT_EQ(::unlink("sub/link.mem"), 0);
         test_dir_write_file("sub/link.mem", "someone else's notes");
       },
       condense_place_not_open, "the name no longer leads to the open memo file"},
  };
  for (const refusal_row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* folder : {"data", "sub"}) ASSERT_EQ(::mkdir(folder, 0755), 0);
    memo_fixture_build_with_free_space("data/other.mem");
    memo_fixture_clear_state();
    const std::string other = test_dir_read_file("data/other.mem");
    memo_fixture_build_with_free_space("data/notes.mem");
    memo_fixture_clear_state();
    const std::string start = test_dir_read_file("data/notes.mem");
    make_link("../data/notes.mem", "sub/link.mem");
    memo_fixture_open("sub/link.mem");
    ASSERT_NE(memo.fd, -1);
    const int fd = memo.fd;
    r.change();
    // Taken after the change, because the refusal must leave the changed link as it is, not the
    // first one.
    const std::string text_now = link_text("sub/link.mem");
    const std::string sub_listing = test_dir_listing("sub");

    condense_place place;
    // The place is asked for directly first, since it gives the exact problem and reason. The
    // condense run afterwards shows only the general box for all these rows.
    EXPECT_EQ(condense_find_place(memo.path, memo.fd, &place), -1);
    EXPECT_EQ(place.problem, r.problem);
    // Room for the longest path a place can hold, and 64 bytes for the words around it.
    char reason[condense_place_size + 64];
    condense_place_reason(&place, reason, sizeof reason);
    EXPECT_EQ(std::string(reason), r.reason);

    const std::vector<std::string> boxes = ops_fixture_run_boxes(condense_memo_file, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{"File can not open."});
    EXPECT_EQ(memo.fd, fd) << "the old file stays open";
    EXPECT_EQ(open_inode(), inode_of("data/notes.mem"));
    EXPECT_EQ(test_dir_read_file("data/notes.mem"), start) << "untouched";
    EXPECT_EQ(test_dir_read_file("data/other.mem"), other) << "untouched";
    EXPECT_EQ(test_dir_listing("data"), "notes.mem other.mem");
    EXPECT_EQ(test_dir_listing("sub"), sub_listing) << "nothing made beside the links";
    EXPECT_EQ(link_text("sub/link.mem"), text_now);

    memo_fixture_clear_state();
    remove_all({"data", "sub"});
  }
}

// The file removed by another program while it is open: the link leads
// nowhere, and no file is made where it pointed.
TEST_F(condense_links_test, a_link_whose_file_was_removed_is_refused_and_makes_no_file) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  memo_fixture_build_with_free_space("data/notes.mem");
  memo_fixture_clear_state();
  make_link("data/notes.mem", "link.mem");
  memo_fixture_open("link.mem");
  const int fd = memo.fd;
  // The open descriptor keeps the file's data alive after its last name is gone, so the memo stays
  // usable while the link leads nowhere.
  ASSERT_EQ(::unlink("data/notes.mem"), 0);
  const std::vector<std::string> boxes = ops_fixture_run_boxes(condense_memo_file, {"Esc"});
  EXPECT_EQ(boxes, std::vector<std::string>{"File can not open."});
  EXPECT_EQ(memo.fd, fd);
  // An empty folder shows that the condense did not make a new file under the name the link still
  // holds.
  EXPECT_EQ(test_dir_listing("data"), "");
  EXPECT_EQ(test_dir_listing("."), "data link.mem");
  EXPECT_EQ(link_text("link.mem"), "data/notes.mem");
}

// A file of several names keeps all of them on the one file: the condense
// is refused, whichever name (or a link to one) it was opened by.
TEST_F(condense_links_test, a_file_with_more_than_one_name_is_refused_and_keeps_its_names) {
  struct row {
    const char* what;
    std::vector<std::string> more_names;
    std::string opened;
    int names;
  };
  // A rename replaces a single name, so the other names would stay on the old, uncondensed file.
  // The expected counts cover hard links only: link.mem exists in each row and is not counted.
  const row rows[] = {
      {"two names", {"twin.mem"}, "notes.mem", 2},
      {"three names, one in another folder", {"twin.mem", "sub/third.mem"}, "notes.mem", 3},
      {"opened by its other name", {"twin.mem"}, "twin.mem", 2},
      {"opened through a symbolic link", {"twin.mem"}, "link.mem", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    memo_fixture_build_with_free_space("notes.mem");
    memo_fixture_clear_state();
    for (const std::string& name : r.more_names) ASSERT_EQ(::link("notes.mem", name.c_str()), 0);
    make_link("notes.mem", "link.mem");
    const std::string start = test_dir_read_file("notes.mem");
    const inode file = inode_of("notes.mem");
    const std::string listing = test_dir_listing(".");
    const std::string sub_listing = test_dir_listing("sub");
    memo_fixture_open(r.opened);
    const int fd = memo.fd;

    condense_place place;
    EXPECT_EQ(condense_find_place(memo.path, memo.fd, &place), -1);
    EXPECT_EQ(place.problem, condense_place_hard_links);
    EXPECT_EQ(place.names, r.names);
    char reason[condense_place_size + 64];
    condense_place_reason(&place, reason, sizeof reason);
    char expected[80];
    std::snprintf(expected, sizeof expected, "has %d hard links; condense would split them", r.names);
    EXPECT_STREQ(reason, expected);

    const std::vector<std::string> boxes = ops_fixture_run_boxes(condense_memo_file, {"Esc"});
    EXPECT_EQ(boxes, std::vector<std::string>{"File can not open."});
    EXPECT_EQ(memo.fd, fd);
    for (const std::string& name : r.more_names) {
      EXPECT_EQ(inode_of(name), file) << name << " still names the file";
      EXPECT_EQ(test_dir_read_file(name), start) << name;
    }
    EXPECT_EQ(inode_of("notes.mem"), file);
    // Checked apart from the line above, because comparing inodes ignores the number of names.
    EXPECT_EQ(inode_of("notes.mem").names, static_cast<nlink_t>(r.names));
    EXPECT_EQ(test_dir_read_file("notes.mem"), start) << "untouched";
    EXPECT_EQ(test_dir_listing("."), listing) << "no temporary file left";
    EXPECT_EQ(test_dir_listing("sub"), sub_listing);

    memo_fixture_clear_state();
    remove_all({"sub", "notes.mem", "twin.mem", "link.mem"});
  }
}

// ---------------------------------------------------------------------------
// Changes while the records are copied: the name to replace is looked at
// again just before the rename, and the file opened afterwards is the one
// renamed into place.

void (*change_while_copying)() = nullptr;
memo_result copied_result;
// The change waits for number 2, so copying has begun and the place has already been looked up
// once. Acting on a single number also keeps the change from being repeated; a second ::link to
// the same name would fail.
void change_at_second(int32_t number, int32_t, const uint8_t*, void*) {
  if (number == 2) change_while_copying();
}
// condense_memo_file_with hands its result back and shows no box, so the result is kept in
// copied_result for the test to read. change_while_copying must be set before this runs, as the
// hook calls it unchecked.
void condense_with_change() {
  const condense_hooks hooks = {nullptr, change_at_second, nullptr, nullptr};
  copied_result = condense_memo_file_with(&hooks);
}

TEST_F(condense_links_test, a_name_added_or_a_file_put_in_place_while_copying_stops_the_condense) {
  struct row {
    const char* what;
    void (*change)();
    const char* kept;   // the name that must hold its bytes as they were after the change
  };
  // Both changes leave the link alone and alter what lies at its end. In the first row the open
  // file gains a name that a rename would split off; in the second its name belongs to a different
  // file, which a rename would destroy.
  const row rows[] = {
      {"a second name made for the file", [] { ASSERT_EQ(::link("data/notes.mem", "data/twin.mem"), 0); },
       "data/twin.mem"},
      {"another file renamed over the file's name", [] {
         test_dir_write_file("data/new.mem", "someone else's notes");
         ASSERT_EQ(::rename("data/new.mem", "data/notes.mem"), 0);
       },
       "data/notes.mem"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(::mkdir("data", 0755), 0);
    memo_fixture_build_with_free_space("data/notes.mem");
    memo_fixture_clear_state();
    make_link("data/notes.mem", "link.mem");
    memo_fixture_open("link.mem");
    const int fd = memo.fd;
    const inode file = open_inode();
    change_while_copying = r.change;
    // Starts as a success, the opposite of what is expected, so a condense that never ran cannot
    // pass. The re-pointed link test below starts from a failure for the same reason.
    copied_result = memo_done();
    const std::vector<std::string> boxes = ops_fixture_run_boxes(condense_with_change, {});
    EXPECT_TRUE(boxes.empty()) << "the result is told by its caller";
    EXPECT_FALSE(memo_ok(copied_result));
    EXPECT_EQ(memo_result_message(copied_result), message_cannot_open);
    EXPECT_EQ(memo.fd, fd) << "the old file stays open";
    EXPECT_EQ(open_inode(), file);
    const std::string kept = test_dir_read_file(r.kept);
    // The second row's name now holds the other program's text, so it is compared with that. In
    // the first row twin.mem must still be the open file, longer than condensed_size because its
    // free space is still there.
    if (std::string(r.kept) == "data/notes.mem") {
      EXPECT_EQ(kept, "someone else's notes");
    } else {
      EXPECT_EQ(inode_of(r.kept), file);
      EXPECT_GT(kept.size(), condensed_size) << "not condensed";
      EXPECT_EQ(memo_fixture_check(r.kept), "");
    }
    EXPECT_EQ(test_dir_listing("data").find("$QJ7MEMO"), std::string::npos) << "no temporary file left";
    EXPECT_EQ(link_text("link.mem"), "data/notes.mem");
    memo_fixture_clear_state();
    remove_all({"data", "link.mem"});
  }
}

TEST_F(condense_links_test, a_link_re_pointed_while_copying_leaves_the_condensed_file_open) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  memo_fixture_build_with_free_space("data/other.mem");
  memo_fixture_clear_state();
  const std::string other = test_dir_read_file("data/other.mem");
  memo_fixture_build_with_free_space("data/notes.mem");
  memo_fixture_clear_state();
  const auto before = memo_fixture_contents("data/notes.mem");
  make_link("data/notes.mem", "link.mem");
  memo_fixture_open("link.mem");
  // Unlike the changes above, this one does not stop the condense. The file's own name still leads
  // to the open file, and that name is replaced, not the link.
  change_while_copying = [] { repoint_link("link.mem", "data/other.mem"); };
  copied_result = memo_failure(0);
  const std::vector<std::string> boxes = ops_fixture_run_boxes(condense_with_change, {});
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(memo_ok(copied_result));
  EXPECT_EQ(copied_result.count, 0);
  EXPECT_EQ(test_dir_read_file("data/notes.mem").size(), condensed_size) << "the file the link led to";
  EXPECT_EQ(memo_fixture_contents("data/notes.mem"), before);
  EXPECT_EQ(test_dir_read_file("data/other.mem"), other) << "the link's new file untouched";
  EXPECT_EQ(open_inode(), inode_of("data/notes.mem")) << "the condensed file is the open one";
  // The memo keeps the name the user gave, although link.mem now leads to other.mem. The open
  // descriptor, checked above, is what ties it to the condensed file.
  EXPECT_STREQ(memo.path, "link.mem");
  EXPECT_EQ(memo_record_count(), 3);
  EXPECT_EQ(test_dir_listing("data"), "notes.mem other.mem");
}

// ---------------------------------------------------------------------------
// The command line: the same file condensed through links, the refusals
// with their reasons and status 1, nothing written.

TEST_F(condense_links_test, the_command_line_condenses_through_links_and_says_why_it_refuses) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  memo_fixture_build_with_free_space("data/notes.mem");
  memo_fixture_clear_state();
  const auto before = memo_fixture_contents("data/notes.mem");
  make_link("../data/notes.mem", "sub/link.mem");
  make_link("sub/link.mem", "chain.mem");

  // The program has to open the file itself, and an open memo file is held locked, so the
  // fixture's copy was closed beforehand. The path goes from chain.mem to sub/link.mem and on to
  // data/notes.mem.
  program_run_result run = program_run({"condense", "chain.mem"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(test_dir_read_file("data/notes.mem").size(), condensed_size);
  EXPECT_EQ(memo_fixture_check("data/notes.mem"), "");
  EXPECT_EQ(memo_fixture_contents("data/notes.mem"), before);
  EXPECT_EQ(link_text("chain.mem"), "sub/link.mem");
  EXPECT_EQ(link_text("sub/link.mem"), "../data/notes.mem");
  EXPECT_EQ(test_dir_listing("data"), "notes.mem");
  EXPECT_EQ(test_dir_listing("sub"), "link.mem");

  // The refusals: a file of two names, by either name or through the
  // links; links that lead nowhere or round a loop.
  ASSERT_EQ(::link("data/notes.mem", "data/twin.mem"), 0);
  make_link("data/missing.mem", "dangling.mem");
  // The two links point at each other. The first can be made before its target exists, since
  // symlink does not check the text.
  make_link("loop.b", "loop.a");
  make_link("loop.a", "loop.b");
  const std::string bytes = test_dir_read_file("data/notes.mem");
  const std::string listing = test_dir_listing(".");
  struct row {
    const char* name;
    std::string err;
  };
  // The first three names open, so the refusal gives the hard link reason, under the name that was
  // typed. The last two cannot be opened at all and get "File Not Found"; the dangling and loop
  // reasons tested earlier come up when a link changes after the file was opened.
  const row rows[] = {
      {"data/notes.mem", "qj7memo: data/notes.mem: has 2 hard links; condense would split them\n"},
      {"data/twin.mem", "qj7memo: data/twin.mem: has 2 hard links; condense would split them\n"},
      {"chain.mem", "qj7memo: chain.mem: has 2 hard links; condense would split them\n"},
      {"dangling.mem", "qj7memo: dangling.mem: File Not Found\n"},
      {"loop.a", "qj7memo: loop.a: File Not Found\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run = program_run({"condense", r.name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, r.err);
    EXPECT_EQ(test_dir_read_file("data/notes.mem"), bytes) << "untouched";
    // Both names must still lead to one file. Equal bytes alone would not show that, as a split
    // pair could hold the same bytes.
    EXPECT_EQ(inode_of("data/twin.mem"), inode_of("data/notes.mem"));
    EXPECT_EQ(test_dir_listing("data"), "notes.mem twin.mem");
    EXPECT_EQ(test_dir_listing("sub"), "link.mem");
    EXPECT_EQ(test_dir_listing("."), listing);
    EXPECT_EQ(link_text("dangling.mem"), "data/missing.mem");
  }
}

}  // namespace
