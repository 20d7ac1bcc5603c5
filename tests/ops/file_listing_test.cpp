// Which files the pickers of the program offer and the import accepts.
#include "ops/file_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

// run_pick takes no arguments, so the buffer and the mode reach the picker through these two
// variables. pick sets both before it starts the picker.
char picked[field_buffer_size];
int picked_mode = file_listing_not_memo;
void run_pick() { pick_file(picked, file_listing_filter(picked_mode)); }

using file_listing_test = ui_fixture;

// The name columns (2-13) of the rows the picker lists for `mode`, up to
// the first blank row.
std::vector<std::string> pick(int mode) {
  picked[0] = '\0';
  picked_mode = mode;
  std::vector<headless_snapshot> shots = headless_run_steps({"Esc"}, run_pick);
  std::vector<std::string> names;
  // Esc is the only key supplied, so a picker that opens and closes normally leaves one snapshot.
  // With any other count the empty list is returned before shots[0] is read, which might not
  // exist.
  if (shots.size() != 1) {
    ADD_FAILURE() << "the picker asked for " << shots.size() << " keys";
    return names;
  }
  for (int r = 0; r < 15; ++r) {
    std::string row = shots[0].text_at(5 + r, 19, 42);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.empty()) break;
    // The name takes 8 columns, then a blank, then 3 for the extension: book.mem reads as "book",
    // five blanks and "mem".
    std::string name = row.substr(2, 12);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST_F(file_listing_test, the_memo_file_picker_lists_only_memo_files_the_other_hides_them) {
  // Four tag bytes and 124 zeros make 128 bytes. The other two files are near misses: plain.txt
  // shares only the first three bytes of the tag, and short ends before the tag does.
  test_dir_write_file("book.mem", std::string("QJ7x") + std::string(124, '\0'));
  test_dir_write_file("plain.txt", "QJ7 is not the tag");
  test_dir_write_file("short", "QJ");
  EXPECT_EQ(pick(file_listing_memo), (std::vector<std::string>{"book     mem", ".."}));
  EXPECT_EQ(pick(file_listing_not_memo), (std::vector<std::string>{"short", "plain    txt", ".."}));
}

TEST_F(file_listing_test, refused_types_are_not_listed_config_sys_is) {
  // CONFIG.SYS and Config.Sys must be two separate files, so this test needs a file system that
  // tells upper from lower case.
  for (const char* name : {"CONFIG.SYS", "Config.Sys", "io.sys", "notes.exe", "a.txt"}) test_dir_write_file(name, "x");
  EXPECT_EQ(pick(file_listing_not_memo),
            (std::vector<std::string>{"CONFIG   SYS", "Config   Sys", "a        txt", ".."}));
}

TEST_F(file_listing_test, is_listable_file_refusal_rules) {
  struct {
    const char* name;
    int expected;
  } cases[] = {
      {"notes.exe", -1},  {"NOTES.EXE", -1},   {"run.Com", -1},        {"x.lib", -1},
      {"x.obj", -1},      {"SWAP.WB$", -1},    {"i.ndx", -1},          {"i.NTX", -1},
      {"data.dbf", -1},   {"sheet.wku", -1},   {"io.sys", -1},         {"IO.SYS", -1},
      {"CONFIG.SYS", 0},  {"config.sys", 0},   {"my.config.sys", 0},   {"notes.exe.txt", -1},
      {"readme.txt", 0},  {"README", 0},       {"old.exe/notes.txt", 0}, {"dir/io.sys", -1},
  };
  // This test creates none of these names, so mode 2 has to judge by the name alone. The .exe
  // inside notes.exe.txt refuses it, while the one in old.exe/notes.txt belongs to the directory
  // and does not count.
  for (const auto& c : cases) EXPECT_EQ(is_listable_file(c.name, 2), c.expected) << c.name;

  test_dir_write_file("book", "QJ7x");
  test_dir_write_file("text", "QJ7y");
  EXPECT_EQ(is_listable_file("book", 0), -1);
  EXPECT_EQ(is_listable_file("book", 1), 0);
  EXPECT_EQ(is_listable_file("text", 0), 0);
  EXPECT_EQ(is_listable_file("text", 1), -1);
  // A file that cannot be read for its tag counts as not a memo file: mode 0 accepts it and mode 1
  // refuses it.
  EXPECT_EQ(is_listable_file("missing", 0), 0);
  EXPECT_EQ(is_listable_file("missing", 1), -1);
}

TEST_F(file_listing_test, the_picker_sorts_in_the_direction_of_the_memo_file_sort_order) {
  for (const char* name : {"b.txt", "a.txt", "c.txt"}) test_dir_write_file(name, "x");
  screen.picker_sort_key = 17;
  memo.sort_descending = 0;
  EXPECT_EQ(pick(file_listing_not_memo),
            (std::vector<std::string>{"a        txt", "b        txt", "c        txt", ".."}));
  // Only the files change their order; the ".." row stays last in both directions.
  memo.sort_descending = 1;
  EXPECT_EQ(pick(file_listing_not_memo),
            (std::vector<std::string>{"c        txt", "b        txt", "a        txt", ".."}));
  memo.sort_descending = 0;
}

}  // namespace
