#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/mongodb/command/shell_rule.h"

namespace quillmere {

class AttemptRecorder;

// Why a text does not match the grammar: where (a byte offset, and its line and column counted in
// characters from 1), what was expected there, and the six-line display text shown to the user.
struct ShellDiagnostic {
  std::size_t position = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  std::vector<ShellRule> expected;
  std::vector<ShellRule> unexpected;
  std::string message;
  std::string display;
};

// The diagnostic of a failed parse from what its recorder saw.
ShellDiagnostic shell_diagnostic_from_recorder(std::string_view text, const AttemptRecorder& recorder);
// A diagnostic with a message of its own at a position (the nesting limit).
ShellDiagnostic shell_diagnostic_at(std::string_view text, std::size_t position, std::string message);

// "expected ...", "unexpected ...; expected ...", "unexpected ..." or "unknown parsing error".
std::string shell_diagnostic_message(std::vector<ShellRule> expected, std::vector<ShellRule> unexpected);

}  // namespace quillmere
