// A program run in a terminal for end-to-end tests: a private tmux server
// (its own socket and configuration in a temporary directory), one detached
// session of a chosen size whose only pane runs the program, keys sent with
// send-keys and the screen read back with capture-pane.
//
// Every wait polls against a deadline, so a program that never shows what
// a test waits for fails that test instead of hanging it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How long a wait gives the program before it fails: generous, since a
// wait returns as soon as what it waits for is there and the machine may
// be busy with other tests.
inline constexpr int tmux_session_wait_ms = 20000;

struct tmux_session_options {
  std::vector<std::string> command;  // program and arguments, run directly (no shell)
  std::string working_directory;     // empty: the session's private directory
  int columns = 80;
  int rows = 25;
  std::string term = "xterm-256color";  // TERM inside the pane
  std::string lang = "C.UTF-8";         // LANG inside the pane (LC_ALL is unset)
  std::vector<std::string> environment;  // more NAME=value settings for the program
  // Run the program from a shell that prints "SHELL BEFORE", keeps the
  // terminal modes (stty -g) before and after it, and then prints
  // "PROGRAM EXIT=<status>" and stays, so that the screen and the terminal
  // it leaves behind can be examined.
  bool in_shell = false;
  // Run the program as a job of an interactive shell with job control
  // (sh -i, its prompt tmux_session_prompt), typed at the prompt as a user
  // types it, so that Ctrl-Z, fg and the shell's job messages can be
  // tried.  First the shell sets the window title to
  // tmux_session_shell_title, prints "SHELL BEFORE" and keeps the terminal
  // modes (stty -g); the program's process id goes to the "pid" file.
  // tmux_session_wait_shell_exit and tmux_session_expect_restored work as
  // for in_shell.
  bool job_shell = false;
  // With job_shell: the program runs under a script that waits for it, so
  // that the job is two processes.
  bool job_wrapped = false;
};

// The job shell's prompt, and the window title it sets before the program.
inline constexpr char tmux_session_prompt[] = "qj7$ ";
inline constexpr char tmux_session_shell_title[] = "the shell's own title";

struct tmux_session {
  std::string directory;  // private: socket, configuration, files of the test
  std::string socket;
  std::string config;
  bool running = false;
  bool in_shell = false;   // in_shell or job_shell
  bool job_shell = false;
};

// Starts the server and the program, and checks the window has the size
// asked for.  False (with the reason in *error) when tmux cannot be run.
bool tmux_session_start(tmux_session* session, const tmux_session_options& options, std::string* error);

// Kills the server and removes the private directory.  Safe to call twice.
void tmux_session_kill(tmux_session* session);

// A path inside the session's private directory.
std::string tmux_session_path(const tmux_session* session, const std::string& name);

// Named keys as tmux spells them (Up, BSpace, C-s, KPEnter ...), one
// send-keys each.
bool tmux_session_send_keys(tmux_session* session, const std::vector<std::string>& keys);
// Text typed literally (send-keys -l).
bool tmux_session_send_text(tmux_session* session, const std::string& text);
// A line typed literally, then Enter: a command for the job shell.
bool tmux_session_type_line(tmux_session* session, const std::string& line);
// Raw bytes written to the program as the terminal would send them
// (send-keys -H).
bool tmux_session_send_bytes(tmux_session* session, const std::string& bytes);

// The screen, one string of UTF-8 text per row, each padded with blanks to
// the width of the window.
std::vector<std::string> tmux_session_capture(tmux_session* session);

// One cell of a captured screen with its colours: curses colour numbers
// (0-15, 16-255 for the 256-colour cube) or -1 for the terminal's default.
struct tmux_session_cell {
  std::string text;  // the character, UTF-8
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
  bool line_drawing = false;  // drawn from the VT100 line-drawing set (text is its letter)

  bool operator==(const tmux_session_cell&) const = default;
};

// The screen with colours and attributes (capture-pane -e), row by row.
std::vector<std::vector<tmux_session_cell>> tmux_session_capture_cells(tmux_session* session);

