#include "platform/leftover_files.h"

#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <csignal>
#include <cstring>

// A place is in use only once its path is complete: `used` is set after
// the copy and cleared before the path is touched again, so a handler that
// interrupts either never reads half a path.
struct leftover_file {
  volatile sig_atomic_t used;
  char path[leftover_files_path_size];
};

// The signals whose default action ends a process.
static const int leftover_files_signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                             SIGPIPE, SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
static constexpr int leftover_files_signal_count =
    sizeof leftover_files_signals / sizeof leftover_files_signals[0];

struct leftover_files_state {
  leftover_file files[leftover_files_capacity];
  // The dispositions replaced by leftover_files_catch_signals, and which.
  struct sigaction replaced[leftover_files_signal_count];
  bool caught[leftover_files_signal_count];
};

constinit static leftover_files_state leftover = {};

bool leftover_files_add(const char* path) {
  assert(path != nullptr && path[0] != '\0');
  size_t length = std::strlen(path);
  if (length >= leftover_files_path_size) return false;
  for (leftover_file& file : leftover.files) {
    if (file.used) continue;
    std::memcpy(file.path, path, length + 1);
    file.used = 1;
    return true;
  }
  return false;
}

void leftover_files_drop(const char* path) {
  assert(path != nullptr);
  for (leftover_file& file : leftover.files) {
    if (file.used && std::strcmp(file.path, path) == 0) file.used = 0;
  }
}

void leftover_files_remove_all() {
  for (leftover_file& file : leftover.files) {
    if (!file.used) continue;
    file.used = 0;
    unlink(file.path);
  }
}

int leftover_files_count() {
  int count = 0;
  for (const leftover_file& file : leftover.files) count += file.used ? 1 : 0;
  return count;
}

void leftover_files_reset() {
  for (leftover_file& file : leftover.files) file.used = 0;
}

static void leftover_files_on_signal(int signal_number) {
  leftover_files_remove_all();
  // SA_RESETHAND has put back the default action and SA_NODEFER lets it
  // act now: the process ends by this signal.
  raise(signal_number);
}

void leftover_files_catch_signals() {
  for (int i = 0; i < leftover_files_signal_count; ++i) {
    leftover.caught[i] = false;
    struct sigaction now;
    if (sigaction(leftover_files_signals[i], nullptr, &now) != 0) continue;
    // A signal ignored (nohup) or handled by someone else is left so.
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = leftover_files_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    leftover.caught[i] = sigaction(leftover_files_signals[i], &action, &leftover.replaced[i]) == 0;
  }
}

void leftover_files_release_signals() {
  for (int i = 0; i < leftover_files_signal_count; ++i) {
    if (leftover.caught[i]) sigaction(leftover_files_signals[i], &leftover.replaced[i], nullptr);
    leftover.caught[i] = false;
  }
}
