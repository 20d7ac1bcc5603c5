// Byte-exact layout of what the memo file code writes: the new header, the
// first record, the 31st record, content packing and deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/memo_fixture.h"

namespace {

using memo_layout_test = memo_fixture;

// A block cut short by the end of the file comes back with fewer than 2048 bytes, so comparing it
// with a full expected block also proves that the file holds the whole block. A position past the
// end throws.
std::string block_at(const std::string& bytes, int32_t position) { return bytes.substr(position, 2048); }

// A content block: link, then each line with its zero, then 0x1A filler.
std::string content_block(int32_t link, const std::vector<std::string>& lines) {
  // The four link bytes leave 2044 bytes for lines and filler.
  std::string b = memo_fixture_le32(link);
  // A line costs its length plus one: "hello", "" and "world" take 6 + 1 + 6 = 13 bytes, the empty
  // one being a lone zero.
  for (const std::string& line : lines) b += line + '\0';
  // resize also cuts, so the lines with their zeros must stay within 2044 bytes, or the expected
  // block would silently lose its tail. At exactly 2044 bytes no filler is added.
  b.resize(2048, '\x1A');
  return b;
}

// A content block: link, then `packed_lines` (lines with their zeros) as
// they are, then 0x1A filler.
std::string packed_block(int32_t link, const std::string& packed_lines) {
  // The strings are joined by length, so zero bytes inside packed_lines survive.
  std::string b = memo_fixture_le32(link) + packed_lines;
  b.resize(2048, '\x1A');
  return b;
}

// An entry is 4 + 4 + 16 + 44 = 68 bytes, so the 8 bytes at the front of a directory block and 30
// entries fill it exactly: 8 + 30 * 68 = 2048.
std::string entry_bytes(int32_t first, int32_t last, const std::string& name, const std::string& remark) {
  return memo_fixture_le32(first) + memo_fixture_le32(last) + memo_fixture_padded(name, 16) +
         memo_fixture_padded(remark, 44);
}

TEST_F(memo_layout_test, a_new_file_is_exactly_the_128_byte_header) {
  ASSERT_EQ(memo_fixture_value(memo_create("new.mem")), 0);
  std::string bytes = memo_fixture_file_bytes("new.mem");
  ASSERT_EQ(bytes.size(), 128u);
  // The arguments are the file size, the head of the free chain and the head of the directory
  // chain; -1 stands for an empty chain.
  EXPECT_EQ(bytes, memo_fixture_header(128, -1, -1));
  // The header as a string ends after the date.
  EXPECT_EQ(std::strlen(bytes.c_str() + 16), 10u);
}

TEST_F(memo_layout_test, the_first_record_makes_the_directory_block_at_128_and_its_content_at_2176) {
  memo_fixture_open_new("a.mem");
  EXPECT_EQ(memo.directory_list, -1);
  // The space in use counts blocks only, so the 128 header bytes do not show up here.
  EXPECT_EQ(memo_space_in_use(), 0);
  ASSERT_NE(memo_fixture_add("NOTES", "first remark", {"hello", "", "world"}), -1);
  std::string bytes = memo_fixture_file_bytes("a.mem");
  // 128 header bytes, the directory block and one content block: 128 + 2 * 2048 = 4224.
  ASSERT_EQ(bytes.size(), 4224u);
  EXPECT_EQ(bytes.substr(0, 128), memo_fixture_header(4224, -1, 128));
  std::string directory =
      memo_fixture_le32(-1) + std::string(4, '\0') + entry_bytes(2176, 2176, "NOTES", "first remark");
  // The other 29 entries are all zero bytes, which is what a free entry looks like.
  directory.resize(2048, '\0');
  EXPECT_EQ(block_at(bytes, 128), directory);
  EXPECT_EQ(block_at(bytes, 2176), content_block(-1, {"hello", "", "world"}));
  // The in-memory directory follows the file.
  EXPECT_EQ(memo_record_count(), 1);
  EXPECT_EQ(memo_space_in_use(), 4096);
  uint8_t image[66];
  // The image is not the entry as stored: it has the first block but not the last one, a space
  // after the name and a closing zero, 4 + 16 + 1 + 44 + 1 = 66 bytes.
  ASSERT_EQ(memo_directory_image(0, image), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 66), memo_fixture_le32(2176) +
                                                                 memo_fixture_padded("NOTES", 16) + " " +
                                                                 memo_fixture_padded("first remark", 44) + '\0');
}

