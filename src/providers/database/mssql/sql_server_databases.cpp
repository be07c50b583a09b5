// Creating, dropping and switching the SQL Server provider's databases.
#include <fmt/format.h>

#include "domain/backup_restore/url/with_database.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_tracked_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/crypto/secret_text.h"
#include "support/error/connection_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

// One statement on a pooled connection, not retried: a database created or dropped twice
// fails the second time.
void run_database_statement(const std::shared_ptr<MssqlPool>& pool, const std::string& sql,
                            MssqlFailureText failure) {
  if (!pool) throw not_connected_error();
  const MssqlCall call = [&sql](MssqlConnection& conn) -> boost::asio::awaitable<void> {
    co_await mssql_run_batch(conn, sql);
  };
  pool->block_on(mssql_run_untracked(pool, nullptr, call, failure));
}

// The connection string pointed at `database`: the main part up to its first ";", the database
// segment percent-encoded (so ";" and "?" in the name stay inside it), then the old query. Built
// in one buffer reserved first, so no copy of the password is left behind by a reallocation.
std::string with_database_segment(std::string_view connection_string, const std::string& database) {
  const auto query_at = connection_string.find('?');
  const std::string_view main = connection_string.substr(0, query_at);
  const std::string_view query = query_at == std::string_view::npos ? "" : connection_string.substr(query_at);
  const std::string_view head = main.substr(0, main.find(';'));
  const std::string name = percent_encode_unreserved(database);
  std::string out;
  out.reserve(head.size() + 10 + name.size() + query.size());
  out.append(head).append(";database=").append(name).append(query);
  return out;
}

}  // namespace

void SqlServerProvider::create_database(const std::string& name,
                                        const std::optional<std::map<std::string, std::string>>&) {
  run_database_statement(current_pool(), "CREATE DATABASE " + quote_identifier(SqlStyle::SqlServer, name),
                         {AppErrorKind::SCHEMA_005, "Create database failed: "});
}

void SqlServerProvider::drop_database(const std::string& name) {
  run_database_statement(current_pool(), "DROP DATABASE " + quote_identifier(SqlStyle::SqlServer, name),
                         {AppErrorKind::QUERY_001, "Drop database failed: "});
}

void SqlServerProvider::switch_database(const std::string& database) {
  std::optional<SecretText> current;
  {
    std::lock_guard lock(pool_mutex_);
    if (connection_string_) current = connection_string_->copy();
  }
  if (!current) throw not_connected_error();
  std::string next = with_database_segment(current->view(), database);
  const WipeTextOnExit wipe_next(next);
  // Connecting first keeps the old pool when the new database cannot be reached; on success the
  // held transaction belongs to the old database and is let go, as disconnect does.
  connect_with_config(next, config_);
  std::lock_guard slot(transaction_->mutex);
  transaction_->conn.release();
}

}  // namespace quillmere
