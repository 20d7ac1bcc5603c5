// Run the built program without a terminal: arguments, standard input,
// and what it printed and ended with.
#pragma once

#include <string>
#include <vector>

struct program_run_result {
  int status;
  std::string out;
  std::string err;
};

// qj7memo with `arguments`, `input` on its standard input (through the
// file stdin.txt in the current directory); a test failure when it does
// not end.
program_run_result program_run(const std::vector<std::string>& arguments, const std::string& input = "");

// qj7memo runs started at one moment: every child is made first and waits,
// and all go on at once.  Run k has `arguments[k]` and reads the file
// `inputs[k]` ("" for none) as its standard input; what it printed is
// gathered through the files .run<k>.out and .run<k>.err of the current
// directory, removed again.  A test failure when one has not ended within
// `timeout_ms` (it is then killed and its status is -1).
std::vector<program_run_result> program_run_together(const std::vector<std::vector<std::string>>& arguments,
                                                     const std::vector<std::string>& inputs, int timeout_ms = 60000);

// One run as program_run_together makes it, with the peak resident memory
// of its process (ru_maxrss from wait4, in KB) in *max_rss_kb.  The peak
// never shows less than what this process held when it made the child.
program_run_result program_run_measured(const std::vector<std::string>& arguments, const std::string& input_path,
                                        long* max_rss_kb, int timeout_ms = 60000);
