// The print spooler's client programs (lp, lpstat), run without a shell:
// posix_spawnp with an argument vector, so that no name can become a
// command.
#pragma once

#include <string>

// Run the program arguments[0], found on PATH, with the null-terminated
// argument vector `arguments`: `input` on its standard input (through a
// socket, so that a client that stops reading gives an error rather than a
// SIGPIPE), its standard output kept in *output when that is not null and
// dropped otherwise, its standard error dropped, and LC_ALL=C so that what
// it prints can be read.  Its exit status; -1 when it could not be started,
// did not take the whole input, ended by a signal or did not finish within
// `timeout_ms` (it is then killed).
int spooler_client_run(const char* const* arguments, const std::string& input, std::string* output, int timeout_ms);
