/*
 * Runs a program in a private tmux server, types at it and reads back its screen.
 * tmux_session_start sets up the directory, socket and configuration; from then on each tmux
 * command is a short client process made by tmux_session_run_process. The wait functions repeat a
 * check through tmux_session_poll until it holds or time runs out. In the shell modes, files in
 * the session's directory carry the process id and terminal modes to the test. Call
 * tmux_session_expect_restored after tmux_session_wait_shell_exit and before tmux_session_kill,
 * which deletes that directory.
 */
#include "support/tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_dir.h"

extern char** environ;

// One fixed name is enough, because each session has a server of its own behind its own socket.
static const char* const tmux_session_name = "qj7";

// The shell of in_shell: $1 the directory for its files, then the program
// and its arguments.  The program runs under a shell of its own that
// writes its process id and then becomes it.
static const char* const tmux_session_shell_script =
    "dir=$1; shift\n"
    "ulimit -c 0\n"
    "printf 'SHELL BEFORE\\n'\n"
    "stty -g > \"$dir/modes-before\"\n"
    "sh -c 'echo $$ > \"$0\"; exec \"$@\"' \"$dir/pid\" \"$@\"\n"
    "status=$?\n"
    "stty -g > \"$dir/modes-after\"\n"
    "printf 'PROGRAM EXIT=%d\\n' \"$status\"\n"
    "exec sleep 300\n";

// The job shell's script for job_wrapped: the program under a shell that
// waits for it, which writes its process id ($1) and becomes it.
static const char* const tmux_session_job_script = "sh -c 'echo $$ > \"$0\"; exec \"$@\"' \"$@\"\n";

// A file that does not exist reads as an empty string. The polling callers count on that: they
// look again until the shell has written it.
static std::string tmux_session_read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// No tmux command may take longer than this.
static constexpr int tmux_session_command_ms = 10000;
// The pause between two checks of a wait. A check usually costs at least one tmux client process,
// so a much shorter pause would mostly add load.
static constexpr int tmux_session_poll_ms = 25;

