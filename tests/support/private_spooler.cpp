/*
 * Runs a CUPS scheduler of the tests' own out of one directory, with a backend that appends each
 * job to a file. Preparing comes first and builds the folders, a copy of the CUPS helpers and the
 * configuration; starting then forks the scheduler and waits until its socket accepts a
 * connection. Queues and jobs are handled after that by the ordinary client programs, pointed at
 * the socket through CUPS_SERVER. The private_spooler object carries directory, socket and pid
 * from call to call, and a step that fails returns false with the reason in error.
 */
#include "support/private_spooler.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/tmux_session.h"

namespace fs = std::filesystem;

// A program of the spooler's packages: on PATH, or in the system folders
// that an ordinary user's PATH may leave out.
static std::string private_spooler_tool(const std::string& name) {
  // PATH is searched first, then the four fixed folders. Empty PATH parts are skipped: "/a::/b"
  // gives /a and /b. When nothing executable is found the result is empty, which callers test for.
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  std::stringstream list(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(list, folder, ':')) {
    if (!folder.empty()) folders.push_back(folder);
  }
  for (const char* f : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) folders.emplace_back(f);
  for (const std::string& f : folders) {
    std::string candidate = f + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string private_spooler_scheduler() { return private_spooler_tool("cupsd"); }

// An empty result means the spooler can be used; otherwise the text is the reason it cannot.
std::string private_spooler_unavailable() {
  if (private_spooler_scheduler().empty()) {
    return "cupsd is not installed here (Debian: cups-daemon cups-client; ./build.sh test installs them)";
  }
  if (geteuid() == 0 && getpwnam("lp") == nullptr) {
    return "running as root and there is no user lp for the scheduler's jobs (cupsd never runs them as root)";
  }
  return "";
}

static bool private_spooler_write(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  // The stream is closed by now. The mode is set explicitly because a new file gets no execute bit
  // from ofstream and the umask may narrow the rest.
  return chmod(path.c_str(), mode) == 0;
}

bool private_spooler_prepare(private_spooler* spooler, const std::string& directory, std::string* error) {
  const bool root = geteuid() == 0;
  spooler->directory = directory;
  spooler->socket = directory + "/cups.sock";
  const std::string d = directory;
  std::error_code failed;
  for (const char* sub : {"conf", "cache", "spool", "spool/tmp", "state", "log"}) {
    fs::create_directories(d + "/" + sub, failed);
    if (failed) {
      *error = "cannot make " + d + "/" + sub + ": " + failed.message();
      return false;
    }
  }
  // The scheduler's helpers (cups-exec runs every backend) and one backend
  // more.  An ordinary user cannot read the backends that run as root;
  // those are left out.
  for (auto entry = fs::recursive_directory_iterator("/usr/lib/cups", failed);
       !failed && entry != fs::recursive_directory_iterator(); entry.increment(failed)) {
    const fs::path to = fs::path(d + "/bin") / fs::relative(entry->path(), "/usr/lib/cups");
    // Trouble with a single entry goes into its own error code, so it does not end the walk, which
    // stops on `failed`.
    std::error_code skipped;
    // Links are tested first because is_directory follows them, and a link to a folder would be
    // taken for a folder.
    if (entry->is_symlink(skipped)) {
      fs::copy_symlink(entry->path(), to, skipped);
    } else if (entry->is_directory(skipped)) {
      // The walk gives a folder before its contents, so the target folder exists when its files
      // are copied.
      fs::create_directories(to, skipped);
    } else {
      fs::copy_file(entry->path(), to, skipped);
    }
  }
  // Copy errors were passed over above, so the one helper that jobs cannot do without is checked
  // by name.
  if (failed || !fs::exists(d + "/bin/daemon/cups-exec")) {
    *error = "cannot copy /usr/lib/cups: " + failed.message();
    return false;
  }
  fs::create_directories(d + "/bin/backend", failed);
  // Called without arguments, the script lists its device. A sixth argument is the job's file;
  // with fewer, the job comes on standard input. The URI "capture:/tmp/x" gives the output file
  // /tmp/x.
  const std::string backend =
      "#!/bin/sh\n"
      "# Appends the job to the file named in the device URI, capture:/path.\n"
      "if [ $# -eq 0 ]; then echo 'file capture \"Unknown\" \"Capture to a file\"'; exit 0; fi\n"
      "out=${DEVICE_URI#capture:}\n"
      "if [ $# -ge 6 ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n";
  // The execute bit for others matters: CUPS runs a backend that lacks it as root.
  if (!private_spooler_write(d + "/bin/backend/capture", backend, 0755)) {
    *error = "cannot write the capture backend";
    return false;
  }
  // Jobs never run as root: the scheduler's user must reach the folders,
  // through the folder that holds them too.
  if (root) {
    // The parent keeps its own bits and only gains search permission, so 0700 becomes 0711.
    // Folders further up are not changed and must already let the user through.
    struct stat parent{};
    const std::string up = fs::path(d).parent_path().string();
    if (chmod(d.c_str(), 0755) != 0 || stat(up.c_str(), &parent) != 0 ||
        chmod(up.c_str(), (parent.st_mode & 07777) | S_IXGRP | S_IXOTH) != 0) {
      *error = "cannot open " + d + " to the spooler's user";
      return false;
    }
  }
  // The folders named here must match those made at the top of this function.
  std::string files = "ServerRoot " + d + "/conf\n" + "ServerBin " + d + "/bin\n" + "CacheDir " + d + "/cache\n" +
                      "StateDir " + d + "/state\n" + "RequestRoot " + d + "/spool\n" + "TempDir " + d +
                      "/spool/tmp\n" + "ErrorLog " + d + "/log/error_log\n" + "AccessLog " + d +
                      "/log/access_log\n" + "PageLog " + d + "/log/page_log\n" + "Printcap " + d +
                      "/printcap\n" + "FileDevice No\n";
  if (root) files += "User lp\nGroup lp\nSystemGroup root\n";
  // No operation asks for authentication, so lpadmin and the other clients run without a password
  // prompt.
  const std::string server = "Listen " + spooler->socket +
                             "\n"
                             "LogLevel info\n"
                             "WebInterface No\n"
                             "Browsing No\n"
                             "DefaultAuthType None\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  if (!private_spooler_write(d + "/conf/cups-files.conf", files, 0644) ||
      !private_spooler_write(d + "/conf/cupsd.conf", server, 0644)) {
    *error = "cannot write the configuration";
    return false;
  }
  return true;
}

static bool private_spooler_answers(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Connecting proves that a process is listening; a socket file left on disk would not.
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The steady clock keeps deadlines right when the system time is changed.
static long long private_spooler_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool private_spooler_start(private_spooler* spooler, std::string* error) {
  const std::string cupsd = private_spooler_scheduler();
  if (cupsd.empty()) {
    *error = "cupsd is not installed";
    return false;
  }
  // On Linux sun_path has 108 bytes, so 107 characters fit with their zero and 108 are refused.
  if (spooler->socket.size() >= sizeof(sockaddr_un::sun_path)) {
    *error = "the socket path is too long: " + spooler->socket;
    return false;
  }
  const std::string conf = spooler->directory + "/conf/cupsd.conf";
  const std::string files = spooler->directory + "/conf/cups-files.conf";
  const std::string output = spooler->directory + "/log/cupsd.out";
  pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot fork";
    return false;
  }
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // -f keeps the scheduler in the foreground, so the forked pid stays the one to watch and to
    // stop.
    execl(cupsd.c_str(), cupsd.c_str(), "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    // _exit leaves the exit handlers and unwritten buffers inherited from the test program alone.
    // The parent notices the end in its wait loop.
    _exit(127);
  }
  spooler->pid = pid;
  const long long deadline = private_spooler_now_ms() + tmux_session_wait_ms;
  while (!private_spooler_answers(spooler->socket)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped, so its pid must not be signalled by a later stop.
      spooler->pid = -1;
      std::ifstream in(output);
      std::stringstream said;
      said << in.rdbuf();
      *error = "cupsd ended at once: " + said.str() + private_spooler_log(spooler);
      return false;
    }
    if (private_spooler_now_ms() > deadline) {
      *error = "cupsd never answered on " + spooler->socket + "\n" + private_spooler_log(spooler);
      // The log is read before this; stopping here leaves no scheduler running after a failed
      // start.
      private_spooler_stop(spooler);
      return false;
    }
    // Polling no descriptors is a 20 ms sleep.
    poll(nullptr, 0, 20);
  }
  return true;
}

