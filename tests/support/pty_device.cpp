/*
 * Stands in for a device with a pseudo-terminal pair: what is written to `path` comes out of the
 * master descriptor. Open comes first, take may then be repeated, and close resets both
 * descriptors to -1, so a second close does nothing.
 */
#include "support/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "support/tmux_session.h"

bool pty_device_open(pty_device* pty) {
  // O_NOCTTY keeps the pair from becoming the test process's controlling terminal.
  pty->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0) return false;
  pty->path = ptsname(pty->master);
  pty->slave = open(pty->path.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  if (pty->slave < 0 || tcgetattr(pty->slave, &raw) != 0) return false;
  cfmakeraw(&raw);
  return tcsetattr(pty->slave, TCSANOW, &raw) == 0;
}

void pty_device_close(pty_device* pty) {
  if (pty->slave >= 0) close(pty->slave);
  if (pty->master >= 0) close(pty->master);
  pty->slave = pty->master = -1;
}

std::string pty_device_take(pty_device* pty) {
  const std::string marker = "<end of take>";
  if (write(pty->slave, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) return "(no marker)";
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tmux_session_wait_ms);
  while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd in = {pty->master, POLLIN, 0};
    // The short poll lets the loop look at its deadline again even when no bytes arrive.
    if (poll(&in, 1, 100) > 0) {
      char buffer[512];
      ssize_t n = read(pty->master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  size_t at = got.find(marker);
  return at == std::string::npos ? "(marker never came) " + got : got.substr(0, at);
}
