// The directory as the load builds it and as the changes of an import or a
// deletion keep it: the same list, space and finding results as a walk of
// the file bytes inserting entry after entry, on hand-made files of every
// shape, and after random sequences of additions and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "memo/memo_block_run.h"
#include "memo/memo_file.h"
#include "memo/memo_record.h"
#include "memo/memo_run_sort.h"
#include "platform/file_io.h"
#include "store/list_search.h"
#include "store/list_store.h"
#include "support/file_faults.h"
#include "support/memo_fixture.h"

namespace {

class memo_directory_load_test : public memo_fixture {
 protected:
  void SetUp() override {
    memo_fixture::SetUp();
    // When the time runs out, SIGALRM ends the whole test process, so the tests after it do not
    // run either. Each test gets its own 120 seconds.
    alarm(120);   // a walk that never ends fails the test instead of hanging it
  }
  void TearDown() override {
    // Cancels the pending alarm, so that time left over from this test cannot end the process
    // later on.
    alarm(0);
    memo_fixture::TearDown();
  }
};

// Four bytes are replaced by four, so the length of the file and the positions of its blocks stay
// as they are.
void put32(std::string& bytes, size_t at, int32_t value) { bytes.replace(at, 4, memo_fixture_le32(value)); }
int32_t get32(const std::string& bytes, size_t at) { return memo_fixture_get32(bytes, at); }

// A memo file made block by block.
struct file_builder {
  // The header's 128 bytes are reserved from the start, so that bytes.size() is the file position
  // of the next block to append: 128 for the first, 2176 for the second.
  std::string bytes = std::string(128, '\0');
  int32_t directory_head = -1;
  int32_t last_directory = -1;
  // Nothing in the builder changes this, so the files it makes have an empty free chain.
  int32_t free_head = -1;

