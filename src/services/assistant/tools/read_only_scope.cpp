#include "services/assistant/tools/read_only_scope.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "domain/database/database_provider.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_style.h"

namespace quillmere {
namespace {

// The first cell of a one-row read as text; none when the server answered NULL or nothing.
std::optional<std::string> read_text(DatabaseProvider& provider, const std::string& query) {
  const QueryResult result = provider.execute_read(query, {});
  if (result.rows.size() == 0 || result.rows.cell_count(0) == 0) return std::nullopt;
  const Json value = result.rows.cell_json(0, 0);
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : value.dump();
}

void run(DatabaseProvider& provider, const std::string& statement) { provider.execute_write(statement, {}); }

// Runs `body`, then `undo` whatever happened. The body's error wins; the undo's error is thrown
// only after a body that succeeded.
void run_then_undo(const std::function<void()>& body, const std::function<void()>& undo) {
  std::exception_ptr failure;
  try {
    body();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    undo();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// The provider's own transaction: the one way to run several statements on one of its server
// sessions (the others are pooled), a session opened for it and closed when it ends.
void in_provider_transaction(DatabaseProvider& provider, const std::function<void()>& body) {
  provider.begin_transaction();
  run_then_undo(body, [&] {
    if (provider.is_in_transaction()) provider.rollback_transaction();
  });
}

using ScopeBody = std::function<void(bool server_time_limit)>;

void postgres_scope(DatabaseProvider& provider, const ToolStatementScope& scope, const ScopeBody& body) {
  in_provider_transaction(provider, [&] {
    run(provider, "SET TRANSACTION READ ONLY");
    run(provider, fmt::format("SET LOCAL statement_timeout = {}", scope.time_limit.count()));
    body(true);
  });
}

// MariaDB limits any statement by max_statement_time (seconds), MySQL a SELECT by
// max_execution_time (milliseconds). The transaction's session is closed at its end, so the
// database and the limit chosen here reach no other statement.
void mysql_scope(DatabaseProvider& provider, const ToolStatementScope& scope, const ScopeBody& body) {
  in_provider_transaction(provider, [&] {
    // The access mode of a transaction is chosen when it starts: this one is ended to start a
    // read-only one in its session.
    run(provider, "ROLLBACK");
    if (scope.database) run(provider, "USE " + quote_identifier(SqlStyle::MySql, *scope.database));
    const bool mariadb =
        read_text(provider, "SELECT VERSION()").value_or("").find("MariaDB") != std::string::npos;
    run(provider, mariadb ? fmt::format("SET SESSION max_statement_time = {:.3f}",
                                        static_cast<double>(scope.time_limit.count()) / 1000.0)
                          : fmt::format("SET SESSION max_execution_time = {}", scope.time_limit.count()));
    run(provider, "START TRANSACTION READ ONLY");
    body(true);
  });
}

// query_only makes SQLite refuse every write. It is set inside a transaction that is rolled back
// at the end; the provider replaces a connection whose settings a statement changed once the
// transaction ends, so the setting leaves with it (a read-only connection opens with it on).
void sqlite_scope(DatabaseProvider& provider, const ScopeBody& body) {
  in_provider_transaction(provider, [&] {
    run(provider, "PRAGMA query_only = 1");
    body(false);
  });
}

// SQL Server: the provider's transaction, rolled back at the end, in the scope's database. USE
// changes the database of the transaction's own session, which the pool resets (its database
// among the rest) when it takes the session back.
void sql_server_scope(DatabaseProvider& provider, const ToolStatementScope& scope, const ScopeBody& body) {
  in_provider_transaction(provider, [&] {
    if (scope.database) run(provider, "USE " + quote_identifier(SqlStyle::SqlServer, *scope.database));
    body(false);
  });
}

// Oracle: the provider's transaction (its one session), READ ONLY from its first statement,
// rolled back at the end. A read-only connection's provider begins it so itself.
void oracle_scope(DatabaseProvider& provider, const ToolStatementScope& scope, const ScopeBody& body) {
  in_provider_transaction(provider, [&] {
    if (!scope.read_only_connection) run(provider, "SET TRANSACTION READ ONLY");
    body(false);
  });
}

// ClickHouse has no session to scope: the tool's requests carry the scope's database and, for a
// user who may change settings, readonly=2 (reads, and settings only) and max_execution_time in
// whole seconds (rounded up). A user whose profile is readonly=1 may change no setting, readonly
// included (the server refuses the request): the server keeps that user to reads already, and
// the time limit is left to the caller.
void clickhouse_scope(DatabaseProvider& provider, const ToolStatementScope& scope, const ScopeBody& body) {
  auto* clickhouse = dynamic_cast<ClickHouseProvider*>(&provider);
  if (!clickhouse) return body(false);
  const bool settable = clickhouse->may_change_settings();
  std::vector<std::pair<std::string, std::string>> settings;
  if (settable) {
    const auto seconds = (scope.time_limit.count() + 999) / 1000;
    settings = {{"readonly", "2"}, {"max_execution_time", std::to_string(seconds)}};
  }
  if (scope.database) settings.emplace_back("database", *scope.database);
  clickhouse->set_statement_settings(std::move(settings));
  run_then_undo([&] { body(settable); }, [&] { clickhouse->set_statement_settings({}); });
}

}  // namespace

void run_in_read_only_scope(DatabaseProvider& provider, const ToolStatementScope& scope,
                            const ScopeBody& body) {
  switch (provider.sql_dialect()) {
    case SqlDialect::Postgres:
      return postgres_scope(provider, scope, body);
    case SqlDialect::MySql:
      return mysql_scope(provider, scope, body);
    case SqlDialect::Sqlite:
      return sqlite_scope(provider, body);
    case SqlDialect::SqlServer:
      return sql_server_scope(provider, scope, body);
    case SqlDialect::ClickHouse:
      return clickhouse_scope(provider, scope, body);
    case SqlDialect::Oracle:
      return oracle_scope(provider, scope, body);
    default:
      return body(false);
  }
}

}  // namespace quillmere
