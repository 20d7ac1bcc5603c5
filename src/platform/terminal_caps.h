// The terminal's terminfo entry: finding it for TERM (or, when terminfo
// has none, the nearest entry of the same family), starting curses on it,
// and the capabilities the front end sends itself rather than through
// curses (keypad transmit mode, the cursor style), stripped of the padding
// only curses understands.
//
// terminal_caps_fallback_type is pure, and tested from a table.
#pragma once

// The terminfo entry of the same family to use when `type` has none
// (xterm-kitty, alacritty, foot: xterm-256color; tmux-*: screen-256color
// ...), or null for a type of no known family.
const char* terminal_caps_fallback_type(const char* type);

// Starts curses on `type` (TERM; null when unset), or, when terminfo has no
// entry for it, on the nearest entry of its family, saying so in one line
// on standard error; then looks up keypad_transmit, keypad_local,
// cursor_style and cursor_style_default (terminal_shared.h).  False, with
// curses not started, after one line on standard error saying why (no
// entry, or an entry that cannot place the cursor) and which TERM to try.
bool terminal_caps_start(const char* type);

// Frees the curses screen terminal_caps_start made, after endwin.
void terminal_caps_end();

// A string capability of the entry, or null when the terminal lacks it.
const char* terminal_caps_string(const char* name);

// Whether the entry has the boolean capability `name`.
bool terminal_caps_flag(const char* name);

// Copies a capability without its padding ($<5>), which only tputs
// understands and which the terminal would show as text: at most `size`
// bytes, no terminating zero; gives the length.
int terminal_caps_without_padding(const char* text, char* out, int size);

// Sends a capability (null: nothing) now, after whatever curses has sent
// (curses flushes its own buffer at the end of every doupdate).
void terminal_caps_send(const char* capability);