  // The link in the first four bytes is set to -1, so a new block ends its chain until a later
  // block is linked behind it.
  int32_t append(char fill) {
    int32_t position = static_cast<int32_t>(bytes.size());
    bytes += std::string(2048, fill);
    put32(bytes, static_cast<size_t>(position), -1);
    return position;
  }
  // The zero fill makes all 30 entries free, since an entry whose name starts with a zero byte is
  // not in use. The block is linked behind the last directory block, or becomes the head of the
  // chain when there is none.
  int32_t directory_block() {
    int32_t block = append('\0');
    if (last_directory == -1) {
      directory_head = block;
    } else {
      put32(bytes, static_cast<size_t>(last_directory), block);
    }
    last_directory = block;
    return block;
  }
  // A chain of `blocks` content blocks at the end; gives its first block
  // and puts its last into *last.
  int32_t chain(int blocks, int32_t* last) {
    // Stays -1, as does the last block, when no blocks are asked for.
    int32_t first = -1;
    int32_t previous = -1;
    for (int b = 0; b < blocks; ++b) {
      int32_t block = append('\x1A');
      if (previous == -1) {
        first = block;
      } else {
        put32(bytes, static_cast<size_t>(previous), block);
      }
      previous = block;
    }
    *last = previous;
    return first;
  }
  // A directory block has 8 bytes ahead of its 30 entries of 68 bytes, 2048 in total. An entry
  // holds the first block, the last block, 16 bytes of name and 44 of remark. Entry 3 of the block
  // at 128 starts at 128 + 8 + 204 = 340.
  void entry(int32_t block, int j, int32_t first, int32_t last, const std::string& name, const std::string& remark) {
    size_t at = static_cast<size_t>(block) + 8 + 68 * static_cast<size_t>(j);
    put32(bytes, at, first);
    put32(bytes, at + 4, last);
    bytes.replace(at + 8, 16, memo_fixture_padded(name, 16));
    bytes.replace(at + 24, 44, memo_fixture_padded(remark, 44));
  }
  // Records (name, remark, blocks) 30 to a directory block, each block
  // made just before the content of its first record, as the program
  // writes them.
  void records(const std::vector<std::pair<std::string, std::string>>& named, int blocks_each) {
    int32_t block = -1;
    for (size_t i = 0; i < named.size(); ++i) {
      if (i % 30 == 0) block = directory_block();
      int32_t last = -1;
      // Chain lengths cycle from 1 to blocks_each, so with 3 the records get 1, 2, 3, 1 blocks and
      // so on. A blocks_each of zero would divide by zero.
      int32_t first = chain(1 + static_cast<int>(i % blocks_each), &last);
      entry(block, static_cast<int>(i % 30), first, last, named[i].first, named[i].second);
    }
  }
  // Call this after the last block has been added, as the header takes the file length and the
  // chain heads from the current state. The result is a copy, which the test cases then damage
  // without touching the builder.
  std::string finish() {
    std::string header = memo_fixture_header(static_cast<int32_t>(bytes.size()), free_head, directory_head);
    return header + bytes.substr(128);
  }
};

// The directory as the program loaded it before runs and merges: the
// directory chain walked from the file bytes (no block twice, every
// position a block of the file), each entry in use inserted at once at
// the place list_find_insert_position gives, each chain walked to count
// its blocks.
struct reference_directory {
  std::vector<std::string> images;
  // Counted in bytes, 2048 for each directory block walked and each content block reached. A
  // content block that two records share is counted for both.
  int64_t space = 0;
  bool damaged = false;   // the directory chain did not end at -1
};

reference_directory load_as_before(const std::string& bytes, bool descending) {
  reference_directory out;
  const int32_t file_length = get32(bytes, 4);
  const int64_t size = static_cast<int64_t>(bytes.size());
  // The file size is rounded up to a whole block, then limited by the length in the header. A file
  // cut 1000 bytes into a block gets 1048 added, so that block still has a valid position, though
  // its contents are incomplete.
  const int64_t readable = std::min<int64_t>(file_length, size + (2048 - (size - 128) % 2048) % 2048);
  auto is_block = [&](int32_t p) {
    return p >= 128 && (p - 128) % 2048 == 0 && static_cast<int64_t>(p) + 2048 <= readable;
  };
  int16_t list = list_create();
  // Holds the directory blocks already walked; meeting one again is how a loop in the chain is
  // noticed.
  std::set<int32_t> directory_seen;
  int32_t position = get32(bytes, 12);
  while (position != -1) {
    // A bad position, a block seen before or a block cut by the end of the file stops the walk
    // before its entries are read or its space is counted. The entries of earlier blocks stay in
    // the list.
    if (!is_block(position) || !directory_seen.insert(position).second ||
        static_cast<int64_t>(position) + 2048 > size) {
      out.damaged = true;
      break;
    }
    for (int j = 0; j < 30; ++j) {
      size_t at = static_cast<size_t>(position) + 8 + 68 * static_cast<size_t>(j);
      // The first name byte alone decides whether an entry is in use, even when the rest of the
      // entry still holds data.
      if (bytes[at + 8] == '\0') continue;
      // The 66-byte image is laid out as first block in 0..3, name in 4..19, a space at 20, remark
      // in 21..64 and a zero at 65.
      std::string image(66, ' ');
      image.replace(0, 4, bytes.substr(at, 4));
      image.replace(4, 16, bytes.substr(at + 8, 16));
      image.replace(21, 44, bytes.substr(at + 24, 44));
      image[65] = '\0';
      std::set<int32_t> seen;
      // Counts the blocks of one record and stops at -1, at a position that is no block or at a
      // block already seen for this record. Damage here does not set out.damaged, which speaks of
      // the directory chain alone. A block that names itself counts once, 2048 bytes.
      for (int32_t p = get32(bytes, at); is_block(p) && seen.insert(p).second;) {
        if (static_cast<int64_t>(p) + 4 > size) break;
        out.space += 2048;
        p = get32(bytes, static_cast<size_t>(p));
        if (p == -1) break;
      }
      std::string probe = image;
      // The key is the 44 bytes from offset 4, so the block number in front of it plays no part in
      // the order. It is overwritten in the probe alone; the image inserted below keeps the real
      // number.
      probe.replace(0, 4, "\x11\x11\x11\x11");
      int32_t place = list_find_insert_position(list, reinterpret_cast<const uint8_t*>(probe.c_str()), 4, 44,
                                                descending);
      EXPECT_EQ(list_insert(list, place, image.data(), 66), 0);
    }
    out.space += 2048;
    position = get32(bytes, static_cast<size_t>(position));
  }
  // The images are copied into strings because the list they are fetched from is released before
  // the function returns.
  for (int32_t i = 0; i < list_count(list); ++i) {
    uint16_t length = 0;
    const uint8_t* stored = list_fetch(list, i, &length);
    out.images.emplace_back(reinterpret_cast<const char*>(stored), length);
  }
  list_release(list);
  return out;
}

std::vector<std::string> loaded_images() {
  std::vector<std::string> images;
  for (int32_t i = 0; i < memo_record_count(); ++i) {
    uint8_t image[66];
    EXPECT_EQ(memo_directory_image(i, image), 0);
    images.emplace_back(reinterpret_cast<const char*>(image), 66);
  }
  return images;
}

// The sort key is bytes 4..47 of an image: the 16-byte name, the space and the first 27 bytes of
// the remark. Remarks that differ later than that have equal keys.
std::string key_of(const std::string& image) { return image.substr(4, 44); }

// The loaded list against the list of the load before: the same images
// in the same order wherever the sort keys differ; among images of one
// key (a name used twice, which only files written elsewhere hold), the
// same images, ordered by the rest of the image.
void expect_same_directory(const std::vector<std::string>& loaded, const reference_directory& before,
                           bool descending) {
  // The loop below uses one index for both lists, so a difference in length has to end the
  // comparison here.
  ASSERT_EQ(loaded.size(), before.images.size());
  for (size_t i = 0; i < loaded.size();) {
    size_t end = i + 1;
    while (end < loaded.size() && key_of(before.images[end]) == key_of(before.images[i])) ++end;
    std::vector<std::string> want(before.images.begin() + static_cast<long>(i), before.images.begin() + static_cast<long>(end));
    std::vector<std::string> got(loaded.begin() + static_cast<long>(i), loaded.begin() + static_cast<long>(end));
    for (const std::string& g : got) EXPECT_EQ(key_of(g), key_of(before.images[i])) << "position " << i;
    // Within one key the order goes by the remaining bytes 48..65, then by the four bytes of the
    // first block. Those are compared as stored bytes, not as a number.
    auto by_rest = [&](const std::string& a, const std::string& b) {
      std::string ra = a.substr(48) + a.substr(0, 4);
      std::string rb = b.substr(48) + b.substr(0, 4);
      return descending ? rb < ra : ra < rb;
    };
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), by_rest)) << "images of one key, from position " << i;
    // Insertion one by one leaves equal keys in an order of its own. After the loaded order has
    // been checked by itself, both groups are sorted the same way, so that this compares their
    // contents alone.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "images of one key, from position " << i;
    i = end;
  }
}

