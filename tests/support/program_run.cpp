/*
 * Runs the qj7memo binary as a child process and gathers its exit status, standard output and
 * standard error. A single plain run goes through tmux_session_run_process. Simultaneous and
 * measured runs share program_run_started_together, which forks the children, holds them at a
 * pipe, releases them together and then reaps them one by one against one deadline. Input and
 * output pass through files in the current directory, so a test has to be in its scratch directory
 * first.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_dir.h"
#include "support/tmux_session.h"

// The status follows tmux_session_decode_status: the exit code, or 128 plus the signal number.
program_run_result program_run(const std::vector<std::string>& arguments, const std::string& input) {
  test_dir_write_file("stdin.txt", input);
  std::vector<std::string> command = {QJ7_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const tmux_session_process_result r = tmux_session_run_process(command, "stdin.txt", {});
  EXPECT_TRUE(r.finished) << "the program did not end";
  return {r.status, r.out, r.err};
}

static long long program_run_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The runs of program_run_together, each with its ru_maxrss.
static std::vector<program_run_result> program_run_started_together(const std::vector<std::vector<std::string>>& arguments,
                                                                    const std::vector<std::string>& inputs,
                                                                    int timeout_ms, std::vector<long>* max_rss_kb) {
  EXPECT_EQ(arguments.size(), inputs.size());
  const size_t count = arguments.size();
  // The -1 stays for a run that is killed at the deadline.
  std::vector<program_run_result> results(count, program_run_result{-1, "", ""});
  // Sized before the pipe can fail, so that program_run_measured may read element 0 after an early
  // return as well.
  max_rss_kb->assign(count, 0);
  // The gate that holds the children back. Nothing is written to it: a read returns end of file
  // once the last copy of the write end is closed, which is why each child closes its inherited
  // copy first.
  int gate[2];
  if (::pipe(gate) != 0) {
    ADD_FAILURE() << "no pipe";
    return results;
  }
  std::vector<pid_t> children(count, -1);
  std::vector<int> end_fds(count, -1);
  for (size_t k = 0; k < count; ++k) {
    std::vector<std::string> command = {QJ7_BINARY};
    command.insert(command.end(), arguments[k].begin(), arguments[k].end());
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = ".run" + std::to_string(k) + ".out";
    const std::string err = ".run" + std::to_string(k) + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // Blocks until the gate opens; a signal that interrupts the read must not let this child go
      // early.
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::close(gate[0]);
      const int input = ::open(inputs[k].empty() ? "/dev/null" : inputs[k].c_str(), O_RDONLY);
      const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // 126 tells a failed redirection from 127, a failed exec.
      if (input < 0 || output < 0 || error < 0) ::_exit(126);
      ::dup2(input, STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(error, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    children[k] = pid;
    // A descriptor that becomes readable when the child ends: the wait
    // below sleeps on the ends themselves.
    end_fds[k] = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  ::close(gate[0]);
  ::close(gate[1]);   // every child goes on now
  // Counted from the opening of the gate, so the time spent forking is not charged to the runs.
  const long long deadline = program_run_now_ms() + timeout_ms;
  size_t left = count;
  while (left > 0) {
    for (size_t k = 0; k < count; ++k) {
      // Zero marks a child that has already been reaped.
      if (children[k] <= 0) continue;
      int status = 0;
      rusage usage{};
      // wait4 rather than waitpid, because it also gives the resource usage of this one child.
      if (::wait4(children[k], &status, WNOHANG, &usage) != children[k]) continue;
      children[k] = 0;
      --left;
      // A death by signal 11 is reported as 139, as a shell does.
      results[k].status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      (*max_rss_kb)[k] = usage.ru_maxrss;
    }
    if (left == 0) break;
    if (program_run_now_ms() > deadline) {
      for (pid_t& child : children) {
        if (child <= 0) continue;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = 0;
      }
      ADD_FAILURE() << "a run did not end within " << timeout_ms << " ms";
      break;
    }
    // Until a child ends or the time is up.  (Where the system gives no
    // descriptor of a child's end, the next child is waited for as it is.)
    std::vector<pollfd> ends;
    // Rebuilt on each pass, since the descriptor of a reaped child stays readable and would end
    // the poll at once.
    for (size_t k = 0; k < count; ++k) {
      if (children[k] > 0 && end_fds[k] >= 0) ends.push_back(pollfd{end_fds[k], POLLIN, 0});
    }
    if (ends.empty()) {
      for (pid_t child : children) {
        if (child <= 0) continue;
        // WNOWAIT leaves the ended child to be reaped, so that wait4 above can still collect its
        // status and usage.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        break;
      }
      continue;
    }
    // One millisecond more than is left, because the check above wants the clock past the
    // deadline: with 40 ms left, poll sleeps for up to 41.
    const long long left_ms = deadline - program_run_now_ms();
    ::poll(ends.data(), ends.size(), left_ms > 0 ? static_cast<int>(left_ms) + 1 : 0);
  }
  for (int fd : end_fds) {
    if (fd >= 0) ::close(fd);
  }
  // Read after every child has ended or been killed, so a killed run still hands over what it had
  // printed.
  for (size_t k = 0; k < count; ++k) {
    const std::string out = ".run" + std::to_string(k) + ".out";
    const std::string err = ".run" + std::to_string(k) + ".err";
    results[k].out = test_dir_read_file(out);
    results[k].err = test_dir_read_file(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
  }
  return results;
}

std::vector<program_run_result> program_run_together(const std::vector<std::vector<std::string>>& arguments,
                                                     const std::vector<std::string>& inputs, int timeout_ms) {
  std::vector<long> ignored;
  return program_run_started_together(arguments, inputs, timeout_ms, &ignored);
}

program_run_result program_run_measured(const std::vector<std::string>& arguments, const std::string& input_path,
                                        long* max_rss_kb, int timeout_ms) {
  std::vector<long> peaks;
  const std::vector<program_run_result> results =
      program_run_started_together({arguments}, {input_path}, timeout_ms, &peaks);
  *max_rss_kb = peaks[0];
  return results[0];
}
