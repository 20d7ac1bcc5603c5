// " Transfer MemoFile To DOS File " and its "( Batch )" form: records of the
// open memo file written out as DOS text files, each line followed by CR LF
// and the file closed by one 0x1A byte.  Remark lines (a content block's
// first line when it begins with '#') are left out unless the user asks to
// preserve them.
#pragma once

#include <cstdint>
#include <string>

#include "memo/memo_format.h"

// The remark option.
enum export_remark_option : int16_t {
  export_delete_remark = 0,     // a block's first line beginning with '#' is not written
  export_preserve_remark = 1,   // every line is written
};

// What record_export_form gives besides the keys it passes on (Up, Down).
enum export_form_result : int {
  export_form_transfer = 0,   // the Enter button with a file name
  export_form_leave = 1,      // Esc or the Cancel button
};

// Menu entry 4: the form that steps through the records; for each the user
// may type a DOS file name and write the record to it.
void transfer_records_to_files();

// Menu entry 5: asks for a batch file and writes the record named on each of
// its lines to the DOS file named after it (see the scanner in the .cpp for
// the line format).
void transfer_records_to_files_batch();

// One record's turn in the form drawn at top row `top`, first label column
// `column`: shows the record of the 66-byte directory image `entry`, the
// file name (a field_buffer_size buffer, edited in place) and *option, and
// moves the focus over the file-name field, the option field, the Enter
// and the Cancel button.  Gives an export_form_result, or key_up / key_down.
int record_export_form(char* file_name, const uint8_t* entry, int top, int column, int16_t* option);

// How record_export_write_lines writes the lines of a record.
struct record_export_style {
  int16_t option;          // export_delete_remark or export_preserve_remark
  const char* line_end;    // after every line: "\r\n" as the menu writes, or "\n"
  // The bytes written for a stored line, appended to *out; null writes the
  // stored bytes.  False refuses the line: writing stops there.
  bool (*convert)(const uint8_t* line, int length, std::string* out, void* context);
  void* context;
  void (*report)(int message);   // told of a failed write (34), once per block
};

// The lines of the content chain that starts at first_block written to the
// open file `fd`, as the export writes them: a block's first line that
// begins with '#' left out under export_delete_remark, each line followed
// by style->line_end.  A failed write skips the rest of its block.  No end
// byte, no flush.  0 when everything was written; -1 after a failed write
// (reported); -3 after an unreadable block (reported by the memo file; the
// lines before it are written); -2 when the conversion refused a line
// (nothing reported).  `fd` is written from
// its start (a file just created): large pieces are handed to the
// writeback by their place from there.
int record_export_write_lines(int fd, int32_t first_block, const record_export_style* style);

// Write the content chain that starts at first_block to the DOS file
// `file_name` (created or emptied; relative names against the current
// directory).  An existing file is replaced only after question message_file_existing.  -1
// when nothing was written: the overwrite was declined, or the file cannot
// be created (error box message_cannot_open; a directory, FIFO or device is never opened).
// 0 otherwise, also after read or write errors, which it reports (box message_disk_error).
int export_record(const char* file_name, int32_t first_block, int16_t option);

// The line scanner of the batch file (line format in the .cpp).  Fields are
// separated by runs of blanks (space, TAB, NUL); the first is the record
// name (16 bytes kept, a leading '#' taken as Preserve Remark), the second
// the DOS file name (99 bytes kept); further fields are ignored.
inline constexpr int record_export_file_name_max = 99;

struct record_export_line {
  uint8_t name[memo_name_size + 1];                // padded to 16 when the file name starts
  char file_name[record_export_file_name_max + 1];
  int16_t preserve;                                // '#' before the name
  int field;                                       // fields finished so far (2: in the file name)
  int count;                                       // characters kept in the current field
  bool in_field;
  bool has_text;                                   // a character other than a blank seen
};

// Called for every line the scanner completes: complete 1 with the record
// name (16 bytes and a zero) and the file name ready; complete 0 for a line
// with fewer than two fields.
using record_export_line_done = void (*)(const record_export_line* line, int complete, void* context);

void record_export_line_reset(record_export_line* line);

// Scan `length` bytes of the batch file: a LF ends a line, CR bytes are
// dropped, a 0x1A ends the piece.
void record_export_scan_piece(record_export_line* line, const uint8_t* piece, long length,
                              record_export_line_done done, void* context);

// The end of the batch file: a last line without a line end counts when
// it holds a character that is not a blank.
void record_export_scan_end(record_export_line* line, record_export_line_done done, void* context);
