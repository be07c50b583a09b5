#pragma once

#include <cstddef>
#include <vector>

#include "providers/database/mongodb/command/shell_rule.h"

namespace quillmere {

// Records, while the grammar runs, the furthest position any rule attempt started at and which rules
// were expected (or, inside a negative lookahead, unexpected) there. Lives for one parse.
class AttemptRecorder {
 public:
  // What the recorder looked like when an attempt started.
  struct Attempt {
    std::size_t position;
    std::size_t expected_length;
    std::size_t unexpected_length;
    std::size_t count;
  };

  Attempt begin(std::size_t position) const;
  void end(ShellRule rule, const Attempt& attempt, bool matched, bool in_negative_lookahead);

  std::size_t furthest() const { return furthest_; }
  const std::vector<ShellRule>& expected() const { return expected_; }
  const std::vector<ShellRule>& unexpected() const { return unexpected_; }

 private:
  std::size_t count_at(std::size_t position) const;
  void record(ShellRule rule, const Attempt& attempt, std::vector<ShellRule>& list);

  std::size_t furthest_ = 0;
  std::vector<ShellRule> expected_;
  std::vector<ShellRule> unexpected_;
};

}  // namespace quillmere
