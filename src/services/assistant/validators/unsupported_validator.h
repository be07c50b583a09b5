#pragma once

#include "services/assistant/validators/statement_validator.h"

namespace quillmere {

// The validator of a kind without a SQL dialect: it refuses every statement unread.
class UnsupportedValidator final : public StatementValidator {
 public:
  explicit UnsupportedValidator(DatabaseType kind) : kind_(kind) {}
  StatementVerdict validate(std::string_view statement) const override;

 private:
  DatabaseType kind_;
};

}  // namespace quillmere
