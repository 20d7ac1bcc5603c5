#include "platform/terminal_signals.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/leftover_files.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_shared.h"
#include "platform/terminal_stderr.h"
#include "platform/terminal_title.h"

// Signals after which the terminal is put back and the list store's files
// removed: the first twelve end the program (each whose default action ends
// a process), the rest are crashes.  Each is raised again with its default
// action once the terminal is restored.
static const int terminal_signals_fatal[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                             SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSEGV, SIGABRT,
                                             SIGBUS,  SIGFPE};
static constexpr int terminal_signals_fatal_count = sizeof terminal_signals_fatal / sizeof terminal_signals_fatal[0];

struct terminal_signals_state {
  // Terminal modes at start, put back by the fatal handlers (endwin does it
  // on the normal way out).
  struct termios saved_modes;
  bool have_saved_modes;
  // What the fatal handlers write to undo the terminal's modes: cancel any
  // sequence cut short, attributes and colours off, cursor visible, keypad
  // back to normal, leave the alternate screen; the default cursor shape
  // and the title pop follow when a shape was sent and a title saved.
  char restore_bytes[512];
  int restore_length;
  // The dispositions from before curses started.
  struct sigaction old_fatal[terminal_signals_fatal_count];
  struct sigaction old_winch;
  struct sigaction old_cont;
  struct sigaction old_tstp;
};

constinit static terminal_signals_state terminal_signals = {};

static void terminal_signals_append_restore(const char* text) {
  if (text == nullptr) return;
  int room = static_cast<int>(sizeof terminal_signals.restore_bytes) - terminal_signals.restore_length;
  terminal_signals.restore_length +=
      terminal_caps_without_padding(text, terminal_signals.restore_bytes + terminal_signals.restore_length, room);
}

static void terminal_signals_build_restore_bytes() {
  terminal_signals.restore_length = 0;
  terminal_signals_append_restore("\030");  // CAN: abandon a sequence cut short
  terminal_signals_append_restore(terminal_caps_string("sgr0"));
  terminal_signals_append_restore(terminal_caps_string("op"));
  terminal_signals_append_restore(terminal_caps_string("cnorm"));
  terminal_signals_append_restore(terminal_shared.keypad_local);
  terminal_signals_append_restore(terminal_caps_string("rmcup"));
}

// Async-signal-safe: writes `length` bytes to standard output, short of an
// error.
static void terminal_signals_write_all(const char* bytes, size_t length) {
  size_t written = 0;
  while (written < length) {
    ssize_t n = write(STDOUT_FILENO, bytes + written, length - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    written += static_cast<size_t>(n);
  }
}

// Async-signal-safe: writes the restore bytes and puts the modes back.
// Nothing while the terminal is given back for a stop: it is as it was.
static void terminal_signals_restore() {
  if (!terminal_shared.open || terminal_shared.given_back) return;
  terminal_signals_write_all(terminal_signals.restore_bytes, static_cast<size_t>(terminal_signals.restore_length));
  if (terminal_shared.cursor_style_sent) {
    const char* shape = terminal_shared.cursor_style_default;
    terminal_signals_write_all(shape, std::strlen(shape));
  }
  if (terminal_shared.title_pushed) terminal_signals_write_all(terminal_title_pop, std::strlen(terminal_title_pop));
  if (terminal_signals.have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_signals.saved_modes);
  terminal_shared.open = false;
  terminal_stderr_release();
}

static void terminal_signals_fatal_signal(int signal_number) {
  terminal_signals_restore();
  leftover_files_remove_all();
  // SA_RESETHAND has put back the default action and SA_NODEFER lets it
  // act now: the program ends by this signal.
  raise(signal_number);
}

static void terminal_signals_wake() {
  if (terminal_shared.wake_pipe[1] >= 0) {
    char byte = 'w';
    ssize_t ignored = write(terminal_shared.wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

static void terminal_signals_window_changed(int) {
  int saved = errno;
  terminal_shared.resized = 1;
  terminal_signals_wake();
  errno = saved;
}

static void terminal_signals_continued(int) {
  int saved = errno;
  terminal_shared.resumed = 1;
  terminal_signals_wake();
  errno = saved;
}

// A stop asked for from outside (kill -TSTP): the key wait gives the
// terminal back and stops (terminal_suspend.h).  Curses cannot be called
// from here.
static void terminal_signals_stop_asked(int) {
  int saved = errno;
  terminal_shared.stop_wanted = 1;
  terminal_signals_wake();
  errno = saved;
}

void terminal_signals_save() {
  terminal_signals.have_saved_modes = tcgetattr(STDIN_FILENO, &terminal_signals.saved_modes) == 0;
  // Dispositions before curses puts in its own, to be put back at the end.
  for (int i = 0; i < terminal_signals_fatal_count; ++i) {
    sigaction(terminal_signals_fatal[i], nullptr, &terminal_signals.old_fatal[i]);
  }
  sigaction(SIGWINCH, nullptr, &terminal_signals.old_winch);
  sigaction(SIGCONT, nullptr, &terminal_signals.old_cont);
  // Curses puts in a SIGTSTP handler of its own, which calls curses from
  // the handler; it is replaced by the one here.
  sigaction(SIGTSTP, nullptr, &terminal_signals.old_tstp);
}

void terminal_signals_install() {
  terminal_signals_build_restore_bytes();
  for (int i = 0; i < terminal_signals_fatal_count; ++i) {
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (terminal_signals.old_fatal[i].sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = terminal_signals_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(terminal_signals_fatal[i], &action, nullptr);
  }
  struct sigaction wake;
  std::memset(&wake, 0, sizeof wake);
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = SA_RESTART;
  wake.sa_handler = terminal_signals_window_changed;
  sigaction(SIGWINCH, &wake, nullptr);
  wake.sa_handler = terminal_signals_continued;
  sigaction(SIGCONT, &wake, nullptr);
  if (terminal_signals_can_stop()) {
    wake.sa_handler = terminal_signals_stop_asked;
    sigaction(SIGTSTP, &wake, nullptr);
  }
}

void terminal_signals_remove() {
  for (int i = 0; i < terminal_signals_fatal_count; ++i) {
    sigaction(terminal_signals_fatal[i], &terminal_signals.old_fatal[i], nullptr);
  }
  sigaction(SIGWINCH, &terminal_signals.old_winch, nullptr);
  sigaction(SIGCONT, &terminal_signals.old_cont, nullptr);
  sigaction(SIGTSTP, &terminal_signals.old_tstp, nullptr);
}

bool terminal_signals_can_stop() { return terminal_signals.old_tstp.sa_handler != SIG_IGN; }

void terminal_signals_stop(bool whole_job) {
  // The default action for the moment of the stop, and SIGTSTP let
  // through should the caller have blocked it.
  struct sigaction stop;
  std::memset(&stop, 0, sizeof stop);
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only_stop;
  sigset_t old_mask;
  sigemptyset(&only_stop);
  sigaddset(&only_stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only_stop, &old_mask);
  // A signal a process sends itself, unblocked, is acted on before kill
  // returns: it returns once the process is continued.  In a process
  // group that no shell looks after (an orphaned one) the system drops
  // the stop and it returns at once.
  kill(whole_job ? 0 : getpid(), SIGTSTP);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}
