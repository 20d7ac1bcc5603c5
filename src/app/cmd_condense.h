// The command condense: rewrite the memo file without the space of deleted records.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_condense_run(const command_core_arguments& arguments);
