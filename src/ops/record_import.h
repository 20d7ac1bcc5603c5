// " Transfer DOS File To MemoFile " and its batch form: ordinary text
// files read into records of the open memo file, one file per record.
//
// A DOS file becomes the record's lines by the rules of
// ops/dos_line_splitter.h, read in pieces of 2048 bytes: a LF ends a line
// (with or without a CR before it), CR and zero bytes are dropped, a 0x1A
// where a line starts ends the piece being read, and a last line without a
// line end counts.
// A record of the same name (a-z folded) is replaced only after question
// 46 is answered Y, and then the old record stays whole until the new one
// is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memo/memo_record.h"

// Menu entry 6: the form for one file after another until the user leaves;
// the memo file header is written when the form is left.
void transfer_files_to_records();

// Menu entry 7: every line of a batch file transferred; the header is
// written after the last line.
void transfer_files_to_records_batch();

// One pass of the form whose frame has its interior at row `top`; the
// fields are at column + 10 (35 cells).  Buffers of field_buffer_size
// bytes.  0 when Enter was chosen with a file name and a record name (the
// record name then padded with blanks to 16 bytes and the remark to 44,
// each ended there by a zero byte); 1 when the user left (Esc, Cancel).
int record_import_form(char* file_name, char* record_name, char* remark, int top, int column);

// Transfer one DOS file into the record `record_name` (16 bytes and a
// zero) with `remark` (44 bytes and a zero).
//  0  the record was written (its content may be cut short: a line over
//     2037 bytes shows error box 16 and the lines before it are kept; a
//     read error shows 34 and what was read is kept);
//  2  the file is missing, not a regular file ("File Not Found"), of a
//     refused type ("File Type Error !", by its name, or a memo file by the
//     start of its first piece), or the user declined to replace the record;
// -1  nothing was written: the file cannot be opened (error box 33), the
//     directory cannot be read or the record cannot be saved (messages
//     shown by the memo file).
// The file is opened once and read as its lines are written, straight
// into the record's blocks.  The in-memory directory is brought up to date
// in every case that gets past the file tests (see memo_save_record).
int read_file_into_record(const char* file_name, const char* record_name, const char* remark);

// Where the record `record_name` (16 bytes and a zero) goes: 0 with
// *position the entry of the record of that name when the user agreed to
// replace it (question 46), or 0 when there is none (a new record); 2 when
// the user declined; -1 when the directory cannot be read.
int prepare_record_entry(const char* record_name, int32_t* position);

// The line scanner of the batch file.  Fields are separated by runs of
// blanks; the first is the DOS file name (99 bytes kept), the second the
// record name (16 kept), and from the third on the rest of the line,
// blanks included, is the remark (44 kept).
struct record_import_line {
  int field;       // 0 file name, 1 blank after it, 2 record name, 3 blank after it, 4 remark
  int in_field;    // 0 at the start of a field (leading blanks skipped)
  int count;       // bytes stored in the current field
  char file_name[100];
  char record_name[17];
  char remark[45];
};

// Called for every line the scanner completes.  complete 1: the fields are
// ready (record name and remark padded to 16 and 44 bytes); complete 0: a
// line with fewer than two fields.
using record_import_line_done = void (*)(const record_import_line* line, int complete, void* context);

void record_import_line_reset(record_import_line* line);

// Scan `length` bytes of a piece whose TABs are already expanded: a LF
// ends a line, CR bytes are dropped, a 0x1A ends the piece.
void record_import_scan_piece(record_import_line* line, const char* piece, size_t length,
                              record_import_line_done done, void* context);

// The end of the batch file: a last line without a line end counts when
// it holds anything.
void record_import_scan_end(record_import_line* line, record_import_line_done done, void* context);