std::string random_name(std::mt19937& random, int length) {
  // The set mixes both cases, digits, a space and bytes above 0x7f, so an order based on signed
  // characters would differ from one based on unsigned bytes.
  static const char letters[] = "abAB01 \x80\xa4zZ";
  std::string name;
  for (int i = 0; i < length; ++i) name += letters[random() % (sizeof letters - 1)];
  // A length of zero is allowed: name[0] then reads the string's terminating zero, which is not a
  // space, and the name stays empty.
  if (name[0] == ' ') name[0] = 'q';
  return name;
}

struct load_case {
  const char* what;
  std::function<std::string()> make;
};

std::vector<std::pair<std::string, std::string>> random_records(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::pair<std::string, std::string>> named;
  std::set<std::string> used;
  while (static_cast<int>(named.size()) < count) {
    std::string name = random_name(random, 1 + static_cast<int>(random() % 9));
    // Repeats are dropped by exact spelling, so names that differ in case alone can both be
    // present.
    if (!used.insert(name).second) continue;
    // Remark lengths run from 0 to 43 bytes, both empty ones and ones longer than the 27 bytes the
    // sort key covers.
    named.emplace_back(name, random_name(random, static_cast<int>(random() % 44)));
  }
  return named;
}

TEST_F(memo_directory_load_test, the_load_gives_the_list_and_space_of_entry_by_entry_insertion) {
  const std::vector<load_case> cases = {
      {"random order over several directory blocks",
       [] {
         file_builder f;
         // 200 records fill six directory blocks and part of a seventh, with content chains of 1
         // to 3 blocks between them.
         f.records(random_records(200, 7), 3);
         return f.finish();
       }},
      {"already sorted, and in reverse",
       [] {
         std::vector<std::pair<std::string, std::string>> named;
         // The file holds N1000 to N1069 rising and then M1999 down to M1930, although the M names
         // sort before the N names.
         for (int i = 0; i < 70; ++i) named.emplace_back("N" + std::to_string(1000 + i), "");
         for (int i = 0; i < 70; ++i) named.emplace_back("M" + std::to_string(1999 - i), "r");
         file_builder f;
         f.records(named, 2);
         return f.finish();
       }},
      {"names differing in case only, and names equal up to the remark",
       [] {
         file_builder f;
         f.records({{"abc", "x"}, {"ABD", "second"}, {"Abc", "x"}, {"ABD", "first"}, {"ABC", "x"}, {"B", "x"},
                    {"aBc", "x"}, {"ABD", "firs"}},
                   1);
         return f.finish();
       }},
      {"equal keys: the same name, remarks equal in their first 27 bytes",
       [] {
         std::vector<std::pair<std::string, std::string>> named;
         // 27 bytes fill the part of the remark that belongs to the key, so the digit added after
         // them cannot separate two records by key.
         const std::string head(27, 'r');
         for (int i = 0; i < 40; ++i) named.emplace_back(i % 2 == 0 ? "SAME" : "OTHER", head + std::to_string(i % 7));
         // The record at i = 10 has the same name and remark, as 10 % 7 is 3. Such records differ
         // in their first block alone.
         named.emplace_back("SAME", head + "3");
         file_builder f;
         f.records(named, 2);
         return f.finish();
       }},
      {"entries whose name starts with a zero byte, the rest not zero, and free entries between",
       [] {
         file_builder f;
         f.records(random_records(45, 11), 1);
         std::string bytes = f.finish();
         const size_t first = 128 + 8;
         // Entry 3 loses its first name byte and nothing else; entry 4 also loses its block
         // numbers. Both count as free, which leaves 43 of the 45 records in the directory.
         bytes[first + 68 * 3 + 8] = '\0';
         bytes[first + 68 * 4 + 8] = '\0';
         bytes.replace(first + 68 * 4, 8, std::string(8, '\0'));
         bytes[first + 68 * 9 + 9] = '\0';   // a zero inside a name
         return bytes;
       }},
      {"a content chain that loops and one that leaves the file",
       [] {
         file_builder f;
         f.records(random_records(12, 3), 3);
         std::string bytes = f.finish();
         const size_t e0 = 128 + 8;
         int32_t first = get32(bytes, e0);
         put32(bytes, static_cast<size_t>(first), first);              // names itself
         int32_t second = get32(bytes, e0 + 68);
         put32(bytes, static_cast<size_t>(second), 999999999);         // outside the file
         int32_t third = get32(bytes, e0 + 136);
         // The third record reaches its own first block, then the first record's block, which
         // names itself. That makes two blocks, or 4096 bytes, for this record.
         put32(bytes, static_cast<size_t>(third), get32(bytes, e0));   // into another record's chain
         return bytes;
       }},
      {"a directory chain that loops back to its first block",
       [] {
         file_builder f;
         f.records(random_records(75, 5), 1);
         std::string bytes = f.finish();
         // 75 records take three directory blocks. The walk reads all three and meets the first
         // again, so the 75 entries are expected together with the damage.
         put32(bytes, static_cast<size_t>(f.last_directory), f.directory_head);
         return bytes;
       }},
      {"a directory chain cut by the end of the file",
       [] {
         file_builder f;
         f.records(random_records(75, 9), 2);
         std::string bytes = f.finish();
         // The last directory block keeps 1000 of its 2048 bytes and is not read at all, so the 60
         // entries of the two blocks before it remain.
         bytes.resize(static_cast<size_t>(f.last_directory) + 1000);
         return bytes;
       }},
      {"a directory chain that runs backward through the file",
       [] {
         file_builder f;
         // Reserves the block at 128 ahead of the records, which puts the first directory block at
         // 2176 and leaves a lower position for the second to move to.
         int32_t late = f.append('\0');
         f.directory_head = -1;
         f.records(random_records(40, 13), 1);
         std::string bytes = f.finish();
         // The second directory block moves to the front of the file.
         const int32_t second = get32(bytes, static_cast<size_t>(f.directory_head));
         // The copy brings along its link of -1, so the chain, once the first block points to 128,
         // goes from 2176 back to 128 and ends there.
         bytes.replace(static_cast<size_t>(late), 2048, bytes.substr(static_cast<size_t>(second), 2048));
         bytes.replace(static_cast<size_t>(second), 2048, std::string(2048, '\0'));
         put32(bytes, static_cast<size_t>(second), -1);
         put32(bytes, static_cast<size_t>(f.directory_head), late);
         return bytes;
       }},
  };
  for (const load_case& c : cases) {
    for (bool descending : {false, true}) {
      // With 8192 the entries of these files fit in one run; with 3 the 200 records need 67 runs,
      // which have to be merged.
      for (int32_t run_records : {8192, 3}) {
        SCOPED_TRACE(std::string(c.what) + (descending ? ", descending" : ", ascending") + ", runs of " +
                     std::to_string(run_records));
        const std::string bytes = c.make();
        test_dir_write_file("l.mem", bytes);
        memo_fixture_clear_state();
        // The direction and the run length are set before the open, because opening the file is
        // what loads the directory.
        memo.sort_descending = descending ? 1 : 0;
        memo.load_run_records = run_records;
        // Reports left from earlier work are taken away here, so that those read below come from
        // this load.
        memo_fixture_take_reports();
        memo_fixture_open("l.mem");
        ASSERT_NE(memo.fd, -1);
        const reference_directory before = load_as_before(bytes, descending);
        const std::vector<int> reports = memo_fixture_take_reports();
        // A damaged directory chain gives exactly one report. Damaged content chains are expected
        // to give none and to leave the directory current.
        EXPECT_EQ(reports, before.damaged ? std::vector<int>{34} : std::vector<int>{});
        EXPECT_EQ(memo_directory_is_current(), !before.damaged);
        expect_same_directory(loaded_images(), before, descending);
        EXPECT_EQ(memo_space_in_use(), before.space);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Changes against reloads.

// The first entry in chain order whose name matches (a-z folded, read as
// a string of at most 16 bytes), or the first free entry; from the bytes.
int32_t find_in_bytes(const std::string& bytes, const std::string& padded_name, bool free_entry) {
  auto fold = [](std::string s) {
    for (char& ch : s) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return s;
  };
  // The walk has no guard against loops, so it may be used just on files whose directory chain
  // ends at -1.
  for (int32_t block = get32(bytes, 12); block != -1; block = get32(bytes, static_cast<size_t>(block))) {
    for (int j = 0; j < 30; ++j) {
      size_t at = static_cast<size_t>(block) + 8 + 68 * static_cast<size_t>(j);
      std::string name = bytes.substr(at + 8, 16);
      // The name is cut at the first zero byte. A freed entry therefore has an empty name and does
      // not match a padded one.
      name = name.substr(0, name.find('\0'));
      if (free_entry ? bytes[at + 8] == '\0' : fold(name) == fold(padded_name)) return static_cast<int32_t>(at);
    }
  }
  // Zero can stand for not found, since position 0 lies in the header and no entry can be there.
  return 0;
}

// What memo_save_record does once the directory follows it: the entry
// found or a free one, the content, the entry written, the old chain
// freed, the directory told.
void save(const std::string& name, const std::string& remark, int lines) {
  uint8_t n[17], r[45];
  memo_pad_field(name.c_str(), n, 16);
  memo_pad_field(remark.c_str(), r, 44);
  const int32_t existing = memo_fixture_value(memo_find_record(n));
  ASSERT_GE(existing, 0);
  memo_entry old{};
  // The old entry is read before it is overwritten, because its chain, name and remark are needed
  // further down to free the blocks and update the directory.
  if (existing > 0) {
    ASSERT_EQ(memo_fixture_value(memo_read_entry(existing, &old)), 0);
  }
  const int32_t position = existing > 0 ? existing : memo_fixture_value(memo_find_free_entry(memo.fd, memo.header));
  ASSERT_GT(position, 0);
  std::vector<std::string> text;
  // Five lines of 700 bytes make 3500 bytes, more than one block holds, so the records saved by
  // the random test differ in their number of blocks.
  for (int i = 0; i < lines; ++i) text.push_back(std::string(700, static_cast<char>('a' + i % 26)));
  int16_t list = memo_fixture_make_lines(text);
  int32_t last = -1;
  const int32_t first = memo_fixture_value(memo_write_content(list, &last));
  list_release(list);
  ASSERT_NE(first, -1);
  uint8_t bytes[68];
  memo_entry_pack(first, last, n, r, bytes);
  ASSERT_EQ(file_io_pwrite(memo.fd, position, bytes, 68), 68);
  ASSERT_EQ(memo_fixture_value(memo_write_header(memo.fd, memo.header)), 0);
  if (existing > 0) {
    // The blocks have to be counted before the chain is freed. Freeing links its last block to the
    // rest of the free chain, and a walk made later would count those blocks too.
    const int32_t old_blocks = memo_chain_bytes(old.first_block) / 2048;
    memo_fixture_value(memo_free_chain(old.first_block, old.last_block));
    // Removal comes before the addition because both concern the same entry position. It is given
    // the old spelling and remark: when AB1 replaces ab1, the list still holds ab1.
    ASSERT_EQ(memo_fixture_value(memo_directory_remove(existing, old.first_block, old.name, old.remark, old_blocks)), 0);
  }
  ASSERT_EQ(memo_fixture_value(memo_directory_add(position, first, n, r, memo_chain_bytes(first) / 2048)), 0);
}

struct directory_state {
  std::vector<std::string> images;
  int32_t space;
  std::vector<int32_t> found;   // memo_find_record of every name asked
  int32_t first_free;
  // Compares the images, the space, the positions found and the first free entry together, so one
  // difference in any of them fails the step.
  bool operator==(const directory_state&) const = default;
};

directory_state state_now(const std::vector<std::string>& names) {
  directory_state s{loaded_images(), memo_space_in_use(), {}, 0};
  // The searches also serve the line that asks for the first free entry: after a load, the first
  // search is what builds the index.
  for (const std::string& name : names) {
    uint8_t n[17];
    memo_pad_field(name.c_str(), n, 16);
    s.found.push_back(memo_fixture_value(memo_find_record(n)));
  }
  // A directory head of -1 means the file has no directory block yet. The answer is then 0, as
  // find_in_bytes gives for such a file.
  s.first_free = memo_fixture_get32(memo_fixture_file_bytes("m.mem"), 12) == -1 ? 0 : memo_index_first_free();
  return s;
}

TEST_F(memo_directory_load_test, additions_and_deletions_leave_what_a_reload_gives) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (descending ? ", descending" : ""));
      memo_fixture_clear_state();
      memo.sort_descending = descending ? 1 : 0;
      memo_fixture_open_new("m.mem");
      std::mt19937 random(seed);
      // Names that fold together (ab, AB, Ab) replace one another.
      std::vector<std::string> names;
      // Ten stems with nine digits give 90 spellings but 63 different names once case is folded,
      // more than the 30 entries of one directory block.
      for (const char* stem : {"ab", "AB", "Ab", "cd", "x", "X1", "x1 ", "zz", "Zz", "q"}) {
        for (int i = 0; i < 9; ++i) names.push_back(std::string(stem) + std::to_string(i));
      }
      std::vector<std::string> asked = names;
      // This name is not saved by the test, so the search for something absent is compared at
      // every step as well.
      asked.push_back("none");
      for (int step = 0; step < 160; ++step) {
        const std::string& name = names[random() % names.size()];
        uint8_t n[17];
        memo_pad_field(name.c_str(), n, 16);
        if (random() % 3 == 0) {
          const int32_t position = memo_fixture_value(memo_find_record(n));
          // Many of the names picked are not in the file; zero then means there is nothing to
          // delete and the step changes nothing.
          if (position > 0) {
            ASSERT_EQ(memo_fixture_value(memo_delete_entry(position)), 0);
          }
        } else {
          save(name, random() % 2 == 0 ? "" : name + " remark", 1 + static_cast<int>(random() % 5));
        }
        const std::string bytes = memo_fixture_file_bytes("m.mem");
        // Taken before the reload below, so it shows the list and index as the change itself left
        // them.
        const directory_state followed = state_now(asked);
        ASSERT_TRUE(memo_index_kept()) << "step " << step;
        for (size_t i = 0; i < asked.size(); ++i) {
          EXPECT_EQ(followed.found[i], find_in_bytes(bytes, memo_fixture_padded(asked[i], 16), false))
              << asked[i] << " at step " << step;
        }
        EXPECT_EQ(followed.first_free, find_in_bytes(bytes, "", true)) << "step " << step;
        // The directory is built again from the file and has to match. The next step then starts
        // from this fresh load, so an error cannot build up unnoticed over several steps.
        memo_fixture_value(memo_load_directory());
        const directory_state reloaded = state_now(asked);
        ASSERT_EQ(followed, reloaded) << "step " << step;
      }
      EXPECT_EQ(memo_fixture_check("m.mem"), "");
    }
  }
}

