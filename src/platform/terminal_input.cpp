#include "platform/terminal_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/ascii_keys.h"
#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/key_decoder.h"
#include "platform/leftover_files.h"
#include "platform/terminal_big5.h"
#include "platform/terminal_curses.h"
#include "platform/terminal_locale.h"
#include "platform/terminal_output.h"
#include "platform/terminal_shared.h"
#include "platform/terminal_suspend.h"

struct terminal_input_state {
  key_decoder decoder;
  // How long an ESC waits for the rest of a key sequence (ESCDELAY).
  int escape_wait_ms;
};

constinit static terminal_input_state terminal_input = {};

int terminal_input_escape_wait_for(const char* escdelay) {
  if (escdelay == nullptr || escdelay[0] == '\0') return terminal_input_default_escape_wait_ms;
  long wait = 0;
  for (const char* p = escdelay; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return terminal_input_default_escape_wait_ms;
    if (wait < terminal_input_longest_escape_wait_ms) wait = wait * 10 + (*p - '0');
  }
  return wait > terminal_input_longest_escape_wait_ms ? terminal_input_longest_escape_wait_ms : static_cast<int>(wait);
}

int terminal_input_chinese_keys(uint32_t code_point, uint16_t keys[2]) {
  assert(keys != nullptr);
  uint8_t bytes[2];
  if (!terminal_big5_code(code_point, bytes)) return 0;
  keys[0] = bytes[0];
  keys[1] = bytes[1];
  return 2;
}

// The terminal has gone (end of input, or an error reading it): put it
// back as far as it can be and end as a hangup would.
static void terminal_input_hang_up() {
  if (terminal_shared.close != nullptr) terminal_shared.close();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(128 + SIGHUP);
}

// Esc and Ctrl-C on the too-small notice end the program; every other key
// is dropped.
static void terminal_input_notice_key(uint16_t key) {
  if (key != 0x011B && key != ascii_key_code(0x03)) return;
  if (terminal_shared.leave != nullptr) terminal_shared.leave();
  leftover_files_remove_all();
  if (terminal_shared.close != nullptr) terminal_shared.close();
  std::exit(0);
}

// What the terminal takes itself, as the resident Chinese system, from the
// unit just decoded: Ctrl-Space switches its language and repaints the
// whole screen in the new one; in its Chinese mode a typed character
// becomes the key codes of its Big5 bytes, or a beep when it has none.
// False for every other unit, and for all while it is not the resident
// system.
static bool terminal_input_chinese_key(key_decode_status status) {
  if (!chinese_system_terminal_in_use()) return false;
  if (terminal_input.decoder.ctrl_space) {
    chinese_system_terminal_switch();
    terminal_output_repaint();
    return true;
  }
  if (!chinese_system_terminal_chinese() || terminal_input.decoder.character < 0x80) return false;
  if (status != key_decode_key && status != key_decode_unmapped) return false;
  uint16_t keys[2];
  if (terminal_input_chinese_keys(terminal_input.decoder.character, keys) != 2) {
    terminal_output_bell();
    return true;
  }
  // Both halves or neither: half a character would join the next byte.
  if (console.key_count + 2 > console_key_queue_size) {
    terminal_output_bell();
    return true;
  }
  console_device_push_key(keys[0]);
  console_device_push_key(keys[1]);
  return true;
}

// Hands decoded keys to the console; while the terminal is too small they
// are dropped, but for the notice's own keys.  Ctrl-Z, on the notice too,
// stops the program there and then (terminal_suspend.h): the keys before
// it are queued already, those after it are decoded once it is continued.
static void terminal_input_decode(bool timed_out) {
  // A Big5 terminal sends a character's two bytes as they are.
  terminal_input.decoder.high_bytes_raw =
      terminal_shared.encoding == terminal_locale_encoding_big5 && terminal_output_shows_chinese();
  for (;;) {
    uint16_t key = 0;
    key_decode_status status = key_decoder_next(&terminal_input.decoder, timed_out, &key);
    if (status == key_decode_empty || status == key_decode_incomplete) return;
    if (status == key_decode_key && terminal_suspend_take_key(key)) continue;
    if (terminal_output_too_small()) {
      if (status == key_decode_key) terminal_input_notice_key(key);
      continue;
    }
    if (terminal_input_chinese_key(status)) continue;
    if (status == key_decode_key) {
      if (!console_device_push_key(key)) terminal_output_bell();
    } else if (status == key_decode_unmapped) {
      terminal_output_bell();
    }
  }
}

// Empties the wake pipe: its bytes only woke the wait.
static void terminal_input_drain_wake_pipe() {
  char drain[64];
  while (read(terminal_shared.wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

// Reads what the terminal has sent and decodes it; the end of input, or an
// error reading it, is a hangup.
static void terminal_input_read() {
  uint8_t bytes[64];
  ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) terminal_input_hang_up();
  for (int offset = 0; n > 0 && offset < n;) {
    offset += key_decoder_add(&terminal_input.decoder, bytes + offset, static_cast<int>(n) - offset);
    terminal_input_decode(false);
  }
}

void terminal_input_wait_for_keys() {
  assert(terminal_shared.open);
  for (;;) {
    if (terminal_shared.stop_wanted) terminal_suspend_stop(terminal_suspend_signal);
    if (terminal_shared.resumed) {
      // Continued after a stop that was not the program's own (SIGSTOP,
      // which cannot be caught): whatever ran meanwhile may have drawn on
      // the terminal or turned keypad mode off.
      terminal_shared.resumed = 0;
      terminal_output_resume();
    } else {
      terminal_output_take_new_size();
      terminal_output_flush();
    }
    struct pollfd fds[2];
    fds[0].fd = STDIN_FILENO;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = terminal_shared.wake_pipe[0];
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    const int timeout = terminal_input.decoder.count > 0 ? terminal_input.escape_wait_ms : -1;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) continue;  // interrupted by a signal
    if (ready == 0) terminal_input_decode(true);
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) terminal_input_drain_wake_pipe();
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) terminal_input_read();
    if (console.key_count > 0) return;
  }
}

void terminal_input_start() {
  // raw rather than cbreak: Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys;
  // the key wait stops the program on Ctrl-Z itself (terminal_suspend.h).
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  // The bytes are decoded here, not by curses.
  keypad(stdscr, FALSE);
  typeahead(-1);
  terminal_input.escape_wait_ms = terminal_input_escape_wait_for(std::getenv("ESCDELAY"));
  terminal_shared.wake_pipe[0] = -1;
  terminal_shared.wake_pipe[1] = -1;
  if (pipe(terminal_shared.wake_pipe) == 0) {
    for (int fd : terminal_shared.wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  terminal_shared.resized = 0;
  terminal_shared.resumed = 0;
  terminal_shared.stop_wanted = 0;
  terminal_shared.given_back = 0;
  key_decoder_reset(&terminal_input.decoder);
}

void terminal_input_stop() {
  for (int& fd : terminal_shared.wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
