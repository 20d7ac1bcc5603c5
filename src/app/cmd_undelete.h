// The command undelete: a deleted record, still held on the free chain,
// copied into a new record.
#pragma once

#include "app/command_core.h"

// Run on the open memo file; the exit status.
int cmd_undelete_run(const command_core_arguments& arguments);
