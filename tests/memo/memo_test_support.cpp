/*
 * Builds the exact bytes a memo file should have, drives the memo code to write records, and reads
 * the result back with a parser of its own, so an error in the memo code cannot hide behind the
 * same error in the check. Lines go into a list, through memo_save_record into the file, and come
 * back through file_bytes to check_memo_bytes and records_in. The helpers work on the one global
 * memo state, so a file has to be open before a record is added. records_in follows links
 * unchecked and relies on bytes that check_memo_bytes would accept.
 */
#include "memo_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "memo/memo_file.h"
#include "ops/memo_open_flow.h"
#include "memo/memo_record.h"
#include "platform/file_io.h"
#include "store/list_store.h"
#include "support/test_clock.h"

void memo_state_clear() { memo_close(); }

// The clock is pinned so that the date written into a header and the date header_bytes expects
// cannot fall on different days.
void memo_fixture::SetUp() {
  ui_fixture::SetUp();
  test_clock_pin();
}

void memo_fixture::TearDown() { ui_fixture::TearDown(); }

// Carries the operation to run_pending_operation, which takes no arguments. It points at the
// caller's object and is set only while run_boxes is running, so runs must not be nested.
static const std::function<void()>* pending_operation = nullptr;
static void run_pending_operation() { (*pending_operation)(); }

static std::string trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

// Returns one text per snapshot, taken from screen row 21, so the number of strings is also the
// number of boxes shown.
std::vector<std::string> run_boxes(const std::function<void()>& operation, const std::vector<std::string>& answers) {
  pending_operation = &operation;
  std::vector<headless_snapshot> shots = headless_run_steps(answers, run_pending_operation);
  pending_operation = nullptr;
  std::vector<std::string> rows;
  // Frame bars of the box are not text: keep what lies between them.
  for (const headless_snapshot& s : shots) {
    std::string row = s.text_at(21, 0, 80);
    size_t left = row.find('\xB3');
    size_t right = row.rfind('\xB3');
    // With a single bar both searches find the same place, and the row is kept whole.
    if (left != std::string::npos && right != left) row = row.substr(left + 1, right - left - 1);
    rows.push_back(trimmed(row));
  }
  return rows;
}

