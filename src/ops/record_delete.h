// " Delete Memo Record ": the records of the open memo file one at a time on
// a record card with the buttons View, Enter and Cancel.  Enter deletes the
// shown record at once; View opens the content viewer.
#pragma once

#include <cstdint>

#include "memo/memo_result.h"

// What record_card gives besides the keys it passes on (Up, Down).
enum record_card_result : int {
  record_card_delete = 0,   // the Enter button: delete the shown record
  record_card_leave = 1,    // Esc or the Cancel button
  record_card_viewed = 2,   // the View button was used: show the record again
};

// The menu entry.  Runs only while a memo file is open.  Each deletion
// takes effect in the file at once, and in the in-memory directory as a
// reload would leave it; when the user leaves, the "Working !" notice is
// shown, and the directory is loaded again only when a deletion could not
// be followed (a record not found or not deleted, a name found for
// another record, a list store failure).
void delete_memo_records();

// Delete the record named `name` (16 space-filled bytes and a zero; a-z
// folded) from the open memo file, as the card's Enter does: the entry
// cleared and the content chain freed, flushed to the disk (memo_delete_entry
// keeps the in-memory directory current).  The result's value is 1 when it
// was deleted, 0 when no record has that name; it fails with
// message_disk_error when the directory cannot be read or the entry not
// cleared.  The caller tells its messages.
memo_result record_delete_named(const uint8_t* name);

// One record's turn on the card drawn at top row `row`, first label column
// `column`: shows the name and the remark (35 cells each, from
// column + 10 on rows row + 2 and row + 4) and moves the bar over the three
// buttons on row row + 6 (View at column, Enter at column + 16, Cancel at
// column + 32), starting on View.  `image` is a 66-byte directory image.
// Gives a record_card_result, or key_up / key_down to step.
int record_card(const uint8_t* image, int row, int column);
