/*
 * Builds a memo file front to back, from a plan whose callbacks supply the names, remarks and
 * lines. A first pass over the record numbers fixes where each directory block and content chain
 * will lie, so the second can write links to later blocks without seeking back. Header and blocks
 * go out through one buffer; a problem noted there stops further writing and becomes the returned
 * text. Both passes ask plan.blocks, which must give the same count for a record each time.
 */
#include "support/memo_bulk_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "memo/memo_file.h"
#include "memo/memo_format.h"

namespace {

// The positions of every directory block and every record's first block,
// and the file's length.
struct bulk_layout {
  std::vector<int32_t> directory;
  std::vector<int32_t> first;
  int64_t length = memo_header_size;
};

// Positions are summed in 64 bits but stored clamped to INT32_MAX, so a plan too large for 32-bit
// links still gets its true length for the writer to refuse.
bulk_layout layout_of(const memo_bulk_plan& plan) {
  bulk_layout layout;
  // Rounds up: with 30 entries per block, 31 records give (31 + 29) / 30 = 2 directory blocks, and
  // 0 records give none.
  const int32_t groups = (plan.records + memo_entries_per_block - 1) / memo_entries_per_block;
  layout.directory.resize(static_cast<size_t>(groups));
  layout.first.resize(static_cast<size_t>(plan.records));
  int64_t position = memo_header_size;
  for (int32_t g = 0; g < groups; ++g) {
    layout.directory[static_cast<size_t>(g)] = static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX));
    position += memo_block_size;
    for (int32_t r = g * memo_entries_per_block; r < std::min(plan.records, (g + 1) * memo_entries_per_block); ++r) {
      layout.first[static_cast<size_t>(r)] = static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX));
      position += static_cast<int64_t>(memo_block_size) * plan.blocks(r);
    }
  }
  layout.length = position;
  return layout;
}

// Writes of about a megabyte at a time.
struct bulk_output {
  int fd = -1;
  std::vector<uint8_t> bytes;
  std::string problem;

  void add(const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    if (bytes.size() >= (1u << 20)) flush();
  }
  // A short write goes on from where it stopped. Once a problem is set nothing more is written,
  // but the buffer is still emptied so that it cannot grow with later blocks.
  void flush() {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0 && problem.empty()) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        problem = std::string("cannot write: ") + std::strerror(errno);
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    bytes.clear();
  }
};

}  // namespace

int64_t memo_bulk_file_size(const memo_bulk_plan& plan) { return layout_of(plan).length; }

std::string memo_bulk_file_write(const std::string& path, const memo_bulk_plan& plan) {
  const bulk_layout layout = layout_of(plan);
  // Checked before the open, so that a refused plan leaves a file already at the path as it was.
  if (layout.length > memo_max_file_length) {
    return "a memo file of " + std::to_string(layout.length) + " bytes cannot be addressed";
  }
  bulk_output out;
  out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out.fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  out.bytes.reserve((1u << 20) + memo_block_size);

  const int32_t groups = static_cast<int32_t>(layout.directory.size());
  uint8_t header[memo_header_size];
  memo_fresh_header(header);
  memo_put_i32(header + memo_header_file_length, static_cast<int32_t>(layout.length));
  memo_put_i32(header + memo_header_directory_head, groups > 0 ? layout.directory[0] : memo_no_block);
  out.add(header, memo_header_size);

  uint8_t block[memo_block_size];
  uint8_t name[memo_name_size];
  uint8_t remark[memo_remark_size];
  for (int32_t g = 0; g < groups && out.problem.empty(); ++g) {
    const int32_t from = g * memo_entries_per_block;
    const int32_t to = std::min(plan.records, from + memo_entries_per_block);
    // Entry places left over in a partly filled last directory block stay zero.
    std::memset(block, 0, sizeof block);
    memo_put_i32(block + memo_block_next,
                 g + 1 < groups ? layout.directory[static_cast<size_t>(g) + 1] : memo_no_block);
    for (int32_t r = from; r < to; ++r) {
      const int32_t f = layout.first[static_cast<size_t>(r)];
      // A chain lies in one unbroken run, so its last block follows from the count; with one block
      // it equals the first.
      const int32_t last = f + memo_block_size * (plan.blocks(r) - 1);
      plan.names(r, name, remark);
      memo_entry_pack(f, last, name, remark, block + memo_first_entry_offset + memo_entry_size * (r - from));
    }
    out.add(block, memo_block_size);
    for (int32_t r = from; r < to; ++r) {
      const int32_t n = plan.blocks(r);
      for (int32_t k = 0; k < n; ++k) {
        std::memset(block, memo_block_filler, sizeof block);
        const int32_t here = layout.first[static_cast<size_t>(r)] + memo_block_size * k;
        memo_put_i32(block + memo_block_next, k + 1 < n ? here + memo_block_size : memo_no_block);
        const int used = plan.lines(r, k, block + memo_block_lines);
        if (used > memo_line_room) out.problem = "a block of more than 2044 bytes of lines";
        out.add(block, memo_block_size);
      }
    }
  }
  out.flush();
  if (out.problem.empty() && plan.flush && ::fsync(out.fd) != 0) out.problem = "cannot flush " + path;
  // The close runs even after a problem, and its own failure does not replace an earlier text.
  if (::close(out.fd) != 0 && out.problem.empty()) out.problem = "cannot close " + path;
  struct stat st {};
  if (out.problem.empty() && (::stat(path.c_str(), &st) != 0 || st.st_size != layout.length)) {
    out.problem = path + " came out at the wrong size";
  }
  return out.problem;
}
