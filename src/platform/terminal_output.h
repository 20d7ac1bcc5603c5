// Sending the console's cells to the terminal through curses: each flush
// gives curses the cells that differ from what each terminal row shows
// (terminal_rows.h says how a cell looks), then the cursor's place and
// shape.  A terminal of 24 rows shows 24 of the screen's 25, chosen from
// the cells at every flush (row_window.h); a smaller one shows a notice
// instead.  A resize repaints everything.
//
// The calls in the order a run makes them: terminal_output_start once
// curses runs, terminal_output_enter when the screen is taken, flushes
// while it runs, terminal_output_leave and terminal_output_end at the end.
// A stop (terminal_suspend.h) calls terminal_output_leave and
// terminal_output_give_back, then terminal_output_resume.
#pragma once

// Curses' output modes, the terminal's colours (console.video_mode follows
// them: 3 with colours, 7 without) and a cursor not yet sent.
void terminal_output_start();

// Takes the terminal's size and sends the first update, which enters the
// alternate screen and sets curses' modes (keypad transmit off among
// them); then turns keypad transmit on.
void terminal_output_enter();

// Keypad transmit mode on again (curses puts its own modes back after a
// stop).
void terminal_output_keypad_transmit();

// For a stop, after terminal_output_leave: endwin, which puts back the
// terminal's modes, makes the cursor visible and leaves the alternate
// screen; curses stays ready for terminal_output_resume.
void terminal_output_give_back();

// After a stop (ours or another's, SIGCONT): takes the size again, sends
// every cell and the cursor, which takes the terminal again (curses' modes,
// the alternate screen) when it was given back, and turns keypad transmit
// mode on.
void terminal_output_resume();

// Takes the terminal's size again, with a full repaint, when SIGWINCH has
// said it may have changed (terminal_shared.resized).
void terminal_output_take_new_size();

// Sends the cells that changed and the cursor; the notice instead while
// the terminal is too small.
void terminal_output_flush();

// Whether the terminal is smaller than the screen can be shown on (80 x
// 24), and shows the notice.
bool terminal_output_too_small();

// Sends every cell at the next flush.
void terminal_output_repaint();

// Whether the terminal shows Big5 pairs now: it is the resident Chinese
// system, in its Chinese mode.
bool terminal_output_shows_chinese();

// Sounds the bell (while the terminal is open).
void terminal_output_bell();

// Puts back what the front end sent itself: attributes off, the user's own
// cursor shape when one was sent, keypad transmit off.
void terminal_output_leave();

// The cursor visible, and endwin, which puts back the terminal's modes and
// leaves the alternate screen.
void terminal_output_end();