// The lowest byte comes first: 2176 is 0x880 and gives 80 08 00 00, and -1 gives four FF bytes.
// The unsigned copy keeps the shifts free of the sign.
std::string le32(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string le16(int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

int32_t get32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  // Goes from the highest byte down. at() throws when the four bytes reach past the end, so a
  // short file fails the test instead of giving a random value.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return static_cast<int32_t>(v);
}

std::string today_text() { return test_clock_date_text(); }

// The fields lie at 0 (tag), 4, 8 and 12 (length and heads), 16 (date), 26 (zeros) and 34 (five
// 16-bit numbers). Filler from 44 on brings the total to 128.
std::string header_bytes(int32_t file_length, int32_t free_head, int32_t directory_head) {
  std::string h = "QJ7x" + le32(file_length) + le32(free_head) + le32(directory_head) + today_text();
  h += std::string(8, '\0');
  h += le16(4) + le16(16) + le16(44) + le16(68) + le16(30);
  h += std::string(84, '\x1A');
  return h;
}

std::string padded(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// Each entry is stored with its closing zero, and its size is passed along, so zeros inside a line
// survive. The caller owns the list and must release it.
int16_t make_lines(const std::vector<std::string>& lines) {
  int16_t list = list_create();
  EXPECT_NE(list, -1);
  for (const std::string& line : lines) {
    std::string entry = line + '\0';
    EXPECT_EQ(list_insert(list, -1, entry.data(), static_cast<uint16_t>(entry.size())), 0) << "line of " << line.size();
  }
  return list;
}

// A failed ASSERT leaves only this function; the calling test goes on, with no file open.
void create_and_open(const std::string& path) {
  ASSERT_EQ(memo_create(path.c_str()), 0);
  memo_open_or_create(path.c_str());
  ASSERT_NE(memo.memo_fd, -1);
  ASSERT_STREQ(memo.memo_path, path.c_str());
}

int add_record(const std::string& name, const std::string& remark, const std::vector<std::string>& lines) {
  uint8_t name_bytes[17];
  uint8_t remark_bytes[45];
  memo_pad_field(name.c_str(), name_bytes, 16);
  memo_pad_field(remark.c_str(), remark_bytes, 44);
  // The result decides what saving does: 0 adds a new record, a position replaces the record
  // there, and a negative value is an error that ends the call before a list is made.
  int32_t existing = memo_find_record(name_bytes);
  EXPECT_GE(existing, 0);
  if (existing < 0) return -1;
  int16_t list = make_lines(lines);
  int result = memo_save_record(name_bytes, remark_bytes, list, existing);
  list_release(list);
  return result;
}

std::string file_bytes(const std::string& path) {
  bool exists = false;
  std::string bytes = test_dir_read_file(path, &exists);
  EXPECT_TRUE(exists) << path;
  return bytes;
}

namespace {

struct memo_bytes {
  const std::string& bytes;
  int32_t file_length;
  // Shared by the directory, content and free chains, so a block found on two chains is reported
  // just like a loop within one.
  std::set<int32_t> owned;   // blocks already on some chain
  std::string problem;

  bool valid(int32_t p, const char* what) {
    if (p == -1) return true;
    // A block must start a whole number of blocks after the header and end within both the stored
    // length and the real bytes. The sum is done in 64 bits, as a damaged link near the largest
    // int32_t would overflow.
    bool ok = p >= 128 && (p - 128) % 2048 == 0 && static_cast<int64_t>(p) + 2048 <= file_length &&
              static_cast<size_t>(p) + 2048 <= bytes.size();
    if (!ok && problem.empty()) problem = std::string(what) + " points at " + std::to_string(p);
    return ok;
  }

  // Walk a chain; gives its blocks in order (empty on a problem).
  std::vector<int32_t> walk(int32_t first, const char* what) {
    std::vector<int32_t> blocks;
    int32_t p = first;
    while (p != -1) {
      if (!valid(p, what)) return {};
      if (!owned.insert(p).second) {
        if (problem.empty()) problem = std::string(what) + " reaches block " + std::to_string(p) + " twice";
        return {};
      }
      blocks.push_back(p);
      p = get32(bytes, p);
    }
    return blocks;
  }
};

}  // namespace

// Returns an empty string or the first problem found. Each step relies on the one before: the size
// is checked before the header is read, and the directory chain before its entries. Blocks that
// are on no chain are not reported.
std::string check_memo_bytes(const std::string& bytes) {
  if (bytes.size() < 128) return "shorter than a header";
  if (bytes.compare(0, 4, "QJ7x") != 0) return "no tag";
  memo_bytes m{bytes, get32(bytes, 4), {}, ""};
  if (m.file_length < 128 || (m.file_length - 128) % 2048 != 0) return "file_length " + std::to_string(m.file_length);
  std::vector<int32_t> directory = m.walk(get32(bytes, 12), "directory chain");
  if (!m.problem.empty()) return m.problem;
  for (int32_t block : directory) {
    for (int j = 0; j < 30; ++j) {
      size_t e = static_cast<size_t>(block) + 8 + 68 * j;
      // The first byte of the name decides: zero marks a free entry, whose other fields are not
      // looked at.
      if (bytes[e + 8] == 0) continue;
      int32_t first = get32(bytes, e);
      int32_t last = get32(bytes, e + 4);
      if (first == -1) return "record without a block at entry " + std::to_string(e);
      std::vector<int32_t> chain = m.walk(first, "content chain");
      if (!m.problem.empty()) return m.problem;
      // back() needs a chain that is not empty. That holds here, since first is not -1 and a
      // failed walk has already returned.
      if (chain.back() != last) return "last_block of entry " + std::to_string(e) + " is not the chain's end";
    }
  }
  m.walk(get32(bytes, 8), "free chain");
  return m.problem;
}

// The key is the 16-byte name as stored, with its padding and case. If two entries had the same
// name, the later one would replace the earlier.
std::map<std::string, parsed_record> records_in(const std::string& bytes) {
  std::map<std::string, parsed_record> records;
  int32_t block = get32(bytes, 12);
  while (block != -1) {
    for (int j = 0; j < 30; ++j) {
      size_t e = static_cast<size_t>(block) + 8 + 68 * j;
      if (bytes[e + 8] == 0) continue;
      parsed_record r;
      r.entry_position = static_cast<int32_t>(e);
      r.first_block = get32(bytes, e);
      r.last_block = get32(bytes, e + 4);
      r.remark = bytes.substr(e + 24, 44);
      for (int32_t p = r.first_block; p != -1; p = get32(bytes, p)) {
        size_t o = 4;
        while (o < 2048 && bytes[p + o] != '\x1A') {
          // The line ends at its zero, or at the block's end if it has none; the step below then
          // moves past 2048 and ends the loop. A line with a zero inside comes out as two lines.
          std::string line = bytes.substr(p + o, 2048 - o).c_str();
          r.lines.push_back(line);
          o += line.size() + 1;
        }
      }
      records[bytes.substr(e + 8, 16)] = r;
    }
    block = get32(bytes, block);
  }
  return records;
}
