#pragma once
// Runs a program to its end and collects what it printed, with some environment variables replaced.
#include <map>
#include <string>
#include <vector>

namespace korvalin::testing {

struct ProcessOutput {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
};

ProcessOutput run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

}  // namespace korvalin::testing
