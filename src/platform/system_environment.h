// The process's surroundings: its environment variables, its process id
// and the users' home directories, through the one record
// `system_environment`, so that tests can offer a TEMP (or HOME, or users)
// of their own without changing the environment of the test program.
#pragma once

#include <cstddef>

struct system_environment_methods {
  const char* (*variable)(const char* name);  // the value, or nullptr when not set
  long (*process_id)();
  // The home directory of the user named `user` into `out` (`size` bytes
  // with the terminating zero): 0, or -1 when there is no such user, the
  // user has no home directory or it does not fit.
  int (*user_home)(const char* user, char* out, size_t size);
};

extern system_environment_methods system_environment;

// The real services of this system.
const system_environment_methods& system_environment_native();

// Put the real services back into `system_environment`.
void system_environment_reset();
