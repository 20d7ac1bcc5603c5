// The command add: text files (or standard input) into records, as the menu's import makes them.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_add_run(const command_core_arguments& arguments);