void private_spooler_stop(private_spooler* spooler) {
  // This also guards kill, which takes 0 as the whole process group and -1 as every process it may
  // signal.
  if (spooler->pid <= 0) return;
  kill(spooler->pid, SIGTERM);
  const long long deadline = private_spooler_now_ms() + tmux_session_wait_ms;
  int status = 0;
  while (waitpid(spooler->pid, &status, WNOHANG) == 0) {
    if (private_spooler_now_ms() > deadline) {
      kill(spooler->pid, SIGKILL);
      // SIGKILL cannot be ignored, so this wait may block; it also reaps the process.
      waitpid(spooler->pid, &status, 0);
      break;
    }
    poll(nullptr, 0, 20);
  }
  spooler->pid = -1;
  // A killed scheduler does not remove its socket file.
  unlink(spooler->socket.c_str());
}

std::string private_spooler_server_setting(const private_spooler* spooler) { return "CUPS_SERVER=" + spooler->socket; }

static bool private_spooler_run(private_spooler* spooler, const std::vector<std::string>& command,
                                const std::string& input_path, std::string* error) {
  // private_spooler_tool gives an empty name for a program it did not find.
  if (command[0].empty()) {
    *error = "the spooler's client programs are not installed";
    return false;
  }
  tmux_session_process_result result =
      tmux_session_run_process(command, input_path, {private_spooler_server_setting(spooler), "LC_ALL=C"});
  if (result.finished && result.status == 0) return true;
  *error = command[0] + " failed (" + std::to_string(result.status) + "): " + result.out + result.err;
  return false;
}

