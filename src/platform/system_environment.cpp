#include "platform/system_environment.h"

#include <cassert>
#include <cstdlib>
#include <unistd.h>

static const char* native_variable(const char* name) {
  assert(name != nullptr);
  return std::getenv(name);
}

static long native_process_id() { return static_cast<long>(::getpid()); }

static constexpr system_environment_methods native_methods = {native_variable, native_process_id};

constinit system_environment_methods system_environment = native_methods;

const system_environment_methods& system_environment_native() { return native_methods; }

void system_environment_reset() { system_environment = native_methods; }
