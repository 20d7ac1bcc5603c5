/*
 * Feeds `input` to the built binary through stdin.txt and returns its status and both outputs;
 * after a timeout the caller still gets a result, with a test failure recorded.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include "support/test_dir.h"
#include "support/tmux_session.h"

program_run_result program_run(const std::vector<std::string>& arguments, const std::string& input) {
  test_dir_write_file("stdin.txt", input);
  std::vector<std::string> command = {QJ7_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const tmux_session_process_result r = tmux_session_run_process(command, "stdin.txt", {});
  EXPECT_TRUE(r.finished) << "the program did not end";
  return {r.status, r.out, r.err};
}