TEST_F(memo_directory_load_test, entries_freed_in_earlier_directory_blocks_are_taken_first_and_names_still_found) {
  memo_fixture_open_new("m.mem");
  for (int i = 0; i < 75; ++i) ASSERT_NE(memo_fixture_add("R" + std::to_string(100 + i), "", {"x"}), -1);
  uint8_t n[17];
  auto find = [&](const std::string& name) {
    memo_pad_field(name.c_str(), n, 16);
    return memo_fixture_value(memo_find_record(n));
  };
  // Record 40 counted from zero is entry 10 of the second block, and record 5 lies in the first.
  // The 75 records leave the third block with 15 free entries.
  const int32_t late = find("R140");     // second directory block
  const int32_t early = find("R105");    // first directory block
  ASSERT_GT(early, 0);
  ASSERT_GT(late, early);
  ASSERT_EQ(memo_fixture_value(memo_delete_entry(late)), 0);
  // The first block is full at this point, so the entry just freed in the second comes before the
  // free ones of the third.
  EXPECT_EQ(memo_fixture_value(memo_find_free_entry(memo.fd, memo.header)), late);
  ASSERT_EQ(memo_fixture_value(memo_delete_entry(early)), 0);
  // The entry freed last is now the first answer because it is earlier in the chain, not because
  // it is the newest.
  EXPECT_EQ(memo_fixture_value(memo_find_free_entry(memo.fd, memo.header)), early);
  EXPECT_EQ(find("R105"), 0);
  EXPECT_EQ(find("r174"), find_in_bytes(memo_fixture_file_bytes("m.mem"), memo_fixture_padded("R174", 16), false));
  save("NEW1", "", 1);
  save("NEW2", "", 1);
  EXPECT_EQ(find("NEW1"), early) << "the first free entry in chain order";
  EXPECT_EQ(find("NEW2"), late);
  // The third block's free entries come next.
  EXPECT_EQ(memo_fixture_value(memo_find_free_entry(memo.fd, memo.header)),
            find_in_bytes(memo_fixture_file_bytes("m.mem"), "", true));
}

