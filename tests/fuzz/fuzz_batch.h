// Shared pieces of the batch file targets (import_batch, export_batch): the
// batch text cut into the pieces its scanner is handed, and the lines the
// scanner then looks at, for the target's own model of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `size` bytes cut into pieces of `piece` bytes (the last one may be
// shorter), each in a buffer of exactly its size, so that a scanner reading
// past the piece it was handed is a finding.
std::vector<std::vector<uint8_t>> fuzz_batch_pieces(const uint8_t* bytes, size_t size, size_t piece);

// One line of what the scanner looks at: its bytes without the LF.  `last`
// marks what follows the last LF, which has no line end (and may be empty).
struct fuzz_batch_line {
  std::string text;
  bool last;
};

// The lines of `pieces` as the scanner sees them: each piece up to its
// first 0x1A (the rest of that piece is never looked at), then all of it
// cut at every LF.  Ends with the `last` line.
std::vector<fuzz_batch_line> fuzz_batch_lines(const std::vector<std::vector<uint8_t>>& pieces);
