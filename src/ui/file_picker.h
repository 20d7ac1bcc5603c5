// The file and directory picker offered by F1 in file-name fields, and
// the file date text of its listing.
//
// The picker lists the ordinary files of the current directory, then the
// parent directory (except in a root), the subdirectories and the other
// drives.  Choosing a directory or drive moves there and lists again;
// choosing a file hands its name back.  The current directory stays where
// the user went, also after Esc.
#pragma once

#include <cstdint>

// Which ordinary files the picker lists, and the direction its file rows
// are sorted in.  The caller owns the rules: the picker knows nothing of
// memo files.
struct file_picker_filter {
  int (*listable)(const char* name, int mode);  // 0 lists the file, -1 leaves it out
  int mode;                                     // handed to listable as it is
  bool descending;                              // file rows sorted descending
};

// Let the user choose a file.  `buffer` holds field_buffer_size (101)
// bytes.  On a choice it receives the file's full name exactly as it is on
// disk (relative to the directory it was chosen in; names longer than 100
// bytes are not listed, as they could not be handed back whole); on Esc,
// or when the listing cannot be built, it keeps its text.  Only the files
// that `filter` accepts are listed.
void pick_file(char* buffer, const file_picker_filter& filter);

// "%02d-%02d-%02d  %02d:%02d" of month, day, two-digit year, hours on a
// 12-hour dial and minutes, followed by "a" or "p" (16 characters); or
// only "%02d-%02d-%02d" (8 characters) when hours and minutes are 0.
// date: day bits 0-4, month bits 5-8, year - 1980 bits 9-15; time: minutes
// bits 5-10, hours bits 11-15 (seconds not shown).
struct file_date_text {
  char text[17];
};
file_date_text format_file_date(uint16_t date, uint16_t time);

// Layout of one picker entry in the listing's list (exposed for tests):
//   0..42  the text shown (42 cells of it in the window), then a zero byte
//   44     kind: picker_kind_file, _directory, _parent or _drive
//   45..   the full name (the drive letter for a drive), zero-terminated
// Shown text of a file: base name in 2..9, extension in 11..13, size in
// 14..22, date and time from 25.  A name that does not fit eight and three
// columns (longer parts, several dots, a trailing dot, blanks or control
// bytes) is shown shortened with a '~' where it was cut.
inline constexpr int picker_text_length = 43;
inline constexpr int picker_kind_offset = 44;
inline constexpr int picker_name_offset = 45;
inline constexpr char picker_kind_file = 'F';
inline constexpr char picker_kind_directory = 'D';
inline constexpr char picker_kind_parent = 'P';
inline constexpr char picker_kind_drive = 'V';
