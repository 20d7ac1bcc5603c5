// The command ls: one line per record, its name, lines, bytes and remark.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_ls_run(const command_core_arguments& arguments);
