// The command info: the file's figures, as the information screen shows them.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_info_run(const command_core_arguments& arguments);
