// Feeds arbitrary bytes to the SQL text utilities, the statement parser and the assistant's
// statement validators: none may crash, hang, run super-linearly or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/database/database_type.h"
#include "services/assistant/validators/statement_validator.h"
#include "support/error/app_error.h"
#include "support/sql/redact_secrets.h"
#include "support/sql/script_splitter.h"
#include "support/sql/single_table_select.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_parser.h"
#include "support/sql/statement_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  // The view covers the input in place, with no terminating zero byte behind it, so the utilities
  // must stop at the given size.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (SqlStyle style :
       {SqlStyle::MySql, SqlStyle::Postgres, SqlStyle::Sqlite, SqlStyle::SqlServer, SqlStyle::Other}) {
    // A script the splitter rejects with AppError is a normal outcome; another exception type
    // leaves the function and ends the run.
    try {
      split_sql_script(text, style);
    } catch (const AppError&) {
    }
  }
  for (SqlDialect dialect : {SqlDialect::Postgres, SqlDialect::MySql, SqlDialect::Sqlite,
                             SqlDialect::SqlServer, SqlDialect::ClickHouse}) {
    // These calls stand outside the try, so even an AppError from them counts as a failure: they
    // must cope with malformed text without throwing.
    classify_sql_statement(text, dialect);
    inspect_query_for_limit(text, dialect);
    parse_single_table_select(text, dialect);
    parse_sql_statements(text, dialect);
  }
  // Casting the counter needs the DatabaseType values to run from 0 without gaps, each with a
  // validator to dereference.
  for (std::uint8_t kind = 0; kind < kDatabaseTypeCount; ++kind)
    statement_validator_for(static_cast<DatabaseType>(kind))->validate(text);
  redact_secrets(text);
  statement_type_of(text);
  return 0;
}
