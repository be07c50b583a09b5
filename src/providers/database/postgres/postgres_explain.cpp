#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_bind.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_plan_tree.h"
#include "providers/database/postgres/pg_reply_budget_internal.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_single_row_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "providers/database/runtime/sql_client_error.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

constexpr const char* kExplainSavepoint = "qm_explain_analyze";

// Runs a measured plan, which executes the statement, so that nothing it does stays: in a
// transaction rolled back at once on a pooled connection, or inside the open transaction up to a
// savepoint that is rolled back to (which also clears a failure there). A function the statement
// calls may write although the classifier saw a read. The plan is read within the connection's
// reply caps; whatever stops the read (a cap too) undoes the statement first.
QueryResult read_undone(PgConnection& conn, bool pooled, const std::string& text, PgReplyCaps caps) {
  const std::string open = pooled ? "BEGIN" : std::string("SAVEPOINT ") + kExplainSavepoint;
  const std::string undo = pooled ? "ROLLBACK"
                                  : std::string("ROLLBACK TO SAVEPOINT ") + kExplainSavepoint +
                                        "; RELEASE SAVEPOINT " + kExplainSavepoint;
  conn.execute_simple(open);
  QueryResult result;
  try {
    result = pg_read_all(conn, text, PgBoundParams{}, caps, PgColumnOrigins::Unknown);
  } catch (...) {
    try {
      conn.execute_simple(undo);
    } catch (const PgClientFailure&) {
      // The statement's own failure is the one to report.
    }
    throw;
  }
  conn.execute_simple(undo);
  return result;
}

}  // namespace

ExplainResult PostgresProvider::run_explain(const std::string& query, bool analyze) {
  const PgTrackedCall tracked(target_->running);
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
      analyze = false;
      break;
  }
  if (!analyze) return pg_explain_result_from_rows(query, format, execute_read(text, {}).rows);
  const auto failed = [](const PgClientFailure& failure) {
    return sql_client_error_to_app_error(query_execution_error(failure.text()), failure.client());
  };
  try {
    const QueryResult result = pg_on_statement_connection(
        PgStatementOrigin::User, *transaction_, target_->busy, [this] { return require_pool(); }, failed,
        [&](PgConnection& conn, bool pooled) {
          return read_undone(conn, pooled, text, pg_reply_caps(config_));
        });
    return pg_explain_result_from_rows(query, format, result.rows);
  } catch (const PgClientFailure& failure) {
    throw failed(failure);
  }
}

ExplainResult PostgresProvider::explain(const std::string& query) { return run_explain(query, false); }

ExplainResult PostgresProvider::explain_analyze(const std::string& query) { return run_explain(query, true); }

}  // namespace quillmere
