#include "domain/database/statement_facts.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/sql/postgres_refused_functions.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {

// On a read-only connection, a read that calls a function the server runs in a read-only
// transaction although it acts (a large-object write, set_config, a signal, a file read, ...) or
// runs SQL from text is no read: it is refused as a write. Elsewhere it stays a read (a stream or
// EXPLAIN ANALYZE of pg_cancel_backend(...) is the user's to run).
StatementFacts PostgresProvider::statement_facts(const std::string& sql,
                                                 const RecognisedSql& recognised) const {
  StatementFacts facts = DatabaseProvider::statement_facts(sql, recognised);
  if (config_.read_only && facts.classification.is_read_only && postgres_refused_function(sql)) {
    facts.classification = StatementClassification{false, StatementKind::Write};
  }
  return facts;
}

}  // namespace quillmere
