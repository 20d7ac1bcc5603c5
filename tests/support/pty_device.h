// A pseudo-terminal's other end standing in for a printer device: the test
// holds both ends, in raw mode so that the bytes arrive as written, and
// reads what the program sent from the master end.
#pragma once

#include <string>

struct pty_device {
  int master = -1;
  int slave = -1;      // the test's own descriptor of the device end
  std::string path;    // the device end, /dev/pts/N
};

// Open a pair in raw mode; false when the system has no pseudo-terminals.
bool pty_device_open(pty_device* pty);
void pty_device_close(pty_device* pty);

// Everything the device end received since the last take: a marker written
// after it comes out behind it, so the wait ends on something seen.
std::string pty_device_take(pty_device* pty);
