// Wide-character curses, for the terminal front end's files that call it
// (terminal_caps, terminal_input, terminal_output).  The macro forms of the
// curses calls (clear, erase, move ...) are left out so that no name there
// is quietly a macro.  Only those files include it: the rest of the front
// end, and the program, never see curses' names.
#pragma once

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif
