// The command line: `qj7memo [MEMOFILE]` for the full-screen program, and
// commands that work on a memo file without a terminal (ls, cat, extract,
// add, rm, condense, info, check), on the same memo file code as the menu.
// Each command is a module of its own (cmd_*.h) over command_core.h; this
// module holds their table, parses their options (getopt_long) and tells
// their usage.
//
// Exit statuses: 0 done, 1 failed (one line on standard error for every
// failure; check: the file is damaged), 2 usage (check: the file cannot be
// read).
#pragma once

#include "app/command_core.h"

inline constexpr int command_line_full_screen = -1;
inline constexpr int command_line_done = command_core_done;
inline constexpr int command_line_failed = command_core_failed;
inline constexpr int command_line_usage = command_core_usage;

// What the arguments ask for.  command_line_full_screen: start the
// full-screen program, with *memo_file the file named (an argument of
// argv) or null.  Anything else: --help, --version, a usage error or a
// command has been done, and this is the exit status.  Reads only argv;
// keeps nothing between calls.
int command_line_run(int argc, char** argv, const char** memo_file);
