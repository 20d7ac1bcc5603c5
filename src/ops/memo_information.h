// " Display MemoFile Information ": the facts of the open memo file, the
// current directory and the free disk space in one window, then the records
// one at a time with their share of the file.  Nothing is changed.
#pragma once

#include <cstddef>
#include <cstdint>

// The figures of the window, as texts and numbers.
struct memo_information_facts {
  char path[128];            // memo.path
  char date[16];             // the creation date as stored (at most 12 bytes)
  int32_t records;           // records in the directory, 0 without a list
  int16_t sort_descending;   // 0 ascending
  int32_t file_length;       // bytes, from the header
  char efficiency[32];       // "%6.2lf %" of header, directory and live content over file_length
  char current_path[4096];   // the current directory, "" when it cannot be had
  int64_t free_bytes;        // free space of the current directory's file system, 0 when unknown
};

// The figures of the open memo file, the current directory and its drive.
void memo_information_gather(memo_information_facts* facts);

// A record's share of the file ("%6.2lf %": its content blocks and its
// 68-byte entry over file_length), for its 66-byte directory image.
void memo_information_share(const uint8_t* image, char* out, size_t size);

// The menu entry.  Runs only while a memo file is open.  The window stays
// on the screen when it returns; the menu restores its own screen.
void show_memo_information();
