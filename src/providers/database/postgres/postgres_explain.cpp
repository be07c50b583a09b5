#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_plan_tree.h"
#include "providers/database/postgres/postgres_provider.h"
#include "providers/database/runtime/paged_query.h"

namespace quillmere {

ExplainResult PostgresProvider::run_explain(const std::string& query, bool analyze) {
  const std::string statement = strip_explain_keyword(query);
  std::string text;
  ExplainFormat format = ExplainFormat::Text;
  switch (flavor_) {
    case PostgresFlavor::PostgreSQL:
      text = (analyze ? "EXPLAIN (ANALYZE, FORMAT JSON) " : "EXPLAIN (FORMAT JSON) ") + statement;
      format = ExplainFormat::Json;
      break;
    case PostgresFlavor::CockroachDB:
      text = (analyze ? "EXPLAIN ANALYZE " : "EXPLAIN ") + statement;
      break;
    case PostgresFlavor::Redshift:
      // Redshift has no measured plan; both operations estimate.
      text = "EXPLAIN " + statement;
      break;
  }
  const QueryResult result = execute_read(text, {});
  return pg_explain_result_from_rows(query, format, result.rows);
}

ExplainResult PostgresProvider::explain(const std::string& query) { return run_explain(query, false); }

ExplainResult PostgresProvider::explain_analyze(const std::string& query) { return run_explain(query, true); }

}  // namespace quillmere
