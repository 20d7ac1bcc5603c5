// " Print Record's Name & Mark Contents ": the list of the records' names
// and remarks, on the printer or in a disk file, in ascending or descending
// name order.
//
// The list: the heading (message_list_heading), a rule of 61 '=', then one line per
// record (the directory image from its byte 4: 16-byte name, a blank, the
// 44-byte remark, trailing blanks cut), or message_no_record "No Record" when the
// file has none.  On the printer each line ends with CR LF.  In a disk file
// runs of blanks become TABs (8-column stops, not inside quotes), each line
// ends with CR LF and the file with one 0x1A byte.
#pragma once

#include <cstdint>

// Output choices of the options dialog.
inline constexpr int16_t print_output_printer = 0;
inline constexpr int16_t print_output_disk = 1;

// The menu entry.  Runs only while a memo file is open.  The sort order
// confirmed in the options dialog becomes memo.sort_descending, and the
// directory is reloaded when it was built in the other order.
void print_names_and_remarks();

// The options dialog whose fields sit at (row, column + 20) (output) and
// (row + 1, column + 20) (sort), with the Enter button at (row + 3,
// column + 2) and Cancel at (row + 3, column + 18).  Enter on a field
// toggles it; Tab and Shift-Tab move.  0 when confirmed with the Enter
// button: *output and memo.sort_descending take the choices.  1 on Esc or
// the Cancel button: nothing is stored.
int print_options_dialog(int16_t* output, int row, int column);

// Send one line (cut to 79 bytes, trailing blanks cut) to the printer
// within a print run (print_output_printer; `fd` unused) or write it to the file `fd`
// (print_output_disk; TABs, CR LF).  Printer not ready: question message_printer_not_ready for
// each try; yes tries again, no (or a question that could not be put)
// gives -1.  A short write: error box message_disk_error, the file is closed, -1.
int output_list_line(int fd, const char* text, int16_t output);