TEST_F(memo_layout_test, the_31st_record_gets_a_new_directory_block_linked_from_the_first) {
  memo_fixture_open_new("a.mem");
  // Thirty records fill the first directory block, so only the last pass of the loop needs another
  // one.
  for (int i = 0; i < 31; ++i) ASSERT_NE(memo_fixture_add("R" + std::to_string(i), "", {"x"}), -1);
  std::string bytes = memo_fixture_file_bytes("a.mem");
  // Directory block, 30 content blocks, then the second directory block.
  const int32_t second = 128 + 31 * 2048;
  ASSERT_EQ(bytes.size(), static_cast<size_t>(second + 2 * 2048));
  EXPECT_EQ(memo_fixture_get32(bytes, 128), second);
  // Offset 4 of the header holds the file size, which has to take in both blocks that the last
  // record appended.
  EXPECT_EQ(memo_fixture_get32(bytes, 4), second + 2 * 2048);
  // The new directory block is placed before the record's own content, so the content starts one
  // block after it, and the single content block is both first and last.
  std::string expected =
      memo_fixture_le32(-1) + std::string(4, '\0') + entry_bytes(second + 2048, second + 2048, "R30", "");
  expected.resize(2048, '\0');
  EXPECT_EQ(block_at(bytes, second), expected);
  uint8_t name[17];
  memo_pad_field("r30", name, 16);
  // The lower case name finds "R30", and the result is the position of the entry: the first one of
  // the second block, just after its 8 leading bytes.
  EXPECT_EQ(memo_fixture_value(memo_find_record(name)), second + 8);
  EXPECT_EQ(memo_record_count(), 31);
  // Two directory blocks and 31 content blocks.
  EXPECT_EQ(memo_space_in_use(), 33 * 2048);
  EXPECT_EQ(memo_fixture_check("a.mem"), "");
}

