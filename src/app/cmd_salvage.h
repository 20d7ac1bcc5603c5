// The command salvage: every record of a damaged memo file that can still
// be read, into a new memo file.
#pragma once

#include "app/command_core.h"

// Run without an open memo file (it opens the damaged one itself, read
// only, and makes the new one); the exit status: 0 everything reached
// saved whole, 1 something lost or saved in part, 2 nothing readable.
int cmd_salvage_run(const command_core_arguments& arguments);