// Reads of whole blocks (one or more) of the open memo file.
int block_reads = 0;
long counting_read(int fd, void* buffer, long count, int64_t offset) {
  // Reads shorter than a block are not counted, so a search may still read a single 68-byte entry
  // to compare its name.
  if (fd == memo.fd && count >= 2048) ++block_reads;
  // Goes to the native function directly; file_io.pread points to this function during the test,
  // and calling it would recurse without end.
  return file_io_native().pread(fd, buffer, count, offset);
}

TEST_F(memo_directory_load_test, names_and_free_entries_are_found_without_reading_the_directory) {
  file_faults_scope faults;
  file_io.pread = counting_read;
  memo_fixture_open_new("m.mem");
  for (int i = 0; i < 65; ++i) ASSERT_NE(memo_fixture_add("R" + std::to_string(100 + i), "", {"x"}), -1);
  memo_fixture_delete("R110");
  uint8_t n[17];
  // The first search after a load builds the index from the directory
  // blocks; from then on none is read.
  memo_pad_field("R100", n, 16);
  memo_fixture_clear_state();
  memo_fixture_open("m.mem");
  // Reset after the open, since loading the directory reads its blocks as well and would hide
  // whether the search did.
  block_reads = 0;
  ASSERT_GT(memo_fixture_value(memo_find_record(n)), 0);
  EXPECT_GT(block_reads, 0) << "the index is built from the directory blocks";
  save("R200", "", 1);   // takes R110's entry
  // n still holds R100, as save pads its names into a buffer of its own. This frees entry 0 of the
  // first block.
  ASSERT_EQ(memo_fixture_value(memo_delete_entry(memo_fixture_value(memo_find_record(n)))), 0);
  memo_pad_field("R200", n, 16);
  // R110 was entry 10 of the first directory block, so R200 now stands at 128 + 8 + 680 = 816.
  ASSERT_EQ(memo_fixture_value(memo_find_record(n)), 128 + 8 + 68 * 10);
  // The save and the deletion may read whole blocks for their own work, so counting starts again
  // right before the three searches.
  block_reads = 0;
  // R164 is record 64 counted from zero, entry 4 of the third directory block; the small letter
  // also tests that case is ignored.
  memo_pad_field("r164", n, 16);
  const int32_t found = memo_fixture_value(memo_find_record(n));
  memo_pad_field("R999", n, 16);
  const int32_t absent = memo_fixture_value(memo_find_record(n));
  const int32_t free_entry = memo_fixture_value(memo_find_free_entry(memo.fd, memo.header));
  EXPECT_EQ(block_reads, 0);
  const std::string bytes = memo_fixture_file_bytes("m.mem");
  EXPECT_EQ(found, find_in_bytes(bytes, memo_fixture_padded("R164", 16), false));
  EXPECT_EQ(absent, 0);
  EXPECT_EQ(free_entry, find_in_bytes(bytes, "", true));
  EXPECT_EQ(free_entry, 128 + 8) << "R100's entry: freed last, first in the chain";
}