TEST_F(memo_layout_test, content_packing_cases) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    // For the second case the first block uses 4 + 1001 + 1001 = 2006 bytes, and the 51 bytes of
    // the third line do not fit the 42 left. In the third case 1001 + 1043 is exactly 2044, so
    // only "c" moves on.
    std::vector<std::vector<std::string>> blocks;   // lines of each block of the chain
  } cases[] = {
      {"no lines: one block of link -1 and filler", {}, {{}}},
      {"1000 + 1000 share a block, 50 starts the next",
       {std::string(1000, 'a'), std::string(1000, 'b'), std::string(50, 'c')},
       {{std::string(1000, 'a'), std::string(1000, 'b')}, {std::string(50, 'c')}}},
      {"a line that exactly fills the room left",
       {std::string(1000, 'a'), std::string(1042, 'b'), "c"},
       {{std::string(1000, 'a'), std::string(1042, 'b')}, {"c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case creates p.mem anew, so nothing of the case before may still be open or on disk.
    memo_fixture_clear_state();
    memo_fixture_open_new("p.mem");
    int16_t lines = memo_fixture_make_lines(c.lines);
    int32_t last = 0;
    // Only content is written here, with no record and so no directory block, which is why the
    // chain starts right behind the header at 128.
    int32_t first = memo_fixture_value(memo_write_content(lines, &last));
    // Writing the content leaves the line list with the caller, who has to release it.
    list_release(lines);
    ASSERT_EQ(first, 128);
    std::string bytes = memo_fixture_file_bytes("p.mem");
    ASSERT_EQ(bytes.size(), 128 + 2048 * c.blocks.size());
    EXPECT_EQ(memo_fixture_get32(bytes, 4), static_cast<int32_t>(bytes.size())) << "header on disk covers the chain";
    for (size_t k = 0; k < c.blocks.size(); ++k) {
      // Blocks of one write lie next to each other, so each link is the position 2048 further on,
      // and -1 ends the chain. With two blocks the first links to 2176.
      int32_t link = k + 1 < c.blocks.size() ? static_cast<int32_t>(128 + 2048 * (k + 1)) : -1;
      EXPECT_EQ(block_at(bytes, static_cast<int32_t>(128 + 2048 * k)), content_block(link, c.blocks[k])) << k;
    }
    EXPECT_EQ(last, static_cast<int32_t>(128 + 2048 * (c.blocks.size() - 1)));
  }
}

// A line list entry holds every byte of the line up to the terminator it is
// stored with, zero bytes inside included: all of them go into the block,
// and the room they take decides where the block ends.
TEST_F(memo_layout_test, a_line_holding_a_zero_byte_is_stored_with_all_its_bytes) {
  memo_fixture_open_new("z.mem");
  // The length is given because a string built from the literal alone would end at its inner zero.
  const std::string with_zero("ab\0cd", 5);
  int16_t lines = memo_fixture_make_lines({with_zero, "next"});
  int32_t last = 0;
  ASSERT_EQ(memo_fixture_value(memo_write_content(lines, &last)), 128);
  list_release(lines);
  std::string bytes = memo_fixture_file_bytes("z.mem");
  EXPECT_EQ(block_at(bytes, 128), packed_block(-1, with_zero + '\0' + "next" + '\0'));

  // 4 + 1502 bytes used; the 601 bytes of the next line do not fit the 542 left.
  const std::string long_with_zero = std::string(1000, 'a') + '\0' + std::string(500, 'b');
  lines = memo_fixture_make_lines({long_with_zero, std::string(600, 'c')});
  // The earlier content took the block at 128, so this chain is appended at 2176.
  ASSERT_EQ(memo_fixture_value(memo_write_content(lines, &last)), 2176);
  bytes = memo_fixture_file_bytes("z.mem");
  EXPECT_EQ(block_at(bytes, 2176), packed_block(4224, long_with_zero + '\0'));
  EXPECT_EQ(block_at(bytes, 4224), packed_block(-1, std::string(600, 'c') + '\0'));
  EXPECT_EQ(last, 4224);
  // Measured only up to its inner zero, the long line would take 1001 bytes and leave 1043, and
  // the 601 bytes of the next line would seem to fit: the count would be 2.
  EXPECT_EQ(memo_pack_block(lines, 0, 4224), 1) << "the count placed follows the same room";
  list_release(lines);
}

// Lines of 2038 bytes and more only fit list entries of larger pages.
TEST_F(memo_layout_test, a_2043_byte_line_fills_a_block_and_a_2044_byte_line_is_not_stored) {
  memo_fixture_restart_store(4096, 20);
  memo_fixture_open_new("big.mem");
  // 4 + 2043 + 1 = 2048, the longest line a block can take together with its link and zero.
  int16_t lines = memo_fixture_make_lines({std::string(2043, 'f'), "next"});
  int32_t last = 0;
  ASSERT_EQ(memo_fixture_value(memo_write_content(lines, &last)), 128);
  list_release(lines);
  std::string bytes = memo_fixture_file_bytes("big.mem");
  EXPECT_EQ(block_at(bytes, 128), memo_fixture_le32(2176) + std::string(2043, 'f') + '\0') << "full: no 0x1A byte";
  EXPECT_EQ(block_at(bytes, 2176), content_block(-1, {"next"}));
  EXPECT_EQ(last, 2176);

  // Too long for any block: the content ends at it, with an empty block.
  lines = memo_fixture_make_lines({"before", std::string(2044, 'g'), "after"});
  int32_t first = memo_fixture_value(memo_write_content(lines, &last));
  list_release(lines);
  bytes = memo_fixture_file_bytes("big.mem");
  // The first content filled the blocks at 128 and 2176, so this one starts at 4224.
  ASSERT_EQ(first, 4224);
  EXPECT_EQ(block_at(bytes, 4224), content_block(6272, {"before"}));
  // The line of 2044 bytes needs 2045 with its zero and finds only 2044 even in an empty block.
  // Packing stops there, so "after" is not stored either, and the chain still ends properly with
  // -1.
  EXPECT_EQ(block_at(bytes, 6272), content_block(-1, {}));
  EXPECT_EQ(last, 6272);
  EXPECT_EQ(bytes.size(), 8320u);

  // memo_pack_block alone says how many lines went in.
  lines = memo_fixture_make_lines({std::string(2044, 'g')});
  // Zero lines placed in an empty block means that the line at the start index can go into no
  // block at all.
  EXPECT_EQ(memo_pack_block(lines, 0, 6272), 0);
  list_release(lines);
  lines = memo_fixture_make_lines({"a", "b", std::string(2040, 'c')});
  // "a" and "b" take 4 bytes after the link and leave 2040, one less than the third line needs
  // with its zero.
  EXPECT_EQ(memo_pack_block(lines, 0, 6272), 2);
  // Packing resumes at the index reached so far, and in a fresh block the 2041 bytes fit.
  EXPECT_EQ(memo_pack_block(lines, 2, 6272), 1);
  // A start index at the end of the list also gives 0, so a caller has to compare the index with
  // the list's length to tell this from a line that is too long.
  EXPECT_EQ(memo_pack_block(lines, 3, 6272), 0);
  list_release(lines);
}

TEST_F(memo_layout_test, deleting_the_only_record_leaves_30_free_entries_and_the_free_chain_at_its_block) {
  memo_fixture_open_new("d.mem");
  ASSERT_NE(memo_fixture_add("ONLY", "r", {"a", "b"}), -1);
  uint8_t name[17];
  memo_pad_field("only", name, 16);
  int32_t entry = memo_fixture_value(memo_find_record(name));
  // The first entry of the first directory block: 128 + 8.
  ASSERT_EQ(entry, 136);
  memo_fixture_value(memo_delete_entry(entry));
  std::string bytes = memo_fixture_file_bytes("d.mem");
  ASSERT_EQ(bytes.size(), 4224u);
  // Deleting does not shrink the file: the size stays 4224 and only the free chain head changes,
  // from -1 to the record's first content block.
  EXPECT_EQ(bytes.substr(0, 128), memo_fixture_header(4224, 2176, 128));
  // The whole entry is zeroed, name and remark included, while the directory block itself stays in
  // its chain.
  EXPECT_EQ(block_at(bytes, 128), memo_fixture_le32(-1) + std::string(2044, '\0'));
  EXPECT_EQ(block_at(bytes, 2176), content_block(-1, {"a", "b"})) << "free blocks keep their lines";
  // 0 means not found; it can't be mistaken for an entry because the header lies there.
  EXPECT_EQ(memo_fixture_value(memo_find_record(name)), 0);
  ASSERT_EQ(memo_fixture_value(memo_load_directory()), 0);
  EXPECT_EQ(memo_record_count(), 0) << "a directory without records in use";
  // Only the directory block counts; a block on the free chain is not in use.
  EXPECT_EQ(memo_space_in_use(), 2048);
}

TEST_F(memo_layout_test, two_deletions_chain_the_second_records_last_block_to_the_first_records_first) {
  memo_fixture_open_new("d.mem");
  ASSERT_NE(memo_fixture_add("ONE", "", {"1"}), -1);                                                   // block 2176
  // Two lines of 1501 bytes with their zeros exceed 2044, so each gets its own block.
  ASSERT_NE(memo_fixture_add("TWO", "", {std::string(1500, 'x'), std::string(1500, 'y')}), -1);    // 4224, 6272
  uint8_t one[17], two[17];
  memo_pad_field("ONE", one, 16);
  memo_pad_field("TWO", two, 16);
  // The order matters: ONE has to be on the free chain already when TWO is pushed in front of it.
  // The chain then runs 4224, 6272, 2176, -1.
  memo_fixture_value(memo_delete_entry(memo_fixture_value(memo_find_record(one))));
  memo_fixture_value(memo_delete_entry(memo_fixture_value(memo_find_record(two))));
  std::string bytes = memo_fixture_file_bytes("d.mem");
  EXPECT_EQ(memo_fixture_get32(bytes, 8), 4224) << "free_head: the second record's first block";
  EXPECT_EQ(memo_fixture_get32(bytes, 4224), 6272) << "links inside the pushed chain stay";
  EXPECT_EQ(memo_fixture_get32(bytes, 6272), 2176) << "its last block names the first record's first block";
  EXPECT_EQ(memo_fixture_get32(bytes, 2176), -1);
  EXPECT_EQ(memo_fixture_check("d.mem"), "");
}

TEST_F(memo_layout_test, the_next_record_takes_the_freed_entry_of_the_first_directory_block) {
  memo_fixture_open_new("d.mem");
  // 32 records put two into the second directory block and leave 28 free entries there, so the
  // search has a real choice after the deletion.
  for (int i = 0; i < 32; ++i) ASSERT_NE(memo_fixture_add("R" + std::to_string(i), "", {"x"}), -1);
  uint8_t name[17];
  memo_pad_field("R4", name, 16);
  int32_t freed = memo_fixture_value(memo_find_record(name));
  ASSERT_EQ(freed, 128 + 8 + 4 * 68);
  memo_fixture_value(memo_delete_entry(freed));
  // Read after the deletion, so that any growth seen later belongs to the new record alone.
  int32_t size_before = memo_fixture_get32(memo_fixture_file_bytes("d.mem"), 4);
  ASSERT_NE(memo_fixture_add("NEW", "", {"y"}), -1);
  memo_pad_field("new", name, 16);
  EXPECT_EQ(memo_fixture_value(memo_find_record(name)), freed) << "even though the second directory block has free entries";
  std::string bytes = memo_fixture_file_bytes("d.mem");
  // R4's old block is on the free chain by now, yet the new content goes to the end of the file
  // instead of into it.
  EXPECT_EQ(memo_fixture_get32(bytes, freed), size_before) << "its content block is appended";
  EXPECT_EQ(memo_fixture_get32(bytes, 4), size_before + 2048);
  EXPECT_EQ(memo_fixture_check("d.mem"), "");
}

TEST_F(memo_layout_test, replacing_a_record_reuses_its_entry_and_frees_the_old_content) {
  memo_fixture_open_new("r.mem");
  ASSERT_NE(memo_fixture_add("KEEP", "k", {"keep"}), -1);
  ASSERT_NE(memo_fixture_add("SAME", "old", {"old 1", "old 2"}), -1);
  // The name matches "SAME" without regard to case, so this replaces that record instead of adding
  // a third one.
  ASSERT_NE(memo_fixture_add("same", "new", {"new"}), -1);
  std::string bytes = memo_fixture_file_bytes("r.mem");
  auto records = memo_fixture_records("r.mem");
  ASSERT_EQ(records.size(), 2u);
  // The lookup uses the lower case spelling and throws if it is missing, so it also shows that the
  // entry took the name as given last.
  const memo_check_record& r = records.at(memo_fixture_padded("same", 16));
  EXPECT_EQ(r.entry_position, 128 + 8 + 68);
  // The directory is at 128, KEEP's content at 2176 and the old content at 4224, so the new
  // content is appended at 6272 and the old block is not overwritten.
  EXPECT_EQ(r.first_block, 6272);
  EXPECT_EQ(r.lines, std::vector<std::string>{"new"});
  EXPECT_EQ(r.remark, memo_fixture_padded("new", 44));
  EXPECT_EQ(memo_fixture_get32(bytes, 8), 4224) << "the old content is on the free chain";
  EXPECT_EQ(records.at(memo_fixture_padded("KEEP", 16)).lines, std::vector<std::string>{"keep"});
  EXPECT_EQ(memo_fixture_check("r.mem"), "");
  EXPECT_EQ(memo_record_count(), 2);
}

TEST_F(memo_layout_test, find_record_folds_ascii_letters_only) {
  memo_fixture_open_new("f.mem");
  ASSERT_NE(memo_fixture_add("report", "", {}), -1);
  ASSERT_NE(memo_fixture_add("\xA4\x61\xB3\x42", "", {}), -1);   // two Big5 characters
  ASSERT_NE(memo_fixture_add("\xE4X", "", {}), -1);
  struct {
    const char* name;
    // The position of the matching entry, or 0 for none. The three records take the entries at
    // 136, 204 and 272.
    int32_t found;
  } cases[] = {
      {"REPORT", 136},
      {"RePoRt", 136},
      {"\xA4\x41\xB3\x62", 204},   // second bytes differ only as a letter's case
      {"\xE4x", 272},
      {"\xC4X", 0},                // 0xE4 and 0xC4 are not letters: not folded
      {"repor", 0},
      {"", 0},                     // a free entry never matches a name
  };
  // Folding goes byte by byte and knows nothing of two-byte characters, so a second byte of 0x61
  // matches 0x41 just as a letter would.
  for (auto c : cases) {
    uint8_t name[17];
    memo_pad_field(c.name, name, 16);
    EXPECT_EQ(memo_fixture_value(memo_find_record(name)), c.found) << c.name;
  }
}

// Lines delivered with the "first of its block" flag the export needs.
struct seen_lines {
  std::vector<std::string> lines;
  std::vector<int> first;
  // 0 means no limit, here and for skip_after.
  size_t stop_after = 0;
  size_t skip_after = 0;   // skip the rest of the block after this many lines
};

int collect(const uint8_t* line, int length, int first_in_block, void* context) {
  seen_lines* s = static_cast<seen_lines*>(context);
  // The reader hands over a line with a zero right at its length, so a callback may use it as a C
  // string.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(line)), static_cast<size_t>(length));
  s->lines.emplace_back(reinterpret_cast<const char*>(line), length);
  s->first.push_back(first_in_block);
  // The comparison is for equality so that the skip happens once. With >= and a limit of 1, "four"
  // would be skipped too, after "#three" in the second block.
  if (s->skip_after != 0 && s->lines.size() == s->skip_after) return memo_read_next_block;
  return s->stop_after != 0 && s->lines.size() >= s->stop_after ? memo_read_stop : memo_read_go_on;
}

TEST_F(memo_layout_test, reading_lines_tells_the_first_line_of_every_block) {
  memo_fixture_open_new("l.mem");
  // "#one" and the long line use 4 + 5 + 2036 = 2045 bytes, and the 7 bytes of "#three" do not fit
  // the 3 left, so the second block starts there.
  ASSERT_NE(memo_fixture_add("R", "", {"#one", std::string(2035, 'a'), "#three", "four"}), -1);
  int32_t first = memo_fixture_records("l.mem").at(memo_fixture_padded("R", 16)).first_block;
  seen_lines s;
  EXPECT_EQ(memo_fixture_value(memo_read_lines(first, collect, &s)), 0);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"#one", std::string(2035, 'a'), "#three", "four"}));
  EXPECT_EQ(s.first, (std::vector<int>{1, 0, 1, 0}));

  seen_lines stopped;
  stopped.stop_after = 1;
  // The value is 1 when the callback ended the reading, and 0 when the chain was read to its end,
  // even if blocks were cut short by a skip.
  EXPECT_EQ(memo_fixture_value(memo_read_lines(first, collect, &stopped)), 1);
  EXPECT_EQ(stopped.lines.size(), 1u);

  seen_lines skipped;
  skipped.skip_after = 1;
  EXPECT_EQ(memo_fixture_value(memo_read_lines(first, collect, &skipped)), 0);
  // Only the long line is lost: reading goes on with the next block of the chain.
  EXPECT_EQ(skipped.lines, (std::vector<std::string>{"#one", "#three", "four"}));

}

