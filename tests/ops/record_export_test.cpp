/*
 * Exercises the export of memo records to text files at three levels: export_record for one
 * record's bytes, the interactive form that steps through the records, and the batch run that
 * reads record and file names from a text file. Scripted keys drive the screens, and snapshot i
 * shows the screen before the keys of step i. Results are read back from the test directory and
 * compared byte by byte, in some tests with a directory listing to prove that nothing else was
 * left. Tests that replace file operations call file_io_reset before they inspect the results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "support/ops_fixture.h"
#include "ops/record_export.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/headless.h"
#include "support/test_dir.h"

namespace {

using record_export_test = ops_fixture;

const std::string crlf = "\r\n";
// The DOS end-of-file character, Ctrl-Z, which closes each exported file.
const std::string eof = "\x1A";

// A missing file is reported as a failure here, but the test goes on with whatever bytes came
// back. Within this namespace the name hides the POSIX read, so an unqualified call means this
// helper.
std::string read(const std::string& name) {
  bool exists = false;
  std::string bytes = test_dir_read_file(name, &exists);
  EXPECT_TRUE(exists) << name << " was not written";
  return bytes;
}

// Asks for the flag alone and adds no failure, which makes it fit for checks that a file is
// absent.
bool exists(const std::string& name) {
  bool found = false;
  test_dir_read_file(name, &found);
  return found;
}

// ---------------------------------------------------------------------------
// The bytes of one record's file.

TEST_F(record_export_test, a_record_without_lines_gives_the_single_byte_1a) {
  memo_fixture_open_new("m.qj7");
  int32_t first = memo_fixture_add("EMPTY", "", {});
  EXPECT_EQ(export_record("empty.txt", first, export_delete_remark), 0);
  EXPECT_EQ(read("empty.txt"), eof);
}

TEST_F(record_export_test, each_line_is_followed_by_cr_lf_and_the_file_by_1a) {
  memo_fixture_open_new("m.qj7");
  // The empty middle line must survive as a bare CR LF: A CR LF, CR LF, B CR LF, then 0x1A.
  int32_t first = memo_fixture_add("ABC", "", {"A", "", "B"});
  EXPECT_EQ(export_record("abc.txt", first, export_delete_remark), 0);
  EXPECT_EQ(read("abc.txt"), std::string("A\r\n\r\nB\r\n\x1A"));
}

TEST_F(record_export_test, delete_remark_drops_the_hash_line_that_opens_a_block_and_preserve_keeps_all) {
  memo_fixture_open_new("m.qj7");
  // Block one: "#first", "text", "#middle" and a filler that leaves three
  // bytes; "#second" therefore opens block two.
  const std::string filler(2020, 'f');
  // A block holds 2044 bytes of text after its 4-byte link, and each line ends with a NUL. The
  // first four lines take 7 + 5 + 8 + 2021 = 2041 bytes, and "#second" needs 8, so it cannot fit
  // in the rest.
  int32_t first = memo_fixture_add("R", "", {"#first", "text", "#middle", filler, "#second", "last"});
  std::string bytes = test_dir_read_file("m.qj7");
  // The link to the next block is the first four bytes of a block. The two checks after it make
  // sure that the layout really puts "#second" first in block two; otherwise the export checks
  // would not reach the second block's opening line.
  int32_t second = memo_fixture_get32(bytes, static_cast<size_t>(first));
  ASSERT_GT(second, first);
  ASSERT_EQ(bytes.substr(static_cast<size_t>(second) + 4, 8), std::string("#second\0", 8)) << "block two opens with it";
  EXPECT_EQ(export_record("delete.txt", first, export_delete_remark), 0);
  // "#first" and "#second" are dropped because each opens its block. "#middle" begins with a hash
  // too but stands third in its block, so it is kept as text.
  EXPECT_EQ(read("delete.txt"), "text" + crlf + "#middle" + crlf + filler + crlf + "last" + crlf + eof);
  EXPECT_EQ(export_record("keep.txt", first, export_preserve_remark), 0);
  EXPECT_EQ(read("keep.txt"), "#first" + crlf + "text" + crlf + "#middle" + crlf + filler + crlf + "#second" + crlf +
                                  "last" + crlf + eof);
}

// Counts the calls to the replacement below and must be set to zero before it is installed.
int writes_seen;
// Fails the first write and passes later ones to the native function. An export that ignored the
// failure could therefore still write the rest, and the file it leaves would show it.
long fail_first_write(int fd, const void* buffer, long count) {
  if (++writes_seen == 1) return -1;
  return file_io_native().write(fd, buffer, count);
}

// The runner takes a function without arguments, so the record to export is handed over through
// this variable, which a test sets before the run.
int32_t exported_first = -1;
void run_export_to_short() { export_record("short.txt", exported_first, export_delete_remark); }

// A line that cannot be written is told, and the file is not made: the
// name keeps what it had (here nothing), no part of the text stands under it.
TEST_F(record_export_test, a_line_that_cannot_be_written_leaves_no_file) {
  memo_fixture_open_new("m.qj7");
  // Block one: "a1", "a2" and a filler that fills it exactly; "b1" in block two.
  exported_first = memo_fixture_add("W", "", {"a1", "a2", std::string(2037, 'f'), "b1"});
  // With their NULs the first three lines take 3 + 3 + 2038 = 2044 bytes, exactly one block, so
  // "b1" needs a second one.
  ASSERT_EQ(memo_chain_bytes(exported_first), 2 * 2048);
  // Counting starts after the record has been stored, so the write that fails belongs to the
  // export and not to the set-up.
  writes_seen = 0;
  file_io.write = fail_first_write;
  auto shots = headless_run_steps({"Esc"}, run_export_to_short);
  // The native functions are restored before the directory is inspected.
  file_io_reset();
  ASSERT_EQ(shots.size(), 1u) << "one error box";
  // A failed write is reported with the same text as a failed read.
  EXPECT_NE(shots[0].text_at(21, 0, 80).find("Disk read error."), std::string::npos);
  bool exists = true;
  // The flag starts as true, so the check below passes only if the lookup clears it.
  test_dir_read_file("short.txt", &exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(test_dir_listing("."), "m.qj7") << "no temporary file is left";
}


void run_export_to_cut() { export_record("cut.txt", exported_first, export_delete_remark); }

TEST_F(record_export_test, a_block_that_cannot_be_read_ends_the_lines_but_the_file_still_gets_1a) {
  memo_fixture_open_new("m.qj7");
  // Block one is full with its two lines; "b1" opens block two.
  exported_first = memo_fixture_add("R", "", {"a1234", std::string(2037, 'f'), "b1"});
  // 6 + 2038 = 2044 bytes fill block one, so the failing read concerns "b1" and nothing before it.
  ASSERT_EQ(memo_chain_bytes(exported_first), 2 * 2048);
  memo_fixture_short_reads_at(exported_first + 2048);   // block two, right after block one
  auto shots = headless_run_steps({"Esc"}, run_export_to_cut);
  file_io_reset();
  ASSERT_EQ(shots.size(), 1u) << "one error box";
  EXPECT_EQ(shots[0].text_at(21, 31, 16), "Disk read error.");
  // The lines of block one are complete and "b1" is missing. Unlike a failed write, a failed read
  // still leaves a file, closed with 0x1A.
  EXPECT_EQ(read("cut.txt"), "a1234" + crlf + std::string(2037, 'f') + crlf + eof);
}

void run_export_to_existing() { export_record("old.txt", exported_first, export_delete_remark); }

TEST_F(record_export_test, an_existing_file_is_replaced_only_after_yes) {
  memo_fixture_open_new("m.qj7");
  exported_first = memo_fixture_add("R", "", {"new"});
  test_dir_write_file("old.txt", "old content");
  // The same export runs twice, answered first with a small n and then with a capital Y. The
  // refusal is checked against the disk before the second run replaces the content.
  auto no = headless_run_steps({"\"n\""}, run_export_to_existing);
  ASSERT_EQ(no.size(), 1u);
  EXPECT_NE(no[0].text_at(21, 0, 80).find("old.txt File existing -- Recover save ? (Y/N)"), std::string::npos);
  EXPECT_EQ(read("old.txt"), "old content");
  auto yes = headless_run_steps({"\"Y\""}, run_export_to_existing);
  ASSERT_EQ(yes.size(), 1u);
  EXPECT_EQ(read("old.txt"), "new" + crlf + eof);
}

// ---------------------------------------------------------------------------
// The form: interior rows 7..17, columns 16..63; fields of 35 cells from
// column 28 on rows 9 (record), 11 (remark), 13 (file name), 15 (option);
// the buttons on row 17 at columns 24 and 44.

std::string form_record(const headless_snapshot& s) { return memo_fixture_trim(s.text_at(9, 28, 35)); }
// Trimmed, so an empty string means that the name field was cleared for the next entry.
std::string form_file_name(const headless_snapshot& s) { return memo_fixture_trim(s.text_at(13, 28, 35)); }
std::string form_option(const headless_snapshot& s) { return memo_fixture_trim(s.text_at(15, 28, 35)); }

TEST_F(record_export_test, form_shows_its_labels_and_the_first_record) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("FIRST", "its remark", {});
  auto shots = headless_run_steps({"Esc"}, transfer_records_to_files);
  ASSERT_EQ(shots.size(), 1u);
  const headless_snapshot& s = shots[0];
  EXPECT_EQ(s.text_at(6, 17, 31), " Transfer MemoFile To DOS File ");
  EXPECT_EQ(s.text_at(7, 18, 9), "MemoFile:");
  EXPECT_EQ(memo_fixture_trim(s.text_at(7, 28, 35)), "form.qj7");
  EXPECT_EQ(s.text_at(9, 18, 9), "Record  :");
  EXPECT_EQ(form_record(s), "FIRST");
  EXPECT_EQ(s.text_at(11, 18, 9), "Remark  :");
  EXPECT_EQ(memo_fixture_trim(s.text_at(11, 28, 35)), "its remark");
  EXPECT_EQ(s.text_at(13, 18, 9), "FileName:");
  EXPECT_EQ(form_file_name(s), "");
  EXPECT_EQ(s.text_at(15, 18, 9), "SetParam:");
  EXPECT_EQ(form_option(s), "Delete Remark");
  EXPECT_EQ(s.text_at(17, 24, 12), "<  Enter   >");
  EXPECT_EQ(s.text_at(17, 44, 12), "<  Cancel  >");
  EXPECT_EQ(s.text_at(18, 33, 30), " Up:Prev  Down:Next  Esc:Exit ");
  // One cell is enough here because the attribute of the field's first cell tells whether it has
  // the bar.
  EXPECT_EQ(s.attr_at(13, 28), 0x3E) << "the file-name field has the focus";
  // The form opens on a text field, so the cursor has to be visible.
  EXPECT_FALSE(s.cursor_hidden);
}

TEST_F(record_export_test, declined_overwrite_stays_on_the_record_and_the_run_ends_after_the_last) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {"content of A"});
  memo_fixture_add("B", "", {"content of B"});
  test_dir_write_file("a.txt", "keep me");
  // Enter in the name field moves on to the option, so a single Tab then reaches the Enter button
  // and the second Enter presses it.
  auto shots = headless_run_steps(
      {
          "Up",                            // 0: A; Up on the first record beeps
          "\"a.txt\" Enter Tab Enter",     // 1: A again; write A to the existing a.txt
          "\"n\"",                         // 2: the overwrite question
          "\"b.txt\" Enter Tab Enter",     // 3: A again, name empty; write A to b.txt
          "Down",                          // 4: B; Down on the last record beeps
          "\"c.txt\" Enter Tab Enter",     // 5: B; write it, and the run ends
      },
      transfer_records_to_files);
  ASSERT_EQ(shots.size(), 6u);
  long base = shots[0].beeps;
  EXPECT_EQ(form_record(shots[1]), "A");
  // The beep of Up belongs to step 0 and is therefore seen in snapshot 1, which still shows A.
  EXPECT_EQ(shots[1].beeps - base, 1);
  EXPECT_NE(shots[2].text_at(21, 0, 80).find("a.txt File existing -- Recover save ? (Y/N)"), std::string::npos);
  EXPECT_EQ(form_record(shots[3]), "A") << "a declined overwrite stays on the record";
  EXPECT_EQ(form_file_name(shots[3]), "") << "with an empty name";
  // A finished transfer moves to the next record by itself; no Down was pressed between snapshots
  // 3 and 4.
  EXPECT_EQ(form_record(shots[4]), "B") << "after a transfer the next record";
  EXPECT_EQ(form_file_name(shots[4]), "");
  EXPECT_EQ(form_record(shots[5]), "B");
  // Down on the last record beeps once and stays on B, so the last step still exports B.
  EXPECT_EQ(shots[5].beeps - shots[4].beeps, 1);
  EXPECT_EQ(read("a.txt"), "keep me");
  EXPECT_EQ(read("b.txt"), "content of A" + crlf + eof);
  EXPECT_EQ(read("c.txt"), "content of B" + crlf + eof);
}

TEST_F(record_export_test, the_option_toggles_on_enter_and_stays_for_the_next_record) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {"#remark A", "body A"});
  memo_fixture_add("B", "", {"#remark B", "body B"});
  // The option is toggled once in step 0 and twice in step 1, so snapshots 1 and 2 both show
  // Preserve Remark. The last step types a name without moving first, because the focus is back on
  // the name field for the new record while the option keeps its value.
  auto shots = headless_run_steps(
      {
          "Tab Enter",                      // 0: the option field: Preserve Remark
          "Enter Enter",                    // 1: and back: Delete Remark, then Preserve again
          "ShiftTab \"a.txt\" Tab Tab Enter",   // 2: to the field, a name, to the Enter button
          "\"b.txt\" Tab Tab Enter",    // 3: B, still Preserve Remark
      },
      transfer_records_to_files);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(form_option(shots[0]), "Delete Remark");
  EXPECT_EQ(form_option(shots[1]), "Preserve Remark");
  EXPECT_EQ(shots[1].attr_at(15, 28), 0x3E) << "the option field has the bar";
  EXPECT_EQ(form_option(shots[2]), "Preserve Remark");
  EXPECT_EQ(form_record(shots[3]), "B");
  EXPECT_EQ(form_option(shots[3]), "Preserve Remark");
  // Both records begin with a hash line, so the bytes prove that the option was applied and not
  // just displayed, for B as well as for A.
  EXPECT_EQ(read("a.txt"), "#remark A" + crlf + "body A" + crlf + eof);
  EXPECT_EQ(read("b.txt"), "#remark B" + crlf + "body B" + crlf + eof);
}

// The focused item: 0 file name, 1 option, 2 Enter, 3 Cancel; -1 none,
// -2 several.  An item has the focus when its whole width has the bar.
int form_focus(const headless_snapshot& s) {
  // The two fields are 35 cells wide and the two buttons 12. The order is the Tab order, so an
  // index can be compared directly with the expected focus.
  struct { int row; int column; int width; } items[] = {{13, 28, 35}, {15, 28, 35}, {17, 24, 12}, {17, 44, 12}};
  int found = -1;
  for (int i = 0; i < 4; ++i) {
    bool bar = true;
    for (int c = items[i].column; c < items[i].column + items[i].width; ++c) {
      bar = bar && s.attr_at(items[i].row, c) == 0x3E;
    }
    // Once two items have the bar the result stays -2, whatever follows.
    if (bar) found = found == -1 ? i : -2;
  }
  return found;
}

TEST_F(record_export_test, tab_and_shift_tab_wrap_over_the_four_items_of_the_form) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {"a"});
  auto shots = headless_run_steps({"Tab", "Tab", "Tab", "Tab", "ShiftTab", "ShiftTab", "Esc"},
                                  transfer_records_to_files);
  ASSERT_EQ(shots.size(), 7u);
  // Four items wrap after Cancel (3): the fourth Tab returns to 0, ShiftTab goes back to 3 and
  // then to 2.
  const int expected[] = {0, 1, 2, 3, 0, 3, 2};
  for (size_t i = 0; i < shots.size(); ++i) EXPECT_EQ(form_focus(shots[i]), expected[i]) << "step " << i;
  EXPECT_EQ(shots[6].beeps, shots[0].beeps);
  EXPECT_EQ(test_dir_listing("."), "form.qj7") << "nothing written";
}

// The form offers no file picker: F1 beeps in the file-name field as on
// the other items, and the focus stays where it was.
TEST_F(record_export_test, f1_beeps_on_every_item_of_the_form) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {"a"});
  // Each step ends with F1 on the next item: name, option, Enter, Cancel. Snapshot i therefore
  // shows the focus on item i - 1 and one beep more than the snapshot before.
  auto shots = headless_run_steps({"\"x\" F1", "Tab F1", "Tab F1", "Tab F1", "Esc"}, transfer_records_to_files);
  ASSERT_EQ(shots.size(), 5u);
  for (size_t i = 1; i < shots.size(); ++i) {
    EXPECT_EQ(shots[i].beeps - shots[i - 1].beeps, 1) << "step " << i - 1;
    EXPECT_EQ(form_focus(shots[i]), static_cast<int>(i) - 1) << "step " << i - 1;
  }
  // The typed character is still there, so F1 neither cleared nor changed the name.
  EXPECT_EQ(form_file_name(shots[4]), "x");
  EXPECT_EQ(test_dir_listing("."), "form.qj7") << "nothing written";
}

TEST_F(record_export_test, enter_button_with_an_empty_name_shows_parameter_error_and_cancel_leaves) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {"a"});
  // Tab Tab reaches the Enter button with nothing typed. Esc closes the error box and not the
  // form, after which one Tab leads to Cancel and Enter leaves.
  auto shots = headless_run_steps({"Tab Tab Enter", "Esc", "Tab Enter"}, transfer_records_to_files);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_NE(shots[1].text_at(21, 0, 80).find("Parameter Error !"), std::string::npos);
  EXPECT_EQ(shots[2].attr_at(17, 24), 0x3E) << "the focus stays on the Enter button";
  EXPECT_EQ(test_dir_listing("."), "form.qj7") << "nothing written";
}

TEST_F(record_export_test, a_file_that_cannot_be_created_says_so_and_stays_on_the_record) {
  ASSERT_EQ(mkdir("folder", 0700), 0);
  // A plain open of a pipe for writing waits until a reader appears, so a target like this has to
  // be turned down without blocking, or the run would hang.
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  int number = 0;
  // Three reasons for failure: a directory, a path through a directory that does not exist, and a
  // pipe. Each gets a fresh memo file of two records, so that staying on A can be told from moving
  // on to B.
  for (const char* target : {"folder", "missing/x.txt", "pipe"}) {
    memo_fixture_open_new("form" + std::to_string(++number) + ".qj7");
    memo_fixture_add("A", "", {"a"});
    memo_fixture_add("B", "", {"b"});
    std::string keys = std::string("\"") + target + "\" Tab Tab Enter";
    auto shots = headless_run_steps({keys, "Esc", "Esc"}, transfer_records_to_files);
    ASSERT_EQ(shots.size(), 3u) << target;
    EXPECT_NE(shots[1].text_at(21, 0, 80).find("File can not open."), std::string::npos) << target;
    EXPECT_EQ(form_record(shots[2]), "A") << target;
    // The rejected name is cleared, as after a declined overwrite, and the user types a new one.
    EXPECT_EQ(form_file_name(shots[2]), "") << target;
  }
  struct stat st;
  ASSERT_EQ(stat("folder", &st), 0);
  // The directory and the pipe must still be what they were: a file moved into place over the pipe
  // would have replaced it.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat("pipe", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(exists("missing"));
}

// Set for each target before the run, for the same reason as exported_first.
const char* export_target = nullptr;
void run_export_onto_memo_file() { export_record(export_target, exported_first, export_preserve_remark); }

TEST_F(record_export_test, the_open_memo_file_is_never_written_over) {
  memo_fixture_open_new("self.qj7");
  exported_first = memo_fixture_add("R", "", {"line"});
  // The link has another name but leads to the same file, so comparing names would not detect it;
  // the two paths have to be recognised as one file.
  ASSERT_EQ(symlink("self.qj7", "link.txt"), 0);
  std::string before = read("self.qj7");
  // By its own name, and by another name for the same file.
  for (const char* target : {"self.qj7", "link.txt"}) {
    export_target = target;
    auto shots = headless_run_steps({"Esc"}, run_export_onto_memo_file);
    ASSERT_EQ(shots.size(), 1u) << target << ": no overwrite question, one error box";
    EXPECT_NE(shots[0].text_at(21, 0, 80).find("File can not open."), std::string::npos) << target;
    // Reading by the memo file's own name covers both targets, since a write through the link
    // would end up in the same bytes.
    EXPECT_EQ(read("self.qj7"), before) << target;
  }
}

TEST_F(record_export_test, an_empty_file_shows_no_record_without_the_form) {
  memo_fixture_open_new("none.qj7");
  auto shots = headless_run_steps({"Esc"}, transfer_records_to_files);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].text_at(21, 35, 9), "No Record");
  // The row of the form's title is blank, so the message came before the form was drawn.
  EXPECT_EQ(shots[0].text_at(6, 17, 31), std::string(31, ' '));
}

// Leaves one element in the loaded directory list while the form waits for a key, so that moving
// to another record fails. The unnamed namespace keeps it apart from the function of the same name
// in the deletion tests.
void drop_all_but_the_first_image() {
  while (list_count(memo.directory_list) > 1) list_delete(memo.directory_list, 1);
}

TEST_F(record_export_test, a_record_that_cannot_be_fetched_ends_the_form_with_error_16) {
  memo_fixture_open_new("form.qj7");
  memo_fixture_add("A", "", {});
  memo_fixture_add("B", "", {});
  auto shots =
      headless_run_actions({{drop_all_but_the_first_image, "Down"}, {nullptr, "Esc"}}, transfer_records_to_files);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].text_at(21, 24, 32), "Memory not enough or disk full !");
}

// ---------------------------------------------------------------------------
// The batch.

const char* const batch_dialog = "\"batch.txt\" Enter Enter";   // the name, then the Enter button

// The inside of the message box, columns 4 to 75 of row 21, without the blanks around the text.
std::string box_line(const headless_snapshot& s) { return memo_fixture_trim(s.text_at(21, 4, 72)); }

TEST_F(record_export_test, batch_transfers_every_good_line_and_reports_the_others) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("NOTES", "", {"#remark", "notes body"});
  memo_fixture_add("LONGNAME12345678", "", {"long body"});
  // Six of the nine lines name a record and five of those lead to a file. The four others each
  // open one box: the single field, the empty line and the blank line give the type error, and
  // MISSING is not found.
  const std::string batch =
      "NOTES notes.txt\r\n"                   // Delete Remark
      "ONLYONEFIELD\r\n"                      // one field
      "\r\n"                                  // empty line
      "   \t \r\n"                            // blanks only
      "  #notes\t  keep.txt  ignored\r\n"     // Preserve Remark, any case, TAB
      "LONGNAME12345678XYZW long.txt\r\n"     // 20 characters: the first 16 count
      "MISSING x.txt\r\n"
      "notes lf.txt\n"                        // LF alone ends a line
      "NoTeS last.txt";                       // no line end
  // The 256-byte piece size is covered by the tests below; here no field is split, so a failure
  // points to the parsing of the lines.
  ASSERT_LT(batch.size(), 256u) << "read in one piece";
  test_dir_write_file("batch.txt", batch);
  // One Esc closes each box, and the batch then goes on with the next line instead of stopping.
  auto shots = headless_run_steps({batch_dialog, "Esc", "Esc", "Esc", "Esc"}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[0].text_at(10, 20, 41), " Transfer MemoFile To DOS File ( Batch ) ");
  EXPECT_EQ(shots[0].text_at(11, 20, 14), "BatchFileName:");
  for (int i = 1; i <= 3; ++i) EXPECT_NE(box_line(shots[i]).find("File Type Error !"), std::string::npos) << i;
  // The boxes come in the order of the lines, so the unknown record is the last. Its name is shown
  // padded with blanks before the message.
  EXPECT_NE(box_line(shots[4]).find("MISSING          Record Not Found."), std::string::npos);
  EXPECT_EQ(read("notes.txt"), "notes body" + crlf + eof);
  // The hash before the name switches this line to Preserve Remark. It applies to that line alone:
  // lf.txt comes from a later line and has lost its "#remark" again.
  EXPECT_EQ(read("keep.txt"), "#remark" + crlf + "notes body" + crlf + eof);
  EXPECT_EQ(read("long.txt"), "long body" + crlf + eof);
  EXPECT_EQ(read("lf.txt"), "notes body" + crlf + eof);
  EXPECT_EQ(read("last.txt"), "notes body" + crlf + eof);
  EXPECT_FALSE(exists("x.txt"));
  // The third field is neither a file name nor an error.
  EXPECT_FALSE(exists("ignored"));
}

TEST_F(record_export_test, batch_lines_carry_over_from_one_256_byte_piece_to_the_next) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("NOTES", "", {"body"});
  // The first piece ends inside the record name, the second inside the
  // file name; a 0x1A ends the scan of its piece only (the third), and the
  // lines after it in that piece are never read.
  std::string batch = std::string(252, ' ') + "NOTES split.txt\r\n";   // "NOTE" | "S"
  // The first line ends at 252 + 17 = 269. Blanks up to 503 put the record name at 503 to 507 and
  // "pie" at 509 to 511, just before the boundary at 512. The filling blanks are leading blanks of
  // the line and are skipped.
  batch += std::string(503 - batch.size(), ' ') + "NOTES piece.txt\r\n";  // "pie" | "ce.txt"
  // This 0x1A stands at offset 520, early in the third piece, which runs from 512 to 767.
  batch += "\x1A";
  while (batch.size() < 768 - 13) batch += "XX junk.txt\r\n";
  // The 13-byte junk lines fill 521 to 754, and blanks fill the rest up to 768, so the last line
  // begins exactly with the fourth piece and no junk line reaches into it.
  batch += std::string(768 - batch.size(), ' ') + "NOTES third.txt\r\n\x1A";
  ASSERT_EQ(batch.substr(252, 4) + "|" + batch.substr(256, 1), "NOTE|S");
  ASSERT_EQ(batch.substr(509, 3) + "|" + batch.substr(512, 6), "pie|ce.txt");
  test_dir_write_file("batch.txt", batch);
  auto shots = headless_run_steps({batch_dialog}, transfer_records_to_files_batch);
  // A junk line that was read would open an error box, since the memo file has no record XX.
  ASSERT_EQ(shots.size(), 1u) << "no error box";
  EXPECT_EQ(read("split.txt"), "body" + crlf + eof);
  EXPECT_EQ(read("piece.txt"), "body" + crlf + eof);
  EXPECT_EQ(read("third.txt"), "body" + crlf + eof);
}

TEST_F(record_export_test, a_short_last_piece_is_scanned_only_as_far_as_it_was_read) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("R", "", {"body"});
  // The second read gives 5 bytes, "R two"; the piece buffer still holds
  // ".txt" CR LF from the first piece after them.
  std::string batch = "R one.txt\r\n";
  // Blanks fill the first piece to exactly 256 bytes, so the second read begins with "R two". The
  // fill also keeps ".txt" at offset 5, where a scan that ran too far would find it.
  batch.resize(256, ' ');
  batch += "R two";
  // "R two" covers offsets 0 to 4 of the buffer. What follows from 5 on would turn the name into
  // two.txt and give it a line end.
  ASSERT_EQ(batch.substr(5, 6), ".txt\r\n");
  test_dir_write_file("batch.txt", batch);
  auto shots = headless_run_steps({batch_dialog}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 1u) << "no error box";
  EXPECT_EQ(read("one.txt"), "body" + crlf + eof);
  // The last line has no line end and still counts, with the length read as its limit.
  EXPECT_EQ(read("two"), "body" + crlf + eof);
  EXPECT_FALSE(exists("two.txt"));
}

TEST_F(record_export_test, batch_file_name_keeps_99_characters_and_cr_is_never_part_of_a_field) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("N", "", {"x"});
  const std::string long_name = std::string(99, 'L');
  // The first line's name has 99 + 4 = 103 characters, and the last four are cut off without an
  // error. The second line has a CR after the record name and two before the LF; neither yields a
  // field, an extra line or an error box.
  test_dir_write_file("batch.txt", "N " + long_name + "TAIL\r\n" + "N\r cr.txt\r\r\n");
  auto shots = headless_run_steps({batch_dialog}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 1u);
  // The file stands under the shortened name, so the cut happens before the file is made.
  EXPECT_EQ(read(long_name), "x" + crlf + eof);
  EXPECT_EQ(read("cr.txt"), "x" + crlf + eof);
}

TEST_F(record_export_test, a_missing_batch_file_is_named_and_asked_again) {
  memo_fixture_open_new("m.qj7");
  // Esc closes the error box and returns to the dialog; the second Esc leaves it.
  auto shots = headless_run_steps({"\"nofile.txt\" Enter Enter", "Esc", "Esc"}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_NE(box_line(shots[1]).find("nofile.txt File Not Found"), std::string::npos);
  // The input field starts right after the 14-character label at column 20, hence column 34.
  EXPECT_EQ(memo_fixture_trim(shots[2].text_at(11, 34, 26)), "nofile.txt") << "the name is still in the dialog";
}

TEST_F(record_export_test, a_batch_overwrite_declined_skips_the_line) {
  memo_fixture_open_new("m.qj7");
  memo_fixture_add("R", "", {"new"});
  test_dir_write_file("old.txt", "old");
  test_dir_write_file("batch.txt", "R old.txt\r\nR new.txt\r\n");
  // One answer is enough: new.txt does not exist yet, so the second line is exported without a
  // question.
  auto shots = headless_run_steps({batch_dialog, "\"n\""}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(box_line(shots[1]).find("old.txt File existing"), std::string::npos);
  EXPECT_EQ(read("old.txt"), "old");
  // The second line is still carried out, so a refusal skips one line and does not end the batch.
  EXPECT_EQ(read("new.txt"), "new" + crlf + eof);
}

TEST_F(record_export_test, a_batch_name_that_is_a_directory_cannot_be_opened) {
  memo_fixture_open_new("m.qj7");
  ASSERT_EQ(mkdir("batchdir", 0700), 0);
  auto shots = headless_run_steps({"\"batchdir\" Enter Enter", "Esc"}, transfer_records_to_files_batch);
  ASSERT_EQ(shots.size(), 2u);
  // A directory exists but cannot be read as a batch file, so the message differs from the "File
  // Not Found" of a missing name.
  EXPECT_NE(box_line(shots[1]).find("File can not open."), std::string::npos);
}

}  // namespace
