// The line rules of a DOS text file, fed piece by piece, on their own: no
// screen and no file, the lines going into a line list.
#include "ops/dos_line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/message_catalogue.h"
#include "store/list_store.h"
#include "support/memo_fixture.h"

namespace {

using dos_line_splitter_test = memo_fixture;

// Filled by report, the plain function handed to the splitter as its callback, which has no
// context of its own and so needs a global. It outlives a table row, so it is cleared before each
// run; otherwise messages of an earlier row would count again.
std::vector<int> reported;
void report(int message) { reported.push_back(message); }

struct split_result {
  std::vector<std::string> lines;
  std::vector<int> piece_results;   // of each piece, then of the end
};

// Feeds the pieces in order into a fresh list, then ends the text and copies the lines out before
// the list is released. A piece that fails does not stop the loop, so piece_results holds one
// entry more than there are pieces, and the tests can see what later calls return after a failure.
split_result split(const std::vector<std::string>& pieces) {
  split_result out;
  const int16_t list = list_create();
  EXPECT_EQ(list_status, list_ok);
  dos_line_splitter splitter;
  dos_line_splitter_start(&splitter, list, report);
  for (const std::string& piece : pieces) {
    out.piece_results.push_back(dos_line_splitter_piece(&splitter, reinterpret_cast<const uint8_t*>(piece.data()),
                                                        static_cast<long>(piece.size())));
  }
  out.piece_results.push_back(dos_line_splitter_end(&splitter));
  for (int32_t i = 0; i < list_count(list); ++i) {
    uint16_t length = 0;
    const uint8_t* bytes = list_fetch(list, i, &length);
    // EXPECT_NE does not leave the function, so the copy needs its own guard. An empty line has
    // length 1 and gives ""; with length 0, length - 1u would wrap round to a huge count.
    EXPECT_NE(bytes, nullptr);
    // Each entry is the line and its zero byte.
    if (bytes != nullptr && length > 0) out.lines.emplace_back(reinterpret_cast<const char*>(bytes), length - 1u);
  }
  list_release(list);
  return out;
}

TEST_F(dos_line_splitter_test, the_pieces_become_lines_by_the_dos_rules) {
  using namespace std::string_literals;
  struct row {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // The s suffix keeps the bytes after a \0, where a plain literal would be cut short. Literals
  // such as "\x1A" "a\n" are split because the hex escape would otherwise take the a as another
  // digit.
  const row rows[] = {
      {"LF or CR LF ends a line, a last line without one counts", {"a\r\nb\n", "c"}, {"a", "b", "c"}},
      {"a CR LF split between pieces", {"a\r", "\nb"}, {"a", "b"}},
      {"CR and zero bytes are dropped wherever they stand", {"a\0b\rc\n"s, "\r\0d"s}, {"abc", "d"}},
      {"0x1A after a line end skips the rest of its piece only", {"x\n\x1Ajunk\nmore\n", "y\n"}, {"x", "y"}},
      {"0x1A first in the text", {"\x1A" "a\n", "b"}, {"b"}},
      {"0x1A after dropped bytes only", {"\r\0\x1A" "a\n"s, "z"}, {"z"}},
      {"0x1A inside a line belongs to it", {"a\x1A" "b\n"}, {"a\x1A" "b"}},
      {"0x1A first in a piece that goes on with a line", {"ab", "\x1A" "c\n"}, {"ab\x1A" "c"}},
      {"an empty line is kept, a last one of dropped bytes is not", {"\n\na\n\r\0"s}, {"", "", "a"}},
      {"the longest line fits", {std::string(2037, 'y') + "\n" + std::string(2037, 'z')},
       {std::string(2037, 'y'), std::string(2037, 'z')}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reported.clear();
    const split_result got = split(r.pieces);
    EXPECT_EQ(got.lines, r.lines);
    EXPECT_EQ(got.piece_results, std::vector<int>(r.pieces.size() + 1, 0));
    EXPECT_TRUE(reported.empty());
  }
}

TEST_F(dos_line_splitter_test, a_line_over_2037_bytes_is_told_once_and_stops_the_splitter) {
  struct row {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<int> piece_results;
  };
  const std::string long_line(2038, 'x');
  // Across pieces, the first brings 1000 bytes of the long line and still returns 0; the second
  // brings the other 1038, which makes 2038, one too many. From there each call returns -1, the
  // end included.
  const row rows[] = {
      {"inside one piece", {"one\n" + long_line + "\nafter\n", "two\n"}, {-1, -1, -1}},
      {"across pieces", {"one\n" + long_line.substr(0, 1000), long_line.substr(1000), "\nafter\n"}, {0, -1, -1, -1}},
      {"as the last line", {"one\n" + long_line}, {-1, -1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reported.clear();
    const split_result got = split(r.pieces);
    EXPECT_EQ(got.lines, std::vector<std::string>{"one"}) << "the lines before are kept";
    EXPECT_EQ(got.piece_results, r.piece_results);
    // One message, although up to three calls returned -1.
    EXPECT_EQ(reported, std::vector<int>{message_no_list_memory});
  }
  // The check alone tells the same, and keeps no line.
  reported.clear();
  dos_line_splitter check;
  dos_line_splitter_start_check(&check, report);
  const std::string text = "one\n" + long_line;
  EXPECT_EQ(dos_line_splitter_piece(&check, reinterpret_cast<const uint8_t*>(text.data()), static_cast<long>(text.size())), -1);
  EXPECT_EQ(dos_line_splitter_end(&check), -1);
  EXPECT_EQ(reported, std::vector<int>{message_no_list_memory});
  reported.clear();
  // The same splitter is started again after its failure, so the zeros below also need the start
  // to clear the stopped state.
  dos_line_splitter_start_check(&check, report);
  const std::string fits = "one\n" + std::string(2037, 'x');
  EXPECT_EQ(dos_line_splitter_piece(&check, reinterpret_cast<const uint8_t*>(fits.data()), static_cast<long>(fits.size())), 0);
  EXPECT_EQ(dos_line_splitter_end(&check), 0);
  EXPECT_TRUE(reported.empty());
}

}  // namespace
