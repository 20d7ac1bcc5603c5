// The copy at the heart of a condense: every record of the in-memory
// directory written into a new memo file, one after another and without
// the space of deleted records, with the new file's directory blocks and
// header.  Making the new file, and putting it in the place of the old one,
// is the caller's.
//
// Layout of the new file from offset 128: directory block 1, all content
// blocks of records 1 to 30 (record 1's, then record 2's, ...), directory
// block 2, the content blocks of records 31 to 60, and so on.  Records go
// in the order of the in-memory directory and take its entries in that
// order; every content block keeps exactly the lines it had.
#pragma once

#include <cstdint>

#include "memo/memo_format.h"
#include "memo/memo_result.h"

// The new file: its descriptor and its header image, which the copy keeps
// (file_length, directory_head) and the caller writes at the end.
struct memo_condense_target {
  int fd = -1;
  uint8_t header[memo_header_size] = {};
};

// Entries in use (first name byte not zero) in the directory chain of the
// open memo file, or -1 when the chain cannot be walked whole: a short
// read, a link that is not a block position inside file_length, or a
// block reached twice (a loop).  Reads only; no message.
int32_t memo_condense_entries_on_disk();

// The directory of the new file as a load would build it, gathered while
// the records are copied: the same images in the same order, each with the
// first block of its copy.  That holds while the in-memory directory is
// what a load of the old file gives in the order of today's sort, and no
// two images differ in their first block only (their order would then
// follow the new first blocks).  `list` is -1 once it cannot be had; the
// new file's directory is then loaded from the file.
struct memo_condense_directory {
  int16_t list = -1;
  uint8_t previous[memo_image_size] = {};
};

// Start gathering for `count` records (nothing is gathered for none, or
// when the in-memory directory is not current in today's order).
void memo_condense_directory_begin(memo_condense_directory* d, int32_t count);

// Let what was gathered go (the list is released).
void memo_condense_directory_drop(memo_condense_directory* d);

// Told before record `number` (1-based) of `count` is copied, with its 16
// name bytes.
using memo_condense_progress = void (*)(int32_t number, int32_t count, const uint8_t* name, void* context);

// Copy the `count` records of the in-memory directory into `target` (a
// fresh memo file whose header image target->header holds), 30 entries to a
// directory block, each block placed just before its first record so that
// it lands after the content of the 30 records before it.  The blocks go
// out in runs; each directory block is written once its records are.
// Nothing is flushed and the header is not written.  Fails, the target
// then of no use, with message_disk_error (a record could not be copied
// whole or a block not written) or message_no_list_memory (an image of the
// in-memory directory could not be fetched).  `built` gathers the new
// file's directory; `progress` may be null.
// `tick`, when not null, is called with `context` after every run of
// blocks written (also in the middle of a long record).
memo_result memo_condense_copy(memo_condense_target* target, int32_t count, memo_condense_progress progress,
                               void (*tick)(void* context), void* context, memo_condense_directory* built);