TEST_F(memo_directory_load_test, an_entry_changed_behind_the_index_is_found_as_the_file_holds_it) {
  memo_fixture_open_new("m.mem");
  for (int i = 0; i < 40; ++i) ASSERT_NE(memo_fixture_add("R" + std::to_string(100 + i), "", {"x"}), -1);
  uint8_t n[17];
  memo_pad_field("R120", n, 16);
  const int32_t position = memo_fixture_value(memo_find_record(n));
  ASSERT_GT(position, 0);
  // Another name written straight into the entry, and the first free entry filled.
  ASSERT_EQ(file_io_pwrite(memo.fd, position + 8, "R999", 4), 4);
  const int32_t free_entry = memo_fixture_value(memo_find_free_entry(memo.fd, memo.header));
  // One byte other than zero at the start of the name is enough to put the entry in use.
  ASSERT_EQ(file_io_pwrite(memo.fd, free_entry + 8, "F", 1), 1);
  // The index was built while this entry held R120. The search must not return that position once
  // the file has another name there.
  EXPECT_EQ(memo_fixture_value(memo_find_record(n)), 0);
  memo_pad_field("R999", n, 16);
  EXPECT_EQ(memo_fixture_value(memo_find_record(n)), position);
  EXPECT_EQ(memo_fixture_value(memo_find_free_entry(memo.fd, memo.header)),
            find_in_bytes(memo_fixture_file_bytes("m.mem"), "", true));
}

