// The command rm: delete records.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_rm_run(const command_core_arguments& arguments);
