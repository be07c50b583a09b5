#pragma once

#include "services/assistant/validators/statement_validator.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The validator of one dialect family (PostgreSQL, MySQL, SQLite, SQL Server, ClickHouse or
// Oracle): one statement only, no blocked function anywhere in it (nor, on SQL Server, a locking
// table hint), then a verdict by statement kind.
class DialectValidator final : public StatementValidator {
 public:
  explicit DialectValidator(SqlDialect family) : family_(family) {}
  StatementVerdict validate(std::string_view statement) const override;

 private:
  SqlDialect family_;
};

}  // namespace quillmere
