#include "platform/system_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

static const char* native_variable(const char* name) {
  assert(name != nullptr);
  return std::getenv(name);
}

static long native_process_id() { return static_cast<long>(::getpid()); }

static int native_user_home(const char* user, char* out, size_t size) {
  assert(user != nullptr && out != nullptr && size > 0);
  struct passwd entry;
  struct passwd* found = nullptr;
  // Room for the longest entry the system expects; the user database
  // answers ERANGE when one is longer, and then there is no home here.
  char buffer[16384];
  if (getpwnam_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return -1;
  if (entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') return -1;
  size_t length = std::strlen(entry.pw_dir);
  if (length >= size) return -1;
  std::memcpy(out, entry.pw_dir, length + 1);
  return 0;
}

static constexpr system_environment_methods native_methods = {native_variable, native_process_id, native_user_home};

constinit system_environment_methods system_environment = native_methods;

const system_environment_methods& system_environment_native() { return native_methods; }

void system_environment_reset() { system_environment = native_methods; }
