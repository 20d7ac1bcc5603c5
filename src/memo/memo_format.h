// The memo file on disk: a 128-byte header followed by 2048-byte blocks
// joined into chains by a 4-byte link at the start of each block.  Every
// byte of the layout is fixed; this header is the one place that names it.
//
// All integers are little-endian.  Every position is a signed 32-bit byte
// offset from the start of the file; -1 (FF FF FF FF) means "no block".
// Block k occupies bytes 128 + 2048*k .. 128 + 2048*k + 2047.
//
// Header (128 bytes at offset 0):
//   0   4  tag               "QJ7x" (51 4A 37 78), no terminator
//   4   4  file_length       size of the file; where the next block goes
//   8   4  free_head         first block of the free chain, or -1
//  12   4  directory_head    first directory block, or -1
//  16  10  created           "%04d/%02d/%02d", no terminator
//  26   8  reserved          zero (the first zero ends `created` as a string)
//  34   2  link_size         4
//  36   2  name_size         16
//  38   2  remark_size       44
//  40   2  entry_size        68
//  42   2  entries_per_block 30
//  44  84  filler            0x1A
//
// Directory block (2048 bytes):
//   0   4  next              next directory block, or -1
//   4   4  reserved          zero
//   8 + 68*j                 entry j, j = 0..29 (8 + 30*68 = 2048)
//
// Directory entry (68 bytes); in use exactly when name[0] != 0, free when
// all 68 bytes are zero:
//   0   4  first_block       first content block of the record
//   4   4  last_block        last content block (its link is -1)
//   8  16  name              space-filled, no terminator
//  24  44  remark            space-filled, no terminator
//
// Content block (2048 bytes):
//   0   4  next              next block of the same record, or -1
//   4 ...  lines             each line's bytes and one zero byte, packed
//   rest   filler            0x1A up to offset 2047
// A line never spans two blocks, so it holds at most 2043 bytes of text.
// Readers stop at offset 2048 or at a 0x1A byte where a line would start.
//
// Directory image (one 66-byte entry of the in-memory directory list):
//   0   4  first_block
//   4  16  name
//  20   1  space
//  21  44  remark
//  65   1  zero
// Sorted by bytes 4..47 (name, space, first 27 remark bytes) as unsigned
// bytes.
//
// Invariants kept by every writer of this system:
//  1. The header's file_length covers every block that anything reachable
//     from the header points at, and is 128 + 2048*n.
//  2. Every stored position is -1 or 128 + 2048*k below file_length.
//  3. A block belongs to at most one chain.
//  4. No two entries in use have names equal after folding a-z to A-Z.
//  5. Nothing points at a block before that block is written in full.
//
// Write order, judged at a power cut (a write is on the disk only after a
// sync of its file, and any writes made since the last sync may be lost in
// any combination; a disk writes a 512-byte sector whole or not at all).
// What points is made durable only after what it points to:
//  - a new record: its content blocks, a new directory block if it needs
//    one, its entry with the first name byte still zero, and the header
//    covering the new blocks; sync; then the entry's first name byte (one
//    byte: no sector can hold half of it) and the 4-byte link to the new
//    directory block (or a new directory_head); sync.  2 syncs.  A batch
//    commits up to 2048 records in one group: 2 syncs per group.  A state
//    between leaves blocks on no chain, a free entry whose other bytes are
//    not zero, or a header covering blocks that never reached the disk:
//    leftovers that nothing reaches, which condense drops.
//  - a replaced record: its new content and the header; sync; its entry
//    switched by one write inside one sector (the bytes that change, when
//    they share a sector; else the entry moved to a free entry of the same
//    block whose first name byte shares the old one's sector, both first
//    name bytes in one write; else a copy of the whole directory block
//    appended, synced, and the one link that names the block turned to
//    it); sync; the old chain pushed on the free chain (its last link, then
//    free_head in the header); sync.  3 syncs (4 for a copied block).
//  - a deleted record: the entry's first name byte zero; sync; the rest of
//    the entry zero, the chain's last link to the old free_head and
//    free_head in the header; sync.  2 syncs.
//  - a new file: made under a temporary name, its header synced, renamed
//    into place without replacing anything, the folder synced.
//  - condense: the new file written whole and synced under a temporary
//    name, renamed over the old one, the folder synced.
// Links sit at offset 0 of a block (offset 128 of a sector) and the header
// in sector 0, so neither can be torn.
#pragma once

#include <cstdint>
#include <cstring>

// Sizes.
inline constexpr int memo_header_size = 128;
inline constexpr int memo_block_size = 2048;
inline constexpr int memo_link_size = 4;
inline constexpr int memo_entry_size = 68;
inline constexpr int memo_entries_per_block = 30;
inline constexpr int memo_first_entry_offset = 8;
inline constexpr int memo_name_size = 16;
inline constexpr int memo_remark_size = 44;
inline constexpr int32_t memo_no_block = -1;
inline constexpr uint8_t memo_block_filler = 0x1A;
inline constexpr uint8_t memo_header_filler = 0x1A;
inline constexpr int memo_line_room = memo_block_size - memo_link_size;   // 2044 bytes for lines
inline constexpr int memo_max_line_text = memo_line_room - 1;             // 2043 bytes of text
inline constexpr int memo_date_size = 10;

