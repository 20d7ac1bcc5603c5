// The terminal's window title: "qj7memo", and the open memo file's name
// beside it, on terminals whose entry says they take a title; the user's
// own title is saved on the xterm title stack at start and put back at
// every way out.
//
// terminal_title_text is pure, and tested from a table.
#pragma once

// The xterm title stack: save the icon and window titles, and put them back.
inline constexpr char terminal_title_push[] = "\033[22;0t";
inline constexpr char terminal_title_pop[] = "\033[23;0t";

// The window title for the open memo file `name` (null or empty: none is
// open): "qj7memo — NAME" in a UTF-8 locale, "qj7memo - NAME"
// elsewhere.  A byte of the name that is not printable ASCII becomes its
// code page 437 glyph in UTF-8 and '?' elsewhere, so no byte of a name can
// be a control character for the terminal.  Cut to fit `size` (with its
// terminating zero) on a character boundary; gives the length.
int terminal_title_text(const char* name, bool utf8, char* out, int size);

// Once curses runs: on a terminal that takes a title (its entry has a
// status line that is the title, tsl with fsl to end it, or is marked as
// taking xterm's title sequence, XT), pushes the user's title and shows
// "qj7memo".  Elsewhere nothing is sent, now or later.
void terminal_title_start();

// The console driver's show_title: the title for memo file `name` (null:
// none), sent only when it differs from the one shown.
void terminal_title_show(const char* name);

// Pops the user's title back, when it was pushed.
void terminal_title_restore();

// For a stop: pops the user's title back, as terminal_title_restore does,
// and keeps the title shown for terminal_title_take_again.
void terminal_title_give_back();

// After a stop: when a title was given back, pushes the user's title (as
// it is now) again and shows the title that was shown before the stop.
void terminal_title_take_again();