// Columns [column, column + width) of a captured row, counted in
// characters.
std::string tmux_session_screen_text(const std::vector<std::string>& screen, int row, int column, int width);

// Waits until `text` appears anywhere on the screen (true) or the deadline
// passes (false).
bool tmux_session_wait_for_text(tmux_session* session, const std::string& text, int timeout_ms = tmux_session_wait_ms);
// Waits until `text` is on no row of the screen.
bool tmux_session_wait_for_no_text(tmux_session* session, const std::string& text, int timeout_ms = tmux_session_wait_ms);
// Waits until `text` stands at (row, column).
bool tmux_session_wait_for_text_at(tmux_session* session, int row, int column, const std::string& text,
                                   int timeout_ms = tmux_session_wait_ms);

// Waits until the whole screen is `screen`.
bool tmux_session_wait_for_screen(tmux_session* session, const std::vector<std::string>& screen,
                                  int timeout_ms = tmux_session_wait_ms);
// Waits until `found` says yes to the screen with its colours.
bool tmux_session_wait_for_cells(tmux_session* session,
                                 const std::function<bool(const std::vector<std::vector<tmux_session_cell>>&)>& found,
                                 int timeout_ms = tmux_session_wait_ms);

// A tmux format for the pane (#{cursor_flag}, #{alternate_on} ...).
std::string tmux_session_format(tmux_session* session, const std::string& format);
// Waits until the format gives `value`.
bool tmux_session_wait_for_format(tmux_session* session, const std::string& format, const std::string& value,
                                  int timeout_ms = tmux_session_wait_ms);

// How many bytes the program has read so far, from its terminal or
// anything else (rchar of /proc/<pid>/io); -1 when it cannot be told.
// Shows that a key that has no visible effect has been taken in.
long long tmux_session_bytes_read(tmux_session* session);
// Waits until the program has read at least `count` bytes in all.
bool tmux_session_wait_bytes_read(tmux_session* session, long long count, int timeout_ms = tmux_session_wait_ms);

// Waits until the file at `path` exists and holds `text`.
bool tmux_session_wait_for_file_text(const std::string& path, const std::string& text,
                                     int timeout_ms = tmux_session_wait_ms);

// Waits for the program to end; *status is its exit status, or 128 + n
// when signal n ended it.  False when it is still running at the deadline.
bool tmux_session_wait_exit(tmux_session* session, int* status, int timeout_ms = tmux_session_wait_ms);

// Resizes the window (and so the program's terminal).
bool tmux_session_resize(tmux_session* session, int columns, int rows);

// Any other tmux command on the session's server (pipe-pane ...); *out
// gets what it printed.
bool tmux_session_command(tmux_session* session, const std::vector<std::string>& arguments, std::string* out = nullptr);

// The process id of the program (in the pane, or under the shell).
int tmux_session_pid(tmux_session* session);

// For a program run in_shell: waits for the shell to report its exit
// status (128 + n for signal n).  For job_shell: waits for the program to
// end, then has the shell report its status and keep the terminal modes.
bool tmux_session_wait_shell_exit(tmux_session* session, int* status, int timeout_ms = tmux_session_wait_ms);

// For a program run in_shell (or job_shell), after it ended: checks (with test
// expectations) that the terminal is as before the program started: the
// same modes, the shell's screen back with no trace of `program_text`, no
// alternate screen, the cursor visible, keypad and cursor keys in normal
// mode, and the shell's later text in the terminal's own colours.
void tmux_session_expect_restored(tmux_session* session, const std::string& program_text);

// A program run outside tmux, for the cases that must not have a
// terminal: standard input from `input_path`, standard output and error
// collected.
struct tmux_session_process_result {
  bool finished = false;  // false: killed at the deadline
  int status = -1;        // exit status, or 128 + n for signal n
  std::string out;
  std::string err;
};

tmux_session_process_result tmux_session_run_process(const std::vector<std::string>& command, const std::string& input_path,
                                     const std::vector<std::string>& environment, int timeout_ms = tmux_session_wait_ms);