TEST_F(memo_layout_test, a_line_starting_with_0x1a_hides_the_rest_of_its_block) {
  memo_fixture_open_new("h.mem");
  ASSERT_NE(memo_fixture_add("R", "", {"seen", "\x1Ahidden", "also hidden"}), -1);
  // A record without lines still gets one content block, at 4224, and the block made by hand below
  // takes its place.
  ASSERT_NE(memo_fixture_add("LONG", "", {}), -1);
  memo_fixture_clear_state();
  // A line of 2040 bytes, more than a list entry holds, and a last line
  // that lost its zero at the block end.
  std::string bytes = memo_fixture_file_bytes("h.mem");
  // 4 + 2040 + 1 + 3 = 2048, so "xyz" runs right up to the end of the block with no byte left for
  // its zero.
  std::string block = memo_fixture_le32(-1) + std::string(2040, 'w') + '\0' + "xyz";
  bytes.replace(4224, 2048, block);
  test_dir_write_file("h.mem", bytes);
  memo_fixture_open("h.mem");
  ASSERT_NE(memo.fd, -1);
  seen_lines s;
  EXPECT_EQ(memo_fixture_value(memo_read_lines(2176, collect, &s)), 0);
  EXPECT_EQ(s.lines, std::vector<std::string>{"seen"});
  seen_lines t;
  EXPECT_EQ(memo_fixture_value(memo_read_lines(4224, collect, &t)), 0);
  // The block end closes the last line just as a zero would, and the long line arrives in one
  // piece.
  EXPECT_EQ(t.lines, (std::vector<std::string>{std::string(2040, 'w'), "xyz"}));
}

