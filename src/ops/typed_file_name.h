// File names as the user types them: a leading "~" stands for a home
// directory, as in a shell.  "~" alone and "~/rest" are HOME; "~user" and
// "~user/rest" are that user's home directory (from the user database,
// through system_environment).  Nothing else in a name is touched: no
// variables, no globbing.
#pragma once

#include <cstddef>

// The name `typed` with its leading "~" expanded into `out` (`size` bytes),
// and `out` returned; or `typed` itself when it has nothing to expand, HOME
// is not set, there is no such user, or the expanded name would not fit.
// The open that follows then fails (or succeeds) on the name as typed.
const char* typed_file_name_expand(const char* typed, char* out, size_t size);

// The same, in the buffer that holds the typed name (`size` bytes).
void typed_file_name_expand_here(char* name, size_t size);