// ---------------------------------------------------------------------------
// The pieces: the block-run reader and the sorted runs.

TEST_F(memo_directory_load_test, the_block_run_reader_gives_the_file_bytes_wherever_the_walk_goes) {
  // 40 whole blocks and 700 bytes of a further one, so the last position of the walk gives a short
  // read.
  std::string bytes(128 + 2048 * 40 + 700, '\0');
  std::mt19937 random(4);
  for (char& c : bytes) c = static_cast<char>(random());
  test_dir_write_file("r.bin", bytes);
  const int fd = file_io.open("r.bin", file_read_only);
  ASSERT_GE(fd, 0);
  // With one block per run the reader gains nothing from reading ahead; with 3 and 16 the walk
  // moves inside a run, past its end and back before its start.
  for (int32_t capacity : {1, 3, 16}) {
    SCOPED_TRACE(capacity);
    memo_block_run run;
    memo_block_run_begin(&run, fd, capacity);
    std::vector<int64_t> walk;
    for (int b = 0; b < 41; ++b) walk.push_back(128 + 2048 * b);   // forward through the end
    for (int b : {7, 3, 39, 40, 0, 12, 13, 14, 2}) walk.push_back(128 + 2048 * b);
    for (int64_t position : walk) {
      // Four bytes are what following a link takes, 2048 what reading a whole block takes. Both
      // are asked at the same position, one after the other.
      for (long want : {4L, 2048L}) {
        const uint8_t* got = nullptr;
        const long available = memo_block_run_read(&run, position, want, &got);
        // At the last position, 128 + 2048 * 40, a request for 2048 bytes gives 700, while one for
        // 4 bytes is still met in full.
        const long expected = std::min<long>(want, static_cast<long>(bytes.size() - position));
        ASSERT_EQ(available, expected) << position;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), static_cast<size_t>(available)),
                  bytes.substr(static_cast<size_t>(position), static_cast<size_t>(available)))
            << position;
      }
    }
    memo_block_run_end(&run);
  }
  file_io.close(fd);
}

// Brings the result of memcmp down to -1, 0 or 1. memcmp compares unsigned bytes, so 0xff sorts
// after the letters.
int compare_records(const uint8_t* a, const uint8_t* b, const void*) {
  int c = std::memcmp(a, b, 6);
  return (c > 0) - (c < 0);
}