bool private_spooler_add_capture_queue(private_spooler* spooler, const std::string& name,
                                       const std::string& capture_path, bool make_default, std::string* error) {
  int fd = open(capture_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // fchmod undoes what the umask took from 0666, because the backend may run as another user and
  // must be able to append.
  if (fd < 0 || fchmod(fd, 0666) != 0) {
    if (fd >= 0) close(fd);
    *error = "cannot make " + capture_path;
    return false;
  }
  close(fd);
  const std::string lpadmin = private_spooler_tool("lpadmin");
  // -E has to follow -p: there it enables the queue and lets it accept jobs, while ahead of it the
  // option asks for encryption.
  if (!private_spooler_run(spooler, {lpadmin, "-p", name, "-E", "-v", "capture:" + capture_path}, "", error)) {
    return false;
  }
  // The default is set in a second call, once the queue exists.
  return !make_default || private_spooler_run(spooler, {lpadmin, "-d", name}, "", error);
}

bool private_spooler_accept(private_spooler* spooler, const std::string& name, bool accept, std::string* error) {
  return private_spooler_run(spooler, {private_spooler_tool(accept ? "cupsaccept" : "cupsreject"), name}, "", error);
}

bool private_spooler_submit(private_spooler* spooler, const std::string& name, const std::string& text,
                            std::string* error) {
  const std::string input = spooler->directory + "/submitted.txt";
  if (!private_spooler_write(input, text, 0644)) {
    *error = "cannot write " + input;
    return false;
  }
  // Success means that lp handed the job over. The backend runs later, so a test has to wait for
  // the text in the capture file.
  return private_spooler_run(spooler, {private_spooler_tool("lp"), "-s", "-d", name}, input, error);
}

std::string private_spooler_log(const private_spooler* spooler) {
  // A log that does not exist yet gives an empty string, so error texts can be built at any stage.
  std::ifstream in(spooler->directory + "/log/error_log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
