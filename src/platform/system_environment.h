// The process's surroundings: its environment variables and its process
// id, through the one record `system_environment`, so that tests can offer
// a TEMP of their own without changing the environment of the test program.
#pragma once

struct system_environment_methods {
  const char* (*variable)(const char* name);  // the value, or nullptr when not set
  long (*process_id)();
};

extern system_environment_methods system_environment;

// The real services of this system.
const system_environment_methods& system_environment_native();

// Put the real services back into `system_environment`.
void system_environment_reset();
