// The command cat: the lines of records, one LF each.
#pragma once

#include "app/command_core.h"

// Run on the open memo file (check: on the file it opens itself); the exit status.
int cmd_cat_run(const command_core_arguments& arguments);
