#include "platform/terminal_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// While held: the temporary file standard error now writes to, and a copy
// of the real standard error.  Both -1 otherwise.
struct terminal_stderr_state {
  int held;
  int saved;
};

constinit static terminal_stderr_state terminal_stderr = {-1, -1};

void terminal_stderr_hold() {
  terminal_stderr.held = -1;
  terminal_stderr.saved = -1;
  if (!isatty(STDERR_FILENO)) return;
  // An unnamed file in the temporary directory ($TMPDIR; /tmp when that is
  // unset or cannot take one), or a named one removed at once where the
  // file system has no unnamed files.
  const char* system_temp = std::getenv("TMPDIR");
  const char* folders[2] = {system_temp != nullptr && *system_temp != '\0' ? system_temp : "/tmp", "/tmp"};
  int held = -1;
  for (int i = 0; i < 2 && held < 0; ++i) {
    held = open(folders[i], O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (held >= 0) break;
    char name[4096];
    const int length = std::snprintf(name, sizeof name, "%s/qj7memo-stderr-XXXXXX", folders[i]);
    if (length >= static_cast<int>(sizeof name)) continue;
    held = mkstemp(name);
    if (held >= 0) unlink(name);
  }
  if (held < 0) return;
  int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(held, STDERR_FILENO) < 0) {
    close(held);
    if (saved >= 0) close(saved);
    return;
  }
  terminal_stderr.held = held;
  terminal_stderr.saved = saved;
}

void terminal_stderr_release() {
  if (terminal_stderr.held < 0) return;
  dup2(terminal_stderr.saved, STDERR_FILENO);
  lseek(terminal_stderr.held, 0, SEEK_SET);
  char bytes[1024];
  ssize_t n;
  while ((n = read(terminal_stderr.held, bytes, sizeof bytes)) > 0) {
    ssize_t ignored = write(STDERR_FILENO, bytes, static_cast<size_t>(n));
    (void)ignored;
  }
  close(terminal_stderr.held);
  close(terminal_stderr.saved);
  terminal_stderr.held = -1;
  terminal_stderr.saved = -1;
}
