// Which files the import and the file pickers accept: the refused file
// types, and memo files offered only where a memo file is wanted.
#pragma once

#include "ui/file_picker.h"

enum file_listing_mode : int {
  file_listing_not_memo = 0,   // everything but memo files
  file_listing_memo = 1,       // memo files only
};

// 0 when `name` may be listed or imported, -1 when it is refused:
//  - its last path component contains, in any letter case, one of ".EXE",
//    ".COM", ".LIB", ".OBJ", ".WB$", ".NDX", ".NTX", ".DBF", ".WKU", or
//    ".SYS" without "CONFIG.SYS";
//  - mode 0: it is a memo file (memo_check_tag gives 1);
//  - mode 1: it is not a memo file;
//  - any other mode: no tag test.
int is_listable_file(const char* name, int mode);

// The picker filter of `mode` (a file_listing_mode), sorted in the
// direction of the memo file's current sort order.
file_picker_filter file_listing_filter(int mode);