TEST_F(memo_layout_test, copy_chain_writes_a_block_for_block_copy_into_the_condense_file) {
  memo_fixture_open_new("src.mem");
  ASSERT_NE(memo_fixture_add("A", "", {"a"}), -1);
  ASSERT_NE(memo_fixture_add("B", "", {std::string(1500, 'p'), std::string(1500, 'q'), std::string(1500, 'r')}), -1);
  ASSERT_EQ(memo_fixture_value(memo_create("copy.mem")), 0);
  int target = file_io.open("copy.mem", file_read_write);
  ASSERT_GE(target, 0);
  // The calls below take the target's header as a copy in memory beside its descriptor, so it has
  // to be read from the new file first.
  uint8_t target_header[128];
  ASSERT_EQ(file_io_pread(target, 0, target_header, 128), 128);
  // The target has no directory yet, so asking for an entry appends the directory block at 128.
  // That is why the copied chain starts at 2176.
  int32_t entry = memo_fixture_value(memo_find_free_entry(target, target_header));
  EXPECT_EQ(entry, 136);
  int32_t last = 0;
  // 4224 is the first block of B in the source; its three lines take a block each, up to 8320.
  int32_t first = memo_fixture_value(memo_copy_chain(target, target_header, 4224, &last));
  file_io.close(target);
  EXPECT_EQ(first, 2176);
  EXPECT_EQ(last, 6272);
  std::string source = memo_fixture_file_bytes("src.mem");
  std::string copy = memo_fixture_file_bytes("copy.mem");
  ASSERT_EQ(copy.size(), 128u + 4 * 2048);
  EXPECT_EQ(memo_fixture_get32(copy, 4), static_cast<int32_t>(copy.size())) << "the header covers the copy";
  EXPECT_EQ(memo_fixture_get32(copy, 12), 128);
  for (int k = 0; k < 3; ++k) {
    // The four link bytes are left out because the copy lies elsewhere: the source's first block
    // links to 6272, the copy's to 4224.
    EXPECT_EQ(copy.substr(2176 + 2048 * k + 4, 2044), source.substr(4224 + 2048 * k + 4, 2044)) << k;
    EXPECT_EQ(memo_fixture_get32(copy, 2176 + 2048 * k), k < 2 ? 2176 + 2048 * (k + 1) : -1) << k;
  }
}

}  // namespace

