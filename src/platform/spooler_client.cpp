#include "platform/spooler_client.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

// Milliseconds on the monotonic clock.
static long long spooler_client_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static int spooler_client_left_ms(long long deadline) {
  long long left = deadline - spooler_client_now_ms();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Our environment with the locale pinned to C, so that the client's
// answers read the same everywhere.
static std::vector<std::string> spooler_client_environment() {
  std::vector<std::string> variables;
  for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
    if (std::strncmp(*v, "LC_ALL=", 7) == 0 || std::strncmp(*v, "LANG=", 5) == 0 ||
        std::strncmp(*v, "LC_MESSAGES=", 12) == 0 || std::strncmp(*v, "LANGUAGE=", 9) == 0) {
      continue;
    }
    variables.emplace_back(*v);
  }
  variables.emplace_back("LC_ALL=C");
  return variables;
}

// Waits for `pid` until the deadline; kills it when it is still running
// then.  Its exit status, or -1 when it was killed or ended by a signal.
static int spooler_client_reap(pid_t pid, long long deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (spooler_client_left_ms(deadline) == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    ::poll(nullptr, 0, 5);
  }
}

int spooler_client_run(const char* const* arguments, const std::string& input, std::string* output, int timeout_ms) {
  assert(arguments != nullptr && arguments[0] != nullptr);
  const long long deadline = spooler_client_now_ms() + timeout_ms;
  // The input goes through a socket so that a client that stops reading
  // gives an error to send, not a SIGPIPE to the program.
  int in[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return -1;
  int out[2] = {-1, -1};
  if (output != nullptr && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[1], 0);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> variables = spooler_client_environment();
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[1]);
  if (output != nullptr) ::close(out[1]);
  if (spawned != 0) {
    ::close(in[0]);
    if (output != nullptr) ::close(out[0]);
    return -1;
  }

  // Feed the input and gather the output until both are done or the time
  // is up.
  size_t sent = 0;
  int in_fd = in[0];
  int out_fd = output != nullptr ? out[0] : -1;
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  if (sent == input.size()) {
    ::close(in_fd);
    in_fd = -1;
  }
  bool timed_out = false;
  while (in_fd >= 0 || out_fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    int left = spooler_client_left_ms(deadline);
    if (left == 0) {
      timed_out = true;
      break;
    }
    if (::poll(fds, static_cast<nfds_t>(n), left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::send(in_fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (w > 0) sent += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        char buffer[512];
        ssize_t r = ::read(out_fd, buffer, sizeof buffer);
        if (r > 0) {
          output->append(buffer, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(out_fd);
          out_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  int status = spooler_client_reap(pid, timed_out ? spooler_client_now_ms() : deadline);
  if (timed_out || sent != input.size()) return -1;
  return status;
}