TEST_F(memo_directory_load_test, sorted_runs_give_every_record_in_order_at_every_size) {
  // The buffer holds 6 records, so 5, 6 and 7 stand just below, at and just above one full run,
  // while 3000 records make 500 runs to merge.
  for (int count : {0, 1, 5, 6, 7, 100, 1000, 3000}) {
    SCOPED_TRACE(count);
    std::mt19937 random(static_cast<unsigned>(count));
    std::vector<std::string> records;
    memo_run_sort sort;
    ASSERT_TRUE(memo_run_sort_begin(&sort, 6, 6, compare_records, nullptr));
    for (int i = 0; i < count; ++i) {
      std::string record(6, '\0');
      // Four values in six places give 4096 different records, so the larger counts hold repeats.
      // Equal records have the same bytes, so their order among themselves cannot show.
      for (char& c : record) c = static_cast<char>("abc\xff"[random() % 4]);
      records.push_back(record);
      ASSERT_TRUE(memo_run_sort_add(&sort, reinterpret_cast<const uint8_t*>(record.data())));
    }
    int16_t output = list_create();
    ASSERT_TRUE(memo_run_sort_finish(&sort, output));
    // The sort is ended before the output is read, so the list has to keep the records by itself.
    memo_run_sort_end(&sort);
    std::sort(records.begin(), records.end(),
              [](const std::string& a, const std::string& b) { return std::memcmp(a.data(), b.data(), 6) < 0; });
    std::vector<std::string> got;
    for (int32_t i = 0; i < list_count(output); ++i) {
      uint16_t length = 0;
      const uint8_t* stored = list_fetch(output, i, &length);
      got.emplace_back(reinterpret_cast<const char*>(stored), length);
    }
    list_release(output);
    EXPECT_EQ(got, records);
  }
}

// Records of 20 bytes ordered as the directory orders its images: bytes
// 2..19 first, then bytes 0..1 (descending: the reverse), with the sort
// told that bytes 2..19 come first.  Many records share their first six
// or twelve ordering bytes and some are equal in all of them, so that the
// sort orders groups by later bytes and falls back to the comparison;
// buffers of several pieces and runs both.
int compare_split_records(const uint8_t* a, const uint8_t* b, const void* context) {
  int c = std::memcmp(a + 2, b + 2, 18);
  // Bytes 0..1 decide between records whose ordering bytes 2..19 are equal, as the block number
  // does between directory images with equal keys.
  if (c == 0) c = std::memcmp(a, b, 2);
  c = (c > 0) - (c < 0);
  return *static_cast<const bool*>(context) ? -c : c;
}

TEST_F(memo_directory_load_test, sorted_runs_order_by_every_ordering_byte_in_both_directions) {
  struct sort_case {
    int count;
    int32_t capacity;
  };
  // The first case fills the buffer exactly once, the second makes three full runs and one of 1000
  // records, and the third stays far below its capacity.
  for (const sort_case& c : {sort_case{10000, 10000}, sort_case{10000, 3000}, sort_case{300, 65536}}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(c.count) + " records, buffer of " + std::to_string(c.capacity) +
                   (descending ? ", descending" : ", ascending"));
      std::mt19937 random(static_cast<unsigned>(c.count + c.capacity));
      std::vector<std::string> records;
      memo_run_sort sort;
      ASSERT_TRUE(memo_run_sort_begin(&sort, 20, c.capacity, compare_split_records, &descending));
      // What is said here must agree with compare_split_records: the same 18 bytes from offset 2,
      // in the same direction. Otherwise the prefix and the comparison would order records
      // differently.
      memo_run_sort_prefix(&sort, 2, 18, descending);
      for (int i = 0; i < c.count; ++i) {
        std::string record(20, '\0');
        // The zero byte in the middle of the literal is one of the four values, so records may
        // contain zeros and have to be handled by length.
        auto pick = [&] { return static_cast<char>("ab\0\xff"[random() % 4]); };
        for (int k = 0; k < 2; ++k) record[static_cast<size_t>(k)] = pick();
        // Bytes 2..7: the same for most records; 8..13 and 14..19 of two
        // values each, so that whole ordering keys repeat.
        for (int k = 2; k < 8; ++k) record[static_cast<size_t>(k)] = random() % 8 == 0 ? pick() : 'x';
        // Twelve places of two values give 4096 patterns, fewer than the 10000 records of the
        // larger cases, so some patterns are bound to repeat.
        for (int k = 8; k < 20; ++k) record[static_cast<size_t>(k)] = random() % 2 == 0 ? 'a' : '\xff';
        records.push_back(record);
        ASSERT_TRUE(memo_run_sort_add(&sort, reinterpret_cast<const uint8_t*>(record.data())));
      }
      int16_t output = list_create();
      ASSERT_TRUE(memo_run_sort_finish(&sort, output));
      memo_run_sort_end(&sort);
      // The expected order uses the full comparison alone, without the prefix, so a mistake in the
      // sort's use of the prefix shows up as a difference.
      std::sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
        return compare_split_records(reinterpret_cast<const uint8_t*>(a.data()),
                                     reinterpret_cast<const uint8_t*>(b.data()), &descending) < 0;
      });
      std::vector<std::string> got;
      for (int32_t i = 0; i < list_count(output); ++i) {
        uint16_t length = 0;
        const uint8_t* stored = list_fetch(output, i, &length);
        ASSERT_NE(stored, nullptr);
        got.emplace_back(reinterpret_cast<const char*>(stored), length);
      }
      list_release(output);
      EXPECT_EQ(got, records);
    }
  }
}

}  // namespace
