#pragma once

#include <memory>
#include <string_view>

#include "domain/database/database_type.h"
#include "services/assistant/validators/statement_verdict.h"

namespace quillmere {

// The safety check a statement written by the AI model passes before a tool runs or explains it.
// Validators hold no state between calls and may be shared across threads.
class StatementValidator {
 public:
  virtual ~StatementValidator() = default;
  // Never throws: every problem, a text that does not parse included, is a Rejected verdict.
  virtual StatementVerdict validate(std::string_view statement) const = 0;
};

// The validator of the kind's dialect family, or one that refuses everything for a kind without.
std::unique_ptr<StatementValidator> statement_validator_for(DatabaseType kind);

}  // namespace quillmere
