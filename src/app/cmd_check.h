// The command check: test a memo file's integrity, tell the space a stopped change left.
#pragma once

#include "app/command_core.h"

// Run on the memo file named first, which it opens read only itself; the exit status.
int cmd_check_run(const command_core_arguments& arguments);
