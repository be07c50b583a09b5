#pragma once

#include <string>
#include <vector>

namespace quillmere::testing {

struct ProcessResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the quillmere executable with `args`, feeding `input` on standard input, with `env` entries
// ("NAME=value") added to the environment. Bounded by `timeout_seconds`.
ProcessResult run_quillmere(const std::vector<std::string>& args, const std::string& input = "",
                            const std::vector<std::string>& env = {}, int timeout_seconds = 60);

// Lines of `text` that are JSON objects (other lines, such as the migration runner's, are skipped).
std::vector<std::string> json_lines(const std::string& text);

}  // namespace quillmere::testing