// The steady clock, so that a change of the system's time cannot stretch or cut a deadline.
static long long tmux_session_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static void tmux_session_sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The environment for a child: ours without the variables that would tie
// tmux to an outer tmux or override the locale, plus `extra`.
static std::vector<std::string> tmux_session_child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "TMUX" || name == "TMUX_PANE" || name == "LC_ALL";
    // An inherited variable gives way to one of the same name in `extra`: with LANG=C.UTF-8 there,
    // our own LANG is left out and the child does not see two.
    for (const std::string& x : extra) {
      if (x.substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The exit code as it is, or 128 plus the signal: a program ended by SIGKILL (9) gives 137.
static int tmux_session_decode_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Forks the command with both outputs on pipes and collects them while it runs, so that a child
// with much to say cannot block on a full pipe. `finished` is set when the child's end is seen
// within the time; after a timeout the result holds just the output read so far.
tmux_session_process_result tmux_session_run_process(const std::vector<std::string>& command,
                                                     const std::string& input_path,
                                                     const std::vector<std::string>& environment, int timeout_ms) {
  assert(!command.empty());
  tmux_session_process_result result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> env = tmux_session_child_environment(environment);
  // Both pointer arrays borrow the strings of `command` and `env`, which therefore have to stay
  // unchanged until the fork. They are built before it, so the child has little left to do ahead
  // of the exec.
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int input = open(input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY);
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Its own process group, so that the deadline can end it and anything
    // it started.
    setpgid(0, 0);
    // Looks the program up in PATH, which is how a plain "tmux" is found. 127 is the shell's own
    // status for a command that cannot be run.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The loop below reads both pipes whatever poll said, so a read with nothing waiting has to
  // return at once instead of blocking.
  for (int fd : {out_pipe[0], err_pipe[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  long long deadline = tmux_session_now_ms() + timeout_ms;
  // Read until the child has ended, not until the pipes close: a tmux
  // client leaves behind a server that may hold them open.
  bool ended = false;
  int wait_status = 0;
  for (;;) {
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // At most 5 ms, so that the end of a silent child is noticed soon. Once it has ended there is
    // nothing to wait for, and the pipes are merely drained.
    poll(fds, 2, ended ? 0 : 5);
    bool got = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        got = true;
      }
    }
    // The way out after a normal end: a whole pass in which neither pipe had anything more.
    if (ended && !got) break;
    if (!ended && waitpid(pid, &wait_status, WNOHANG) == pid) {
      ended = true;
      result.finished = true;
      result.status = tmux_session_decode_status(wait_status);
      // Goes round again instead of leaving, since the child may have written between the last
      // read and its end.
      continue;
    }
    if (!ended && tmux_session_now_ms() >= deadline) {
      // The group first, then the child by itself, in case it has not yet reached its setpgid call
      // and the group does not exist.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      break;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

// Runs one tmux command on the session's server; false when tmux fails.
static bool tmux_session_tmux(const tmux_session* session, const std::vector<std::string>& arguments,
                              std::string* out = nullptr) {
  // -S picks this session's own server, which keeps a developer's running tmux out of it, and -f
  // replaces the user's configuration. -u has tmux treat the terminal as UTF-8.
  std::vector<std::string> command = {"tmux", "-u", "-S", session->socket, "-f", session->config};
  command.insert(command.end(), arguments.begin(), arguments.end());
  tmux_session_process_result r =
      tmux_session_run_process(command, "", {"LANG=C.UTF-8"}, tmux_session_command_ms);
  // Filled after a failure too, with whatever the command wrote to its standard output.
  if (out != nullptr) *out = r.out;
  return r.finished && r.status == 0;
}

std::string tmux_session_path(const tmux_session* session, const std::string& name) {
  return session->directory + "/" + name;
}

// A word for the shell's command line, as it is.
static std::string tmux_session_shell_quote(const std::string& word) {
  // Within single quotes the shell takes everything literally except the quote itself, so that one
  // closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// In the job shell: the title, "SHELL BEFORE" and the modes, then the
// program's command line typed at the prompt.
static bool tmux_session_start_job(tmux_session* session, const tmux_session_options& options, std::string* error) {
  if (!tmux_session_wait_for_text(session, tmux_session_prompt)) {
    *error = "the job shell shows no prompt";
    return false;
  }
  // The output of stty -g is fields joined by colons. Waiting for a colon means waiting for the
  // content, because the redirection creates the file empty before stty has run.
  const std::string before = tmux_session_path(session, "modes-before");
  if (!tmux_session_type_line(session, "printf '\\033]2;%s\\007' " +
                                           tmux_session_shell_quote(tmux_session_shell_title) +
                                           "; printf 'SHELL BEFORE\\n'; stty -g > " +
                                           tmux_session_shell_quote(before)) ||
      !tmux_session_wait_for_file_text(before, ":")) {
    *error = "the job shell did not keep its terminal modes";
    return false;
  }
  // Both forms end up running a small shell that writes its process id and then execs the program.
  // As exec keeps the id, the number in the file is the program's own.
  std::string line;
  if (options.job_wrapped) {
    const std::string script = tmux_session_path(session, "job");
    std::ofstream(script) << tmux_session_job_script;
    line = "sh " + tmux_session_shell_quote(script);
  } else {
    line = "sh -c 'echo $$ > \"$0\"; exec \"$@\"'";
  }
  // The same tail serves both forms. Typed directly, the pid file becomes $0 of sh -c and the rest
  // its arguments; through the script, the words arrive as "$@" and are handed on to an inner sh
  // -c in the same order.
  line += " " + tmux_session_shell_quote(tmux_session_path(session, "pid"));
  for (const std::string& word : options.command) line += " " + tmux_session_shell_quote(word);
  if (!tmux_session_type_line(session, line)) {
    *error = "cannot type the program's command line";
    return false;
  }
  return true;
}

// Makes the directory and configuration, starts the server with the program or a shell in its one
// window, and checks the window's size. With job_shell, tmux_session_start_job then types the
// program's command line. When it returns true the program has been launched but need not have
// drawn anything, so a test waits for text next.
bool tmux_session_start(tmux_session* session, const tmux_session_options& options, std::string* error) {
  assert(!options.command.empty() && options.columns > 0 && options.rows > 0);
  session->directory = test_dir_make_temporary("qj7tmux");
  if (session->directory.empty()) {
    *error = "cannot make a temporary directory under " + test_dir_temporary_base();
    return false;
  }
  // The socket's path must fit a sockaddr_un: a one-letter name in the
  // private directory.
  session->socket = tmux_session_path(session, "s");
  session->config = tmux_session_path(session, "tmux.conf");
  // With >= there is room left for the terminating zero: where sun_path has 108 bytes, a path of
  // 107 characters is the longest that passes.
  if (session->socket.size() >= sizeof(sockaddr_un::sun_path)) {
    *error = "the temporary directory's path is too long for the tmux socket: " + session->socket;
    std::filesystem::remove_all(session->directory);
    session->directory.clear();
    return false;
  }
  {
    // The block closes the stream, so the whole configuration is on disk before tmux starts and
    // reads it.
    std::ofstream config(session->config);
    // Not window-size manual here: tmux 3.3 crashes creating the first
    // session with it set in the configuration; resize-window sets it for
    // the window when a test resizes.
    config << "set -g escape-time 0\n"
           << "set -g remain-on-exit on\n"
           << "set -g status off\n"
           << "set -g default-size " << options.columns << "x" << options.rows << "\n"
           << "set -g default-terminal " << options.term << "\n"
           << "set -g monitor-bell on\n"
           << "set -g bell-action any\n";
    if (!config) {
      *error = "cannot write the tmux configuration";
      return false;
    }
  }
  // The program's locale and terminal type are set by env inside the pane, apart from the tmux
  // client's own LANG=C.UTF-8. A test can therefore run the program in another locale while tmux
  // keeps working in UTF-8.
  std::vector<std::string> arguments = {"new-session", "-d", "-s", tmux_session_name,
                                        "-x", std::to_string(options.columns), "-y", std::to_string(options.rows),
                                        "-c", options.working_directory.empty() ? session->directory
                                                                                : options.working_directory,
                                        "--", "env", "-u", "LC_ALL", "LANG=" + options.lang, "TERM=" + options.term};
  // These go before the command, where env still takes NAME=value words as settings.
  arguments.insert(arguments.end(), options.environment.begin(), options.environment.end());
  if (options.job_shell) {
    // No start-up file ($ENV) for the shell: only the prompt is its own.
    arguments.insert(arguments.end(), {"env", "-u", "ENV", std::string("PS1=") + tmux_session_prompt, "sh", "-i"});
  } else {
    if (options.in_shell) {
      // For sh -c the word after the script is $0, so "shell" fills that place and the directory
      // becomes $1. The script shifts it away, which leaves the program and its arguments in "$@".
      arguments.insert(arguments.end(), {"sh", "-c", tmux_session_shell_script, "shell", session->directory});
    }
    arguments.insert(arguments.end(), options.command.begin(), options.command.end());
  }
  // Covers both shell modes: in either one the pane's process is a shell, and the pid and modes
  // files are written.
  session->in_shell = options.in_shell || options.job_shell;
  session->job_shell = options.job_shell;
  std::string out;
  if (!tmux_session_tmux(session, arguments, &out)) {
    *error = "tmux new-session failed: " + out;
    std::filesystem::remove_all(session->directory);
    return false;
  }
  // Set before the checks below, because their tmux_session_kill stops the server just when this
  // flag is true.
  session->running = true;
  // Tests address the screen by row and column, so a window of another size would make them fail
  // in places far from the cause.
  std::string size = tmux_session_format(session, "#{window_width}x#{window_height}");
  std::string wanted = std::to_string(options.columns) + "x" + std::to_string(options.rows);
  if (size != wanted) {
    *error = "the tmux window is " + size + ", not " + wanted;
    tmux_session_kill(session);
    return false;
  }
  if (options.job_shell && !tmux_session_start_job(session, options, error)) {
    tmux_session_kill(session);
    return false;
  }
  return true;
}

// Stops the server before removing the directory that holds its socket. Clearing `running` and
// `directory` makes a second call do nothing, and the error_code form keeps a failed removal from
// throwing during a test's clean-up.
void tmux_session_kill(tmux_session* session) {
  if (session->running) {
    tmux_session_tmux(session, {"kill-server"});
    session->running = false;
  }
  if (!session->directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(session->directory, ignored);
    session->directory.clear();
  }
}

// One tmux command for each key, in order. On a failure the keys before it have already been sent.
bool tmux_session_send_keys(tmux_session* session, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (!tmux_session_tmux(session, {"send-keys", "-t", tmux_session_name, key})) return false;
  }
  return true;
}

// With -l tmux does not look for key names: the text "Enter" arrives as five letters, while
// tmux_session_send_keys would press the key.
bool tmux_session_send_text(tmux_session* session, const std::string& text) {
  return tmux_session_tmux(session, {"send-keys", "-t", tmux_session_name, "-l", text});
}

bool tmux_session_type_line(tmux_session* session, const std::string& line) {
  return tmux_session_send_text(session, line) && tmux_session_send_keys(session, {"Enter"});
}

// For input that is neither a key name nor text, such as a broken escape sequence: the bytes 1b 5b
// are passed as the arguments "1b" and "5b".
bool tmux_session_send_bytes(tmux_session* session, const std::string& bytes) {
  std::vector<std::string> arguments = {"send-keys", "-t", tmux_session_name, "-H"};
  // Unsigned, so that a byte from 0x80 up is not sign-extended: E9 must print as e9, not as
  // ffffffe9 cut down to "ff".
  for (unsigned char c : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    arguments.push_back(hex);
  }
  return tmux_session_tmux(session, arguments);
}

// Asks tmux to expand a format such as #{window_width}. A failed command gives "", which the
// callers that want a number turn into 0 with atoi.
std::string tmux_session_format(tmux_session* session, const std::string& format) {
  std::string out;
  if (!tmux_session_tmux(session, {"display-message", "-p", "-t", tmux_session_name, format}, &out)) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Length of the UTF-8 character that starts with byte c.
static size_t tmux_session_utf8_length(unsigned char c) {
  // Tested from the longest form down. ASCII and stray continuation bytes both count as 1, so a
  // loop that steps by this length moves forward on any input.
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Screen columns in this code are indexes into this list, not byte offsets: "aéb" is four bytes
// but three entries.
static std::vector<std::string> tmux_session_split_characters(const std::string& row) {
  std::vector<std::string> characters;
  for (size_t i = 0; i < row.size();) {
    size_t n = tmux_session_utf8_length(static_cast<unsigned char>(row[i]));
    characters.push_back(row.substr(i, n));
    i += n;
  }
  return characters;
}

// The newline ends a line rather than separating two, so "a\n\nb\n" gives "a", "" and "b" with no
// empty line at the end.
static std::vector<std::string> tmux_session_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

static int tmux_session_width(tmux_session* session) {
  return std::atoi(tmux_session_format(session, "#{window_width}").c_str());
}

// The screen as one string per row, or an empty list when tmux fails. -N keeps trailing spaces,
// and the loop pads shorter rows to the window's width, so that two captures of the same screen
// compare equal.
std::vector<std::string> tmux_session_capture(tmux_session* session) {
  std::string out;
  if (!tmux_session_tmux(session, {"capture-pane", "-p", "-N", "-t", tmux_session_name}, &out)) return {};
  int width = tmux_session_width(session);
  std::vector<std::string> rows = tmux_session_lines(out);
  for (std::string& row : rows) {
    std::vector<std::string> characters = tmux_session_split_characters(row);
    while (static_cast<int>(characters.size()) < width) {
      row += ' ';
      characters.push_back(" ");
    }
  }
  return rows;
}

// Clipped to the screen: a row outside it gives "", and a stretch that runs past the end of the
// row gives what is there. Column 5 with width 3 takes characters 5, 6 and 7.
std::string tmux_session_screen_text(const std::vector<std::string>& screen, int row, int column, int width) {
  if (row < 0 || row >= static_cast<int>(screen.size())) return "";
  std::vector<std::string> characters = tmux_session_split_characters(screen[row]);
  std::string text;
  for (int c = column; c < column + width && c < static_cast<int>(characters.size()); ++c) text += characters[c];
  return text;
}

// Applies the parameters of one SGR sequence to a cell's style.
static void tmux_session_apply_sgr(const std::string& parameters, tmux_session_cell* style) {
  // An empty parameter counts as 0, as terminals read it: "1;31" gives 1 and 31, and the empty
  // string of a bare ESC[m gives a single 0, a reset. The <= lets the loop take that last, empty
  // parameter.
  std::vector<int> values;
  size_t start = 0;
  while (start <= parameters.size()) {
    size_t end = parameters.find_first_of(";:", start);
    if (end == std::string::npos) end = parameters.size();
    values.push_back(end > start ? std::atoi(parameters.substr(start, end - start).c_str()) : 0);
    start = end + 1;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    int v = values[i];
    if (v == 0) {
      // Line drawing is switched by SO and SI, not by SGR, so a reset of the colours and
      // attributes must leave it alone.
      bool line_drawing = style->line_drawing;
      *style = tmux_session_cell();
      style->line_drawing = line_drawing;
    } else if (v == 1) {
      style->bold = true;
    } else if (v == 2) {
      style->dim = true;
    } else if (v == 4) {
      style->underline = true;
    } else if (v == 5) {
      style->blink = true;
    } else if (v == 7) {
      style->reverse = true;
    } else if (v == 22) {
      style->bold = false;
      style->dim = false;
    } else if (v == 24) {
      style->underline = false;
    } else if (v == 25) {
      style->blink = false;
    } else if (v == 27) {
      style->reverse = false;
    } else if (v >= 30 && v <= 37) {
      style->foreground = v - 30;
    } else if (v == 39) {
      style->foreground = -1;
    } else if (v >= 40 && v <= 47) {
      style->background = v - 40;
    } else if (v == 49) {
      style->background = -1;
    } else if (v >= 90 && v <= 97) {
      // The bright colours follow the eight plain ones in the palette: 91 becomes 9, as 31 becomes
      // 1.
      style->foreground = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      style->background = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 1 < values.size()) {
      // The parameters of an extended colour have to be skipped along with it, or they would be
      // taken for attributes. In "38;5;208" the index moves past 5 and 208, and 208 becomes the
      // foreground; without the skip, the 5 would switch on blinking. A direct colour leaves -1,
      // the same value as the default colour.
      int colour = -1;
      if (values[i + 1] == 5 && i + 2 < values.size()) {
        colour = values[i + 2];
        i += 2;
      } else if (values[i + 1] == 2 && i + 4 < values.size()) {
        i += 4;  // direct colour: not a palette number
      }
      (v == 38 ? style->foreground : style->background) = colour;
    }
  }
}

// Like tmux_session_capture, but -e makes tmux include its escape sequences, which are followed
// here to give each character the style in force at that point.
std::vector<std::vector<tmux_session_cell>> tmux_session_capture_cells(tmux_session* session) {
  std::string out;
  if (!tmux_session_tmux(session, {"capture-pane", "-p", "-e", "-N", "-t", tmux_session_name}, &out)) return {};
  int width = tmux_session_width(session);
  std::vector<std::vector<tmux_session_cell>> screen;
  // tmux writes only the changes from the cell before, across the ends of
  // lines too: the style carries on from row to row.
  tmux_session_cell style;
  for (const std::string& line : tmux_session_lines(out)) {
    std::vector<tmux_session_cell> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\033') {
        // CSI ... m changes the style; other escapes (character set
        // selection) are skipped.
        if (i + 1 < line.size() && line[i + 1] == '[') {
          // A CSI sequence runs to its first byte from 0x40 to 0x7E. One that ends in something
          // other than m is passed over whole.
          size_t end = i + 2;
          while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
          if (end < line.size() && line[end] == 'm') tmux_session_apply_sgr(line.substr(i + 2, end - i - 2), &style);
          i = end + 1;
        } else {
          // ESC ( B, the choice of a character set, has three bytes; other escapes are taken as
          // two.
          i += i + 2 < line.size() && (line[i + 1] == '(' || line[i + 1] == ')') ? 3 : 2;
        }
        continue;
      }
      // tmux shows line-drawing characters between SO and SI.
      if (line[i] == '\016' || line[i] == '\017') {
        // SO (octal 016) turns line drawing on and SI (017) turns it off. Neither fills a cell, so
        // no column is added.
        style.line_drawing = line[i] == '\016';
        ++i;
        continue;
      }
      size_t n = tmux_session_utf8_length(static_cast<unsigned char>(line[i]));
      tmux_session_cell cell = style;
      cell.text = line.substr(i, n);
      row.push_back(cell);
      i += n;
    }
    while (static_cast<int>(row.size()) < width) {
      // Padding gets the default style rather than the one carried along, since the program wrote
      // nothing in these cells.
      tmux_session_cell blank;
      blank.text = " ";
      row.push_back(blank);
    }
    screen.push_back(row);
  }
  return screen;
}

// Checks `found` again and again until it says yes or the deadline passes.
template <typename Test>
static bool tmux_session_poll(int timeout_ms, Test found) {
  // The check comes before the look at the clock, so it runs at least once even with a timeout of
  // 0. The deadline does not interrupt a check, so a slow one can run past it.
  long long deadline = tmux_session_now_ms() + timeout_ms;
  for (;;) {
    if (found()) return true;
    if (tmux_session_now_ms() >= deadline) return false;
    tmux_session_sleep(tmux_session_poll_ms);
  }
}

// Polls the screen until `found` says yes or the deadline passes.
template <typename Test>
static bool tmux_session_wait_until(tmux_session* session, int timeout_ms, Test found) {
  // Takes a new capture for every check. A failed capture reaches `found` as an empty screen, and
  // each caller has to give the right answer for that.
  return tmux_session_poll(timeout_ms, [&] { return found(tmux_session_capture(session)); });
}

// Looks within single rows, so text that wraps from one row to the next is not found.
static bool tmux_session_screen_has(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& row : screen) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

bool tmux_session_wait_for_text(tmux_session* session, const std::string& text, int timeout_ms) {
  return tmux_session_wait_until(session, timeout_ms,
                                 [&](const std::vector<std::string>& screen) { return tmux_session_screen_has(screen, text); });
}

bool tmux_session_wait_for_no_text(tmux_session* session, const std::string& text, int timeout_ms) {
  // An empty screen means that the capture failed. Without this test it would pass for a screen
  // from which the text has gone.
  return tmux_session_wait_until(
      session, timeout_ms, [&](const std::vector<std::string>& screen) { return !screen.empty() && !tmux_session_screen_has(screen, text); });
}

bool tmux_session_wait_for_text_at(tmux_session* session, int row, int column, const std::string& text,
                                   int timeout_ms) {
  // Counted in characters, as tmux_session_screen_text does, so that text with accents or line
  // drawing is compared in full.
  int width = static_cast<int>(tmux_session_split_characters(text).size());
  return tmux_session_wait_until(session, timeout_ms, [&](const std::vector<std::string>& screen) {
    return tmux_session_screen_text(screen, row, column, width) == text;
  });
}

// The whole screen has to match, padding included, so `screen` is best taken from an earlier
// tmux_session_capture.
bool tmux_session_wait_for_screen(tmux_session* session, const std::vector<std::string>& screen, int timeout_ms) {
  return tmux_session_wait_until(session, timeout_ms,
                                 [&](const std::vector<std::string>& now) { return now == screen; });
}

bool tmux_session_wait_for_cells(tmux_session* session,
                                 const std::function<bool(const std::vector<std::vector<tmux_session_cell>>&)>& found,
                                 int timeout_ms) {
  // A failed capture is not shown to `found`, which may therefore rely on at least one row.
  return tmux_session_poll(timeout_ms, [&] {
    std::vector<std::vector<tmux_session_cell>> cells = tmux_session_capture_cells(session);
    return !cells.empty() && found(cells);
  });
}

bool tmux_session_wait_for_format(tmux_session* session, const std::string& format, const std::string& value,
                                  int timeout_ms) {
  return tmux_session_poll(timeout_ms, [&] { return tmux_session_format(session, format) == value; });
}

// Reads the rchar line of /proc/<pid>/io, the bytes the process has read so far by read calls of
// any kind, files as well as the terminal. -1 when there is no process id or the line cannot be
// read.
long long tmux_session_bytes_read(tmux_session* session) {
  int pid = tmux_session_pid(session);
  if (pid <= 0) return -1;
  std::istringstream in(tmux_session_read_file("/proc/" + std::to_string(pid) + "/io"));
  std::string name;
  long long count = -1;
  while (in >> name >> count) {
    if (name == "rchar:") return count;
  }
  return -1;
}

// `count` is a total since the process began, so waiting for ten more bytes takes an earlier
// tmux_session_bytes_read plus ten. This shows that input was read, not that the program has acted
// on it.
bool tmux_session_wait_bytes_read(tmux_session* session, long long count, int timeout_ms) {
  return tmux_session_poll(timeout_ms, [&] { return tmux_session_bytes_read(session) >= count; });
}

bool tmux_session_wait_for_file_text(const std::string& path, const std::string& text, int timeout_ms) {
  return tmux_session_poll(timeout_ms,
                           [&] { return tmux_session_read_file(path).find(text) != std::string::npos; });
}

// Waits for the end of the pane's own process, which is the shell when in_shell is set;
// tmux_session_wait_shell_exit is for that case. It depends on remain-on-exit in the
// configuration, which keeps the dead pane and its status to be asked for.
bool tmux_session_wait_exit(tmux_session* session, int* status, int timeout_ms) {
  long long deadline = tmux_session_now_ms() + timeout_ms;
  long long dead_since = -1;
  for (;;) {
    // The pane can be dead (its terminal closed) a moment before tmux has
    // the exit status: wait for one of status or signal.  tmux 3.3 now and
    // then misses the SIGCHLD of a program that ends while it is busy with
    // a command, and leaves it unreaped with no status; a SIGCHLD sent to
    // the server makes it look again.
    std::string state = tmux_session_format(session, "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}");
    if (state.rfind("1:", 0) == 0) {
      if (dead_since < 0) dead_since = tmux_session_now_ms();
      // After 200 ms without a result the server gets its nudge, and the time starts again, so the
      // nudge is repeated at that pace until a status appears or the deadline passes.
      if (tmux_session_now_ms() - dead_since > 200) {
        int server = std::atoi(tmux_session_format(session, "#{pid}").c_str());
        if (server > 0) kill(server, SIGCHLD);
        dead_since = tmux_session_now_ms();
      }
    }
    int dead = 0;
    char code[16] = "";
    char signal_number[16] = "";
    if (std::sscanf(state.c_str(), "%d:%15[0-9]:%15[0-9]", &dead, code, signal_number) >= 1 && dead == 1) {
      // sscanf stops at an empty field. "1:0:" gives the code 0, but in "1::15" the missing code
      // ends the scan before the signal, so that form is read a second time with the code left
      // out. "1::" yields neither, and the wait goes on.
      if (signal_number[0] == '\0' && state.size() > 2 && state.back() != ':') {
        std::sscanf(state.c_str(), "%d::%15[0-9]", &dead, signal_number);
      }
      if (signal_number[0] != '\0' && std::atoi(signal_number) > 0) {
        *status = 128 + std::atoi(signal_number);
        return true;
      }
      if (code[0] != '\0') {
        *status = std::atoi(code);
        return true;
      }
    }
    if (tmux_session_now_ms() >= deadline) return false;
    tmux_session_sleep(tmux_session_poll_ms);
  }
}

// True means that tmux has changed the window. The program redraws in its own time, so wait for
// the new screen before checking it.
bool tmux_session_resize(tmux_session* session, int columns, int rows) {
  return tmux_session_tmux(session, {"resize-window", "-t", tmux_session_name, "-x", std::to_string(columns), "-y",
                                     std::to_string(rows)});
}

// The program's process id. In the shell modes it comes from the pid file; a file that is missing
// or still empty reads as 0 and is tried again until tmux_session_wait_ms has passed, then the
// answer is -1.
int tmux_session_pid(tmux_session* session) {
  if (session->in_shell) {
    // The shell writes it as it starts the program.
    long long deadline = tmux_session_now_ms() + tmux_session_wait_ms;
    while (tmux_session_now_ms() < deadline) {
      int pid = std::atoi(tmux_session_read_file(tmux_session_path(session, "pid")).c_str());
      if (pid > 0) return pid;
      tmux_session_sleep(tmux_session_poll_ms);
    }
    return -1;
  }
  // Without a shell the pane's process is the program itself, because env replaces itself with it
  // and keeps the id. A failed query gives 0, so callers test for a positive number.
  return std::atoi(tmux_session_format(session, "#{pane_pid}").c_str());
}

// Waits for the line with which the shell reports the program's end. With in_shell the script
// prints it by itself; the job shell has to be asked, once the program is gone.
bool tmux_session_wait_shell_exit(tmux_session* session, int* status, int timeout_ms) {
  assert(session->in_shell);
  const std::string mark = "PROGRAM EXIT=";
  long long deadline = tmux_session_now_ms() + timeout_ms;
  if (session->job_shell) {
    // Once the program has gone (the shell has reaped it), the shell
    // reports its status and the modes; the typed line does not hold the
    // mark itself.
    const int pid = tmux_session_pid(session);
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and merely asks whether the process exists.
    if (!tmux_session_poll(timeout_ms, [&] { return kill(pid, 0) != 0 && errno == ESRCH; })) return false;
    // $? has to be saved first, since stty would replace it with its own status. The modes are
    // written before the mark is printed, so whoever sees the mark can read the file.
    if (!tmux_session_type_line(session, "status=$?; stty -g > " +
                                             tmux_session_shell_quote(tmux_session_path(session, "modes-after")) +
                                             "; printf 'PROGRAM %s=%d\\n' EXIT \"$status\"")) {
      return false;
    }
  }
  for (;;) {
    // atoi stops at the padding after the digits: "PROGRAM EXIT=3" followed by spaces gives 3.
    for (const std::string& row : tmux_session_capture(session)) {
      size_t at = row.find(mark);
      if (at != std::string::npos) {
        *status = std::atoi(row.c_str() + at + mark.size());
        return true;
      }
    }
    if (tmux_session_now_ms() >= deadline) return false;
    tmux_session_sleep(tmux_session_poll_ms);
  }
}

// Checks that the program left the terminal as it found it. It needs a successful
// tmux_session_wait_shell_exit before it, because the shell writes modes-after and the PROGRAM
// EXIT line just ahead of that.
void tmux_session_expect_restored(tmux_session* session, const std::string& program_text) {
  assert(session->in_shell);
  EXPECT_EQ(tmux_session_read_file(tmux_session_path(session, "modes-before")),
            tmux_session_read_file(tmux_session_path(session, "modes-after")))
      << "terminal modes changed";
  // These four are states of the terminal that escape sequences switch. stty does not know them,
  // so they are asked of tmux.
  EXPECT_EQ(tmux_session_format(session, "#{alternate_on}"), "0") << "still on the alternate screen";
  EXPECT_EQ(tmux_session_format(session, "#{cursor_flag}"), "1") << "cursor left hidden";
  EXPECT_EQ(tmux_session_format(session, "#{keypad_flag}"), "0") << "keypad left in application mode";
  EXPECT_EQ(tmux_session_format(session, "#{keypad_cursor_flag}"), "0") << "cursor keys left in application mode";
  std::string all;
  for (const std::string& row : tmux_session_capture(session)) all += row + "\n";
  EXPECT_NE(all.find("SHELL BEFORE"), std::string::npos) << "the shell's screen did not come back:\n" << all;
  EXPECT_EQ(all.find(program_text), std::string::npos) << "the program's screen is left over:\n" << all;
  // What the shell printed after the program is in the terminal's own
  // colours and character set.
  bool found = false;
  for (const std::vector<tmux_session_cell>& row : tmux_session_capture_cells(session)) {
    std::string text;
    for (const tmux_session_cell& cell : row) text += cell.text;
    // Only a row that begins with the text is the shell's report.
    if (text.find("PROGRAM EXIT") != 0) continue;
    found = true;
    // The twelve cells of "PROGRAM EXIT", which are sure to exist in a row that starts with it.
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(row[i].foreground, -1) << "column " << i;
      EXPECT_EQ(row[i].background, -1) << "column " << i;
      EXPECT_FALSE(row[i].bold || row[i].reverse || row[i].underline || row[i].line_drawing) << "column " << i;
    }
  }
  // Without this, a screen that lacks the report would pass, as the checks in the loop would not
  // have run.
  EXPECT_TRUE(found) << all;
}

// Lets a test run a tmux command that has no helper here, on the same private server. `out` may be
// null when the output is not wanted.
bool tmux_session_command(tmux_session* session, const std::vector<std::string>& arguments, std::string* out) {
  return tmux_session_tmux(session, arguments, out);
}
