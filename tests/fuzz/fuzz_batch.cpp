/*
 * Cuts fuzz input into pieces and rebuilds the lines a model should see.
 */
#include "fuzz_batch.h"

#include <algorithm>

std::vector<std::vector<uint8_t>> fuzz_batch_pieces(const uint8_t* bytes, size_t size, size_t piece) {
  std::vector<std::vector<uint8_t>> pieces;
  // `piece` must be above 0, or `at` never advances; 5 bytes by 2 give 2, 2, 1.
  for (size_t at = 0; at < size; at += piece) {
    const size_t length = std::min(piece, size - at);
    pieces.emplace_back(bytes + at, bytes + at + length);
  }
  return pieces;
}

std::vector<fuzz_batch_line> fuzz_batch_lines(const std::vector<std::vector<uint8_t>>& pieces) {
  std::string kept;
  for (const std::vector<uint8_t>& part : pieces) {
    // Text after a cut joins the next piece, so a line can span pieces.
    const auto eof = std::find(part.begin(), part.end(), uint8_t{0x1A});
    kept.append(part.begin(), eof);
  }
  std::vector<fuzz_batch_line> lines;
  size_t start = 0;
  for (;;) {
    const size_t lf = kept.find('\n', start);
    // "a\n" gives "a" and an empty last line; no pieces give only the latter.
    if (lf == std::string::npos) {
      lines.push_back(fuzz_batch_line{kept.substr(start), true});
      return lines;
    }
    lines.push_back(fuzz_batch_line{kept.substr(start, lf - start), false});
    start = lf + 1;
  }
}
