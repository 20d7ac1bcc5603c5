/*
 * Drives delete_memo_records with scripted keys and checks both what the screen shows and what the
 * memo file holds afterwards. Snapshot i is the screen before the keys of step i are taken, so the
 * effect of a step is read from the next snapshot, and the effect of the last step from the file
 * or the directory. A test creates a memo file through the fixture, adds its records and then runs
 * the script. File checks use fixed offsets: a 128-byte header, the directory block at 128 and the
 * first record's block at 2176.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "support/ops_fixture.h"
#include "ops/record_delete.h"
#include "store/list_store.h"
#include "support/headless.h"
#include "support/test_dir.h"

namespace {

using record_delete_test = ops_fixture;

// The card on a 25 x 80 screen: interior rows 9..15, columns 16..63; fields
// of 35 cells from column 28; buttons on row 15 at columns 18, 34 and 50.
const int field_column = 28;
const int button_row = 15;
const int button_columns[3] = {18, 34, 50};

// The text is trimmed, so a blanked field compares equal to an empty string.
std::string card_name(const headless_snapshot& shot) { return memo_fixture_trim(shot.text_at(11, field_column, 35)); }
std::string card_remark(const headless_snapshot& shot) { return memo_fixture_trim(shot.text_at(13, field_column, 35)); }

// The button under the bar: 0 View, 1 Enter, 2 Cancel; -1 none, -2 several.
int bar_button(const headless_snapshot& shot) {
  // A second highlighted button turns the result into -2, and a third leaves it there, so a bar
  // left behind on the old button fails the comparison instead of passing for the first one found.
  int found = -1;
  for (int b = 0; b < 3; ++b) {
    // A button counts as highlighted when its 12 cells share attribute 0x3E; for View these are
    // columns 18 to 29.
    bool bar = true;
    for (int c = button_columns[b]; c < button_columns[b] + 12; ++c) bar = bar && shot.attr_at(button_row, c) == 0x3E;
    if (bar) found = found == -1 ? b : -2;
  }
  return found;
}

// Remark and content are built from the name, so a test can tell from the remark on the card
// whether it belongs to the name shown above it.
void add_five() {
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}) {
    memo_fixture_add(name, std::string("remark of ") + name, {std::string("content of ") + name});
  }
}

TEST_F(record_delete_test, card_shows_path_record_and_buttons_in_place) {
  memo_fixture_open_new("card.qj7");
  memo_fixture_add("ALPHA", "the remark", {"x"});
  auto shots = headless_run_steps({"Esc"}, delete_memo_records);
  ASSERT_GE(shots.size(), 1u);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(s.text_at(8, 17, 20), " Delete Memo Record ");
  EXPECT_EQ(s.text_at(9, 18, 9), "MemoFile:");
  // The name takes 8 of the 35 cells, and the other 27 must be blank.
  EXPECT_EQ(s.text_at(9, field_column, 35), "card.qj7" + std::string(27, ' '));
  EXPECT_EQ(s.text_at(11, 18, 9), "Record  :");
  EXPECT_EQ(card_name(s), "ALPHA");
  EXPECT_EQ(s.text_at(13, 18, 9), "Remark  :");
  EXPECT_EQ(card_remark(s), "the remark");
  EXPECT_EQ(s.text_at(button_row, 18, 12), "<   View   >");
  EXPECT_EQ(s.text_at(button_row, 34, 12), "<  Enter   >");
  EXPECT_EQ(s.text_at(button_row, 50, 12), "<  Cancel  >");
  EXPECT_EQ(s.text_at(16, 33, 30), " Up:Prev  Down:Next  Esc:Exit ");
  EXPECT_EQ(bar_button(s), 0);
}

TEST_F(record_delete_test, deleting_the_only_record_shows_no_record_and_frees_its_chain) {
  memo_fixture_open_new("only.qj7");
  int32_t first = memo_fixture_add("ONLY", "remark", {"line"});
  // 2176 is the 128-byte header plus the 2048-byte directory block. The record's own block of 2048
  // bytes then brings the file to 4224.
  ASSERT_EQ(first, 2176);
  std::string before = test_dir_read_file("only.qj7");
  ASSERT_EQ(before.size(), 4224u);
  // Tab moves the bar from View to Enter, and Enter deletes. With no record left the second
  // snapshot shows a message box, which Esc closes.
  auto shots = headless_run_steps({"Tab Enter", "Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].text_at(21, 35, 9), "No Record");
  EXPECT_EQ(card_name(shots[1]), "") << "the fields are blanked on Enter";
  EXPECT_EQ(card_remark(shots[1]), "");

  std::string after = test_dir_read_file("only.qj7");
  EXPECT_EQ(memo_fixture_check("only.qj7"), "");
  ASSERT_EQ(after.size(), 4224u) << "the file keeps its size";
  EXPECT_EQ(memo_fixture_get32(after, 4), 4224) << "file_length";
  EXPECT_EQ(memo_fixture_get32(after, 8), 2176) << "free_head names the record's block";
  EXPECT_EQ(memo_fixture_get32(after, 12), 128) << "directory_head";
  // An entry takes 68 bytes: 8 before the name, 16 for the name and 44 for the remark. The first
  // one begins 8 bytes into the directory block, at offset 136.
  EXPECT_EQ(after.substr(128 + 8, 68), std::string(68, '\0')) << "the entry is cleared";
  // A block's link is its first four bytes and its text starts right after them, so freeing
  // rewrites offset 2176 while the text from 2180 on stays.
  EXPECT_EQ(memo_fixture_get32(after, 2176), -1) << "the freed block ends the free chain";
  EXPECT_EQ(after.substr(2176 + 4, 5), std::string("line\0", 5)) << "a freed block keeps its lines";
  // The directory was loaded again: no record, space of the directory only.
  EXPECT_EQ(memo_record_count(), 0);
  EXPECT_EQ(memo_space_in_use(), 2048);
}

// Down*4 goes from ALPHA to ECHO, so the last record is deleted and the card falls back to DELTA.
// In the other two cases a record follows and takes the place of the deleted one: removing CHARLIE
// after Down*2 shows DELTA.
TEST_F(record_delete_test, after_a_deletion_the_card_shows_the_following_or_the_new_last_record) {
  struct {
    const char* keys;           // to the record, then the Enter button
    const char* shown_after;    // on the card after the deletion
    // The names expected in the directory afterwards, in directory order: a deletion must not
    // reorder the others.
    std::vector<std::string> left;
  } cases[] = {
      {"Down*4 Tab Enter", "DELTA", {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}},
      {"Tab Enter", "BRAVO", {"BRAVO", "CHARLIE", "DELTA", "ECHO"}},
      {"Down*2 Tab Enter", "DELTA", {"ALPHA", "BRAVO", "DELTA", "ECHO"}},
  };
  int number = 0;
  for (auto& c : cases) {
    // Each case gets its own file, five1.qj7 to five3.qj7, so a deletion in one cannot affect the
    // next.
    memo_fixture_open_new("five" + std::to_string(++number) + ".qj7");
    add_five();
    auto shots = headless_run_steps({c.keys, "Esc"}, delete_memo_records);
    ASSERT_EQ(shots.size(), 2u) << c.keys;
    EXPECT_EQ(card_name(shots[1]), c.shown_after) << c.keys;
    EXPECT_EQ(card_remark(shots[1]), std::string("remark of ") + c.shown_after) << c.keys;
    EXPECT_EQ(bar_button(shots[1]), 0) << "the bar starts on View for every record shown";
    EXPECT_EQ(memo_fixture_directory_names(), c.left) << c.keys;
  }
}

// A file written elsewhere may hold two names equal after folding: the
// card's Enter deletes the first entry of that name in the file, which
// can be the other record.  The stack loses the shown card all the same,
// and the directory is read again from the file when the user leaves.
TEST_F(record_delete_test, a_name_found_for_another_record_deletes_that_one_and_the_file_shows_when_leaving) {
  memo_fixture_open_new("fold.qj7");
  memo_fixture_add("ABC", "one", {"first"});
  memo_fixture_add("QQQ", "two", {"second"});
  // The loaded state is dropped before the bytes are changed on disk, so that the open below works
  // from the edited directory.
  memo_fixture_clear_state();
  std::string bytes = test_dir_read_file("fold.qj7");
  // The second entry's name starts at 128 + 8 + 68 + 8 = 212. Padding to 16 bytes keeps the
  // entry's width, so no later byte moves when QQQ becomes abc.
  bytes.replace(128 + 8 + 68 + 8, 16, memo_fixture_padded("abc", 16));
  test_dir_write_file("fold.qj7", bytes);
  memo_fixture_open("fold.qj7");
  ASSERT_EQ(memo_fixture_directory_names(), (std::vector<std::string>{"ABC", "abc"}));
  auto shots = headless_run_steps({"Down Tab Enter", "Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(card_name(shots[1]), "ABC") << "the shown card left the stack, the other stays until the end";
  EXPECT_EQ(card_remark(shots[1]), "one");
  EXPECT_EQ(memo_fixture_directory_names(), std::vector<std::string>{"abc"}) << "what the file holds";
  auto records = memo_fixture_records("fold.qj7");
  // One record is left, and its remark "two" identifies it as the one whose card was on the screen
  // when Enter was pressed.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(memo_fixture_trim(records.begin()->second.remark), "two");
}

// Set by the test before the run, because the hook below takes no arguments.
int32_t deleted_first = -1;

// Run while the card of the record after the first deletion waits for a
// key: the deletion is in the file already, not only at the end.
void expect_the_first_deletion_in_the_file() {
  std::string bytes = test_dir_read_file("two.qj7");
  EXPECT_EQ(memo_fixture_check("two.qj7"), "");
  EXPECT_EQ(memo_fixture_get32(bytes, 8), deleted_first) << "free_head at once";
  EXPECT_EQ(bytes.substr(128 + 8, 68), std::string(68, '\0')) << "the entry cleared at once";
  // Offset 212 is the first name byte of the second entry, which is nonzero as long as B is still
  // there.
  EXPECT_NE(bytes.substr(128 + 8 + 68 + 8, 1), std::string(1, '\0')) << "the other entry kept";
}

TEST_F(record_delete_test, several_deletions_in_one_visit_push_each_chain_on_the_free_chain) {
  memo_fixture_open_new("two.qj7");
  int32_t first_a = memo_fixture_add("A", "", {"a"});
  int32_t first_b = memo_fixture_add("B", "", {"b"});
  deleted_first = first_a;
  // The hook belongs to the second step, so it runs between the two deletions. The third step
  // closes the box that follows the last one.
  auto shots = headless_run_actions(
      {{nullptr, "Tab Enter"}, {expect_the_first_deletion_in_the_file, "Tab Enter"}, {nullptr, "Esc"}},
      delete_memo_records);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(card_name(shots[1]), "B");
  std::string bytes = test_dir_read_file("two.qj7");
  EXPECT_EQ(memo_fixture_check("two.qj7"), "");
  // Freed chains are pushed at the front: after the first deletion the head is A's block, after
  // the second it is B's block, which links to A's, and that one ends the chain with -1.
  EXPECT_EQ(memo_fixture_get32(bytes, 8), first_b) << "the newest deletion heads the free chain";
  EXPECT_EQ(memo_fixture_get32(bytes, first_b), first_a) << "and links to the one deleted before";
  EXPECT_EQ(memo_fixture_get32(bytes, first_a), -1);
  EXPECT_EQ(bytes.substr(128 + 8, 2 * 68), std::string(2 * 68, '\0'));
}

TEST_F(record_delete_test, tab_and_shift_tab_wrap_over_the_three_buttons) {
  memo_fixture_open_new("bar.qj7");
  memo_fixture_add("ONE", "", {});
  auto shots = headless_run_steps({"Tab", "Tab", "Tab", "ShiftTab", "ShiftTab", "Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 6u);
  // The bar starts on View (0); three Tabs give 1, 2 and, by wrapping, 0 again. ShiftTab then
  // wraps backwards to 2 and goes on to 1, where Esc leaves.
  const int expected[] = {0, 1, 2, 0, 2, 1};
  for (size_t i = 0; i < shots.size(); ++i) EXPECT_EQ(bar_button(shots[i]), expected[i]) << "step " << i;
  // Moving the bar, wrapping included, makes no sound.
  EXPECT_EQ(shots[5].beeps, shots[0].beeps);
  EXPECT_EQ(memo_fixture_directory_names(), std::vector<std::string>{"ONE"}) << "Esc deletes nothing";
}

TEST_F(record_delete_test, cancel_button_leaves_and_other_keys_beep) {
  memo_fixture_open_new("cancel.qj7");
  memo_fixture_add("ONE", "", {});
  // The letter and F1 each beep once and leave the card up. ShiftTab then wraps from View back to
  // Cancel, and Enter there ends the visit.
  auto shots = headless_run_steps({"\"d\"", "F1", "ShiftTab Enter"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].beeps - shots[0].beeps, 1);
  EXPECT_EQ(shots[2].beeps - shots[0].beeps, 2);
  EXPECT_EQ(memo_fixture_directory_names(), std::vector<std::string>{"ONE"});
  EXPECT_EQ(test_dir_read_file("cancel.qj7").size(), 4224u);
}

TEST_F(record_delete_test, up_on_the_first_and_down_on_the_last_record_beep) {
  memo_fixture_open_new("ends.qj7");
  memo_fixture_add("A", "", {});
  memo_fixture_add("B", "", {});
  auto shots = headless_run_steps({"Up", "Down", "Down", "Up", "Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 5u);
  const char* names[] = {"A", "A", "B", "B", "A"};
  // Counted from the first snapshot: Up on A beeps (1), Down reaches B silently, Down on B beeps
  // (2), and Up returns to A silently. A rejected key leaves the card on its record.
  const long beeps[] = {0, 1, 1, 2, 2};
  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(card_name(shots[i]), names[i]) << "step " << i;
    EXPECT_EQ(shots[i].beeps - shots[0].beeps, beeps[i]) << "step " << i;
  }
}

TEST_F(record_delete_test, a_44_byte_remark_shows_its_first_35_bytes) {
  memo_fixture_open_new("remark.qj7");
  // 44 bytes is the full width of a remark in a directory entry, so this is the longest one that
  // fits and is 9 bytes wider than the field.
  const std::string remark = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  ASSERT_EQ(remark.size(), 44u);
  memo_fixture_add("R", remark, {});
  auto shots = headless_run_steps({"Esc"}, delete_memo_records);
  EXPECT_EQ(shots[0].text_at(13, field_column, 35), remark.substr(0, 35));
  // The field covers columns 28 to 62. Column 63 is the last interior cell and 64 is the frame, so
  // a remark written without clipping would overwrite both.
  EXPECT_EQ(shots[0].text_at(13, 63, 2), " \xB3") << "the frame beside the field is untouched";
}

TEST_F(record_delete_test, an_empty_file_shows_no_record_before_any_card) {
  memo_fixture_open_new("none.qj7");
  auto shots = headless_run_steps({"Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].text_at(21, 35, 9), "No Record");
  // The title row is blank, so the check for records comes before the card is drawn.
  EXPECT_EQ(shots[0].text_at(8, 17, 20), std::string(20, ' ')) << "no card drawn";
}

TEST_F(record_delete_test, view_shows_the_content_and_returns_to_the_same_card) {
  memo_fixture_open_new("view.qj7");
  memo_fixture_add("A", "", {"first line of A"});
  memo_fixture_add("B", "", {"first line of B"});
  // Down selects B, Enter on View opens its text, the first Esc closes the text and the second
  // leaves the card. Using the second record shows that the view takes the current record and not
  // simply the first.
  auto shots = headless_run_steps({"Down", "Enter", "Esc", "Esc"}, delete_memo_records);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(card_name(shots[1]), "B");
  EXPECT_EQ(shots[2].text_at(2, 3, 15), "first line of B");
  // Comparing the complete cell arrays also catches remains of the text view outside the card.
  EXPECT_EQ(shots[3].cells, shots[1].cells) << "the card comes back as it was, bar on View";
  EXPECT_EQ(memo_fixture_directory_names(), (std::vector<std::string>{"A", "B"}));
}

// Cuts the loaded directory list down to one element while the card is on the screen, so a step to
// another record finds nothing to fetch. The memo file is not touched.
void drop_all_but_the_first_image() {
  while (list_count(memo.directory_list) > 1) list_delete(memo.directory_list, 1);
}

TEST_F(record_delete_test, a_card_that_cannot_be_fetched_ends_with_error_16_and_the_file_is_kept) {
  memo_fixture_open_new("fetch.qj7");
  memo_fixture_add("A", "", {});
  memo_fixture_add("B", "", {});
  std::string before = test_dir_read_file("fetch.qj7");
  // The hook runs while A is shown. Down then asks for B, whose image is gone, and the visit ends
  // with the error box instead of another card.
  auto shots = headless_run_actions({{drop_all_but_the_first_image, "Down"}, {nullptr, "Esc"}}, delete_memo_records);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].text_at(21, 24, 32), "Memory not enough or disk full !");
  EXPECT_EQ(test_dir_read_file("fetch.qj7"), before);
  EXPECT_EQ(memo_fixture_directory_names(), (std::vector<std::string>{"A", "B"})) << "loaded again from the file";
}

}  // namespace
