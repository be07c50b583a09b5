// Showplan XML of a statement with its operator tree: the estimated plan (SHOWPLAN_XML) or the
// plan with run-time figures (STATISTICS XML), the option on only around the statement.
#include <boost/asio/awaitable.hpp>

#include "domain/database/explain_result.h"
#include "morvath/wire/error.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/mssql_plan_tree.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "support/error/connection_errors.h"

namespace quillmere {

namespace {

using boost::asio::awaitable;

// `runs`: the statement really runs (run-time figures), so it runs inside a transaction that is
// always rolled back: a plan never changes data.
struct PlanOption {
  const char* on;
  const char* off;
  bool runs;
};

constexpr PlanOption kEstimated{"SET SHOWPLAN_XML ON", "SET SHOWPLAN_XML OFF", false};
constexpr PlanOption kActual{"SET STATISTICS XML ON", "SET STATISTICS XML OFF", true};
constexpr char kBegin[] = "BEGIN TRANSACTION";
// Also after a statement whose error already ended the transaction.
constexpr char kRollback[] = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// The first column of every row of every result set, as text, in order.
std::string plan_text(const MssqlBatchResult& sets) {
  std::string raw;
  for (const auto& set : sets) {
    for (const auto& row : set) {
      if (auto text = mssql_optional_text(row, 0)) raw += *text;
    }
  }
  return raw;
}

// The option, the statement and the option off on one pooled connection (never the
// transaction's); the option is switched off also after a failed statement. A connection given
// back with the option still on is closed by the pool.
awaitable<std::string> run_with_option(std::shared_ptr<MssqlPool> pool, const std::string& statement,
                                       PlanOption option) {
  MssqlPooledConnection conn;
  try {
    conn = co_await mssql_pool_get(pool);
  } catch (const std::exception& e) {
    throw connection_acquire_error(e.what());
  }
  conn->session_option_pending = true;
  try {
    co_await mssql_run_batch(*conn, option.on);
  } catch (const morvath::TdsClientError& e) {
    if (mssql_error_breaks_connection(*conn, e)) throw mssql_connection_lost_error(*conn, e);
    throw AppError(AppErrorKind::QUERY_001, std::string(option.on) + ": " + e.what());
  }
  std::optional<AppError> failed;
  bool broken = false;
  std::string raw;
  const auto fail = [&](const morvath::TdsClientError& e, const std::string& what) {
    broken = mssql_error_breaks_connection(*conn, e);
    failed =
        broken ? mssql_connection_lost_error(*conn, e) : AppError(AppErrorKind::QUERY_001, what + e.what());
  };
  try {
    if (option.runs) co_await mssql_run_batch(*conn, kBegin);
    raw = plan_text(co_await mssql_run_batch(*conn, statement));
  } catch (const morvath::TdsClientError& e) {
    fail(e, "Explain failed: ");
  }
  if (option.runs && !broken) {
    try {
      co_await mssql_run_batch(*conn, kRollback);
    } catch (const morvath::TdsClientError& e) {
      // The connection still inside the transaction is closed at check-in, which ends it.
      if (!failed) fail(e, std::string(kRollback) + ": ");
    }
  }
  // A lost connection is closed at check-in with the option still marked on: nothing to switch
  // off, and a half-read response must not be waited for.
  if (broken) throw *failed;
  try {
    co_await mssql_run_batch(*conn, option.off);
    conn->session_option_pending = false;
  } catch (const morvath::TdsClientError& e) {
    if (failed) throw *failed;
    if (mssql_error_breaks_connection(*conn, e)) throw mssql_connection_lost_error(*conn, e);
    throw AppError(AppErrorKind::QUERY_001, std::string(option.off) + ": " + e.what());
  }
  if (failed) throw *failed;
  co_return raw;
}

}  // namespace

ExplainResult SqlServerProvider::run_explain(const std::string& query, bool analyze) {
  const std::string statement = strip_explain_keyword(query);
  const std::shared_ptr<MssqlPool> pool = require_pool();
  ExplainResult result;
  result.query = query;
  result.format = ExplainFormat::Text;
  result.raw = pool->block_on(run_with_option(pool, statement, analyze ? kActual : kEstimated));
  result.tree = mssql_plan_tree(result.raw);
  return result;
}

ExplainResult SqlServerProvider::explain(const std::string& query) { return run_explain(query, false); }

ExplainResult SqlServerProvider::explain_analyze(const std::string& query) {
  return run_explain(query, true);
}

}  // namespace quillmere
