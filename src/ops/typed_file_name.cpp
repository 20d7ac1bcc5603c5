/*
 * Expands a leading tilde by splitting the typed name at its first slash, finding a home directory
 * for the part before it and joining the two. Every refusal gives back the input pointer itself,
 * so comparing pointers tells a caller whether `out` holds the answer; the in-place form relies on
 * that.
 */
#include "ops/typed_file_name.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/system_environment.h"

const char* typed_file_name_expand(const char* typed, char* out, size_t size) {
  assert(typed != nullptr && out != nullptr && size > 0);
  if (typed[0] != '~') return typed;
  const char* rest = std::strchr(typed, '/');
  if (rest == nullptr) rest = typed + std::strlen(typed);
  // In "~ann/x" the slash is at index 4, so the user name has 4 - 1 = 3 characters.
  const size_t user_length = static_cast<size_t>(rest - typed - 1);
  char home[4096];
  if (user_length == 0) {
    const char* variable = system_environment.variable("HOME");
    if (variable == nullptr || variable[0] == '\0' || std::strlen(variable) >= sizeof home) return typed;
    std::strcpy(home, variable);
  } else {
    char user[256];
    if (user_length >= sizeof user) return typed;
    std::memcpy(user, typed + 1, user_length);
    user[user_length] = '\0';
    if (system_environment.user_home(user, home, sizeof home) != 0) return typed;
  }
  // "/home/x/" and "/x" make "/home/x/x", not "/home/x//x"; a home of "/"
  // stays "/".
  size_t home_length = std::strlen(home);
  while (home_length > 1 && home[home_length - 1] == '/') home[--home_length] = '\0';
  if (home_length == 1 && home[0] == '/' && rest[0] == '/') home[0] = '\0';
  int n = std::snprintf(out, size, "%s%s", home, rest);
  // snprintf counts without the terminator, so n equal to `size` already means a cut name.
  if (n < 0 || static_cast<size_t>(n) >= size) return typed;
  return out;
}

void typed_file_name_expand_here(char* name, size_t size) {
  assert(name != nullptr && size > 0);
  char expanded[4096];
  // Taking the smaller limit ensures that the result also fits back into `name`.
  const char* result = typed_file_name_expand(name, expanded, sizeof expanded < size ? sizeof expanded : size);
  if (result == expanded) std::memcpy(name, expanded, std::strlen(expanded) + 1);
}
