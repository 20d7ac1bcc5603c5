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
