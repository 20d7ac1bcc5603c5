// The command extract: records (or all of them) as text files named after them.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_extract_run(const command_core_arguments& arguments);
