// Swap file backend: pages written out to a private file "<name>.WB$".
//
// Page p of the file is bytes p * page_size .. (p + 1) * page_size - 1; the
// file has no header and is never shortened.  It is created at the first
// write-out that reaches it: in the directory named by "TEMP" when that is
// set and takes the file, otherwise in the candidate directory with the most
// free space ("TEMP", the system's temporary directory, the current
// directory).  A write that comes back short moves the file once to the
// candidate with the most room and is repeated there; a second short write
// gives the swap file up for the rest of the run.
#pragma once

#include <cstdint>

// Store the page_size bytes of `buffer`.  0 with the page number, or -1: no
// directory takes the file (no status), the file was given up or a write
// failed after the move (-4), the bitmap could not be made or grown (-3).
// The bitmap starts with 1024 bits and grows by 128, or by an eighth when
// that is more, as pages are written out: never past the page table's
// limit (store.page_limit) and a step, as at most pages_used pages are ever
// out at once.
int swap_file_write(const uint8_t* buffer, int32_t* page);

// Pages written together at most by swap_file_write_group.
inline constexpr int swap_file_group_most = 8;

// Store the page_size bytes of each of `count` (at most
// swap_file_group_most) buffers in consecutive pages with one write
// (file_io_pwrite), while the file is in use and has consecutive free pages
// from its lowest free one (else past the last page written).  Gives how many
// were stored (their page numbers from pages[0] on), or 0 with nothing
// changed: the caller then writes its pages one by one, which moves or
// gives the file up on a failed write as swap_file_write does.
int swap_file_write_group(const uint8_t* const* buffers, int count, int32_t* pages);

// Read page `page` into `buffer` and release it.  0, or -1 with status -4
// when fewer than page_size bytes come back (the page keeps its place).
int swap_file_read(int32_t page, uint8_t* buffer);

// Release page `page` without reading it.
void swap_file_free(int32_t page);

// Shutdown: close and delete the file, free the bitmap; untried again.
void swap_file_release();

// Read-outs.
bool swap_file_open();         // a file is in use
bool swap_file_given_up();     // given up after a failed write
bool swap_file_moved();        // moved once after a short write
const char* swap_file_path();  // full path the file in use was made under ("" for none); the
                               // name itself is removed as soon as the file is open
int swap_file_descriptor();    // the file in use, or -1
const uint8_t* swap_file_bitmap();  // null before the first use
int32_t swap_file_bits();      // size of the bitmap in bits
// 64-bit words of the bitmap the summary of full words covers (a multiple
// of 64, at least swap_file_bits() / 64; 0 before the first use).
int32_t swap_file_summary_words();
// Bitmap bytes 8 * word .. 8 * word + 7 are marked all set (word below
// swap_file_summary_words()).
bool swap_file_word_marked_full(int32_t word);