// Header fields.
inline constexpr int memo_header_tag = 0;
inline constexpr int memo_header_file_length = 4;
inline constexpr int memo_header_free_head = 8;
inline constexpr int memo_header_directory_head = 12;
inline constexpr int memo_header_created = 16;
inline constexpr int memo_header_reserved = 26;
inline constexpr int memo_header_reserved_size = 8;
inline constexpr int memo_header_link_size = 34;
inline constexpr int memo_header_name_size = 36;
inline constexpr int memo_header_remark_size = 38;
inline constexpr int memo_header_entry_size = 40;
inline constexpr int memo_header_entries_per_block = 42;
inline constexpr int memo_header_tail = 44;
inline constexpr int memo_header_tail_size = 84;
inline constexpr char memo_tag[4] = {'Q', 'J', '7', 'x'};

// Block fields.
inline constexpr int memo_block_next = 0;
inline constexpr int memo_block_reserved = 4;   // directory blocks only
inline constexpr int memo_block_lines = 4;      // content blocks

// Directory entry fields.
inline constexpr int memo_entry_first_block = 0;
inline constexpr int memo_entry_last_block = 4;
inline constexpr int memo_entry_name = 8;
inline constexpr int memo_entry_remark = 24;

// Directory image fields.
inline constexpr int memo_image_size = 66;
inline constexpr int memo_image_first_block = 0;
inline constexpr int memo_image_name = 4;
inline constexpr int memo_image_space = 20;
inline constexpr int memo_image_remark = 21;
inline constexpr int memo_image_end = 65;
inline constexpr int memo_image_key_offset = 4;
inline constexpr int memo_image_key_length = 44;

// Largest file a signed 32-bit position can describe: the last block must
// end at or below this size.
inline constexpr int64_t memo_max_file_length = INT32_MAX;

// Little-endian access.
inline int32_t memo_get_i32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

inline void memo_put_i32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline int16_t memo_get_i16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void memo_put_i16(uint8_t* p, int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// True when `position` is a block position (128 + 2048*k) whose block lies
// wholly below `file_length`.
inline bool memo_is_block_position(int32_t position, int32_t file_length) {
  if (position < memo_header_size) return false;
  if ((position - memo_header_size) % memo_block_size != 0) return false;
  return static_cast<int64_t>(position) + memo_block_size <= file_length;
}

// Number of whole blocks below `file_length`.
inline int32_t memo_blocks_below(int64_t file_length) {
  if (file_length <= memo_header_size) return 0;
  return static_cast<int32_t>((file_length - memo_header_size) / memo_block_size);
}

// A directory entry taken apart.  name and remark are the raw field bytes
// with a zero byte after them.
struct memo_entry {
  int32_t first_block;
  int32_t last_block;
  uint8_t name[memo_name_size + 1];
  uint8_t remark[memo_remark_size + 1];
};

inline void memo_entry_unpack(const uint8_t* bytes, memo_entry* entry) {
  entry->first_block = memo_get_i32(bytes + memo_entry_first_block);
  entry->last_block = memo_get_i32(bytes + memo_entry_last_block);
  std::memcpy(entry->name, bytes + memo_entry_name, memo_name_size);
  entry->name[memo_name_size] = 0;
  std::memcpy(entry->remark, bytes + memo_entry_remark, memo_remark_size);
  entry->remark[memo_remark_size] = 0;
}

// 68 bytes: first_block, last_block, the 16 name bytes, the 44 remark bytes.
inline void memo_entry_pack(int32_t first_block, int32_t last_block, const uint8_t* name, const uint8_t* remark,
                            uint8_t* bytes) {
  memo_put_i32(bytes + memo_entry_first_block, first_block);
  memo_put_i32(bytes + memo_entry_last_block, last_block);
  std::memcpy(bytes + memo_entry_name, name, memo_name_size);
  std::memcpy(bytes + memo_entry_remark, remark, memo_remark_size);
}

// Copy `text` (NUL-terminated) into a field of `width` bytes, cut at width
// and filled with spaces, then a zero byte at out[width].  Used for record
// names (16) and remarks (44) as the directory stores them.
// The name (16 bytes) and remark (44 bytes) of a directory image as
// zero-terminated texts; either out pointer may be null.
inline void memo_image_texts(const uint8_t* image, char name[memo_name_size + 1], char remark[memo_remark_size + 1]) {
  if (name != nullptr) {
    std::memcpy(name, image + memo_image_name, memo_name_size);
    name[memo_name_size] = '\0';
  }
  if (remark != nullptr) {
    std::memcpy(remark, image + memo_image_remark, memo_remark_size);
    remark[memo_remark_size] = '\0';
  }
}

inline void memo_pad_field(const char* text, uint8_t* out, int width) {
  int i = 0;
  for (; i < width && text[i] != 0; ++i) out[i] = static_cast<uint8_t>(text[i]);
  for (; i < width; ++i) out[i] = ' ';
  out[width] = 0;
}
