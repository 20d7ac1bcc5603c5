// Message boxes, questions and notices near the bottom of the screen.
#pragma once

#include <cstdint>

// The box routine: lines centred in a box with its interior from row 21;
// returns the key read, the yes/no answer (ask != 0), or -1 when the
// screen could not be saved (after error box 16).  Error box 16 also tells
// when the screen under the box could not be put back.
int show_box(const char* const* lines, int count, int ask);

// Error box: message n and "< Press any key to continue >".
int show_error(int message);

// Error box 16 for a screen that could not be saved or put back (window.h).
// When this box cannot save or put back the screen itself, nothing more is
// shown: a beep, and -1.
int show_screen_failure();

// Yes/no question with message n: 1 yes, 0 no, -1 not asked.
int ask_yes_no(int message);

// "name message" on one line; the name buffer is shortened in place past 50
// bytes.  A question when ask is 1, a notice that waits for a key when 0.
int show_name_box(int message, char* name, int ask);

// Read keys until Y/y (1) or N/n (0).
int read_yes_no();

// A box left standing while the caller works; returns its saved-screen
// handle (or -1 after error box 16) and the cursor words to restore when the
// caller closes it.
int16_t show_notice(int message, uint16_t* position, uint16_t* shape);

// The progress line "Transfer <name> " drawn over the caller's window.
void show_transfer_notice(const char* name);

// The same line put into the screen without showing it yet (the next
// key wait or flush shows it): for a batch that shows it only now and then.
void draw_transfer_notice(const char* name);
