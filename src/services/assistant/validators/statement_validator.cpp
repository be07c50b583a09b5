/*
 * Picks the validator for a database kind by the SQL dialect in the kind's descriptor; the caller
 * owns the new object.
 */
#include "services/assistant/validators/statement_validator.h"

#include "domain/database/database_kind.h"
#include "services/assistant/validators/dialect_validator.h"
#include "services/assistant/validators/unsupported_validator.h"

namespace quillmere {

std::unique_ptr<StatementValidator> statement_validator_for(DatabaseType kind) {
  const SqlDialect dialect = database_kind_descriptor(kind).dialect;
  switch (dialect) {
    case SqlDialect::Postgres:
    case SqlDialect::MySql:
    case SqlDialect::Sqlite:
    case SqlDialect::SqlServer:
    case SqlDialect::ClickHouse:
    case SqlDialect::Oracle:
      return std::make_unique<DialectValidator>(dialect);
    // A value outside the listed cases also leaves the switch and gets the validator that refuses
    // everything.
    case SqlDialect::None:
      break;
  }
  return std::make_unique<UnsupportedValidator>(kind);
}

}  // namespace quillmere