// The blocks in use are counted when first asked for after an open; what
// is added and deleted before that must be in the count exactly once.
TEST_F(memo_layout_test, the_space_in_use_counts_changes_made_before_it_was_first_asked_for) {
  memo_fixture_open_new("a.mem");
  // A line of 1501 bytes with its zero leaves no room for a second one, so a record takes as many
  // blocks as it has such lines.
  const std::string two_blocks(1500, 'x');
  ASSERT_NE(memo_fixture_add("ONE", "", {"a"}), -1);                    // 1 block
  ASSERT_NE(memo_fixture_add("TWO", "", {two_blocks, two_blocks}), -1); // 2 blocks
  ASSERT_NE(memo_fixture_add("THREE", "", {"c"}), -1);                  // 1 block
  struct step {
    const char* what;
    // A failed ASSERT_NE inside a change leaves only the lambda, and the loop still goes on to
    // compare the space.
    std::function<void()> change;
    int32_t blocks;   // directory block + content blocks afterwards
  };
  // The steps build on each other in the same file, giving 5, 4 - 1 = 3, 6 and 7 blocks. Blocks
  // freed by a deletion or a replacement drop out of the count although the file keeps them.
  const std::vector<step> steps = {
      {"nothing", [] {}, 1 + 1 + 2 + 1},
      {"a deletion", [] { memo_fixture_delete("TWO"); }, 1 + 1 + 1},
      {"an addition", [&] { ASSERT_NE(memo_fixture_add("FOUR", "", {two_blocks, two_blocks, two_blocks}), -1); },
       1 + 1 + 1 + 3},
      {"a replacement", [&] { ASSERT_NE(memo_fixture_add("ONE", "", {two_blocks, two_blocks}), -1); }, 1 + 2 + 1 + 3},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    memo_fixture_open("a.mem");   // a fresh load: nothing counted yet
    // Nothing may ask for the space between the open and this change, or the count would already
    // exist and the step would test the wrong path.
    s.change();
    EXPECT_EQ(memo_space_in_use(), s.blocks * 2048);
    // The second answer has to equal the first, so a change already seen by the count must not be
    // added on top of it.
    EXPECT_EQ(memo_space_in_use(), s.blocks * 2048) << "asked again";
  }
  EXPECT_EQ(memo_fixture_check("a.mem"), "");
}
