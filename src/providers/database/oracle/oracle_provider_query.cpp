// The Oracle provider's statement operations: parameters are converted and the query id
// registered before the connection slot is taken, then one request goes to the worker thread.
#include <spdlog/spdlog.h>

#include "domain/database/query_result.h"
#include "providers/database/oracle/oracle_cancel.h"
#include "providers/database/oracle/oracle_edit_statements.h"
#include "providers/database/oracle/oracle_provider.h"
#include "providers/database/oracle/oracle_query_params.h"
#include "providers/database/oracle/oracle_query_stream.h"
#include "providers/database/runtime/paged_query.h"
#include "support/text/trim_space.h"

namespace quillmere {

namespace {

using Registration = std::optional<OracleQueryRegistration>;

}  // namespace

// Turns the provider's current statement source into the tag that travels with a request. The
// switch has no default, so a compiler that checks enum switches can point out a source added
// later without a case.
OracleStatementOrigin OracleProvider::origin() const {
  switch (statement_source_.load()) {
    case StatementSource::Core:
      return OracleStatementOrigin::Core;
    case StatementSource::CoreRead:
      return OracleStatementOrigin::CoreRead;
    // Leaves the switch instead of returning, so the last return serves both User and a value that
    // matches no case.
    case StatementSource::User:
      break;
  }
  return OracleStatementOrigin::User;
}

// Shared path for reads that return one whole result. The origin is an argument, not read from
// origin() here, so that catalog_query can mark its statements CoreRead whatever the current
// source is.
QueryResult OracleProvider::run_query(const std::string& query, ParamList params, Registration registration,
                                      OracleStatementOrigin from) {
  // Converted outside the callback: an Inet or Array parameter throws RES_002 here, before a
  // connection slot is taken or anything is sent.
  OracleBindList binds = oracle_bind_values(params);
  return with_worker([&](const OracleWorkerHandle& handle) {
    // The callback captures by reference and moves the binds and the registration out, so it is
    // good for one run only. A second run would send the statement without its parameters.
    return oracle_worker_query(handle, query, std::move(binds), std::move(registration), from);
  });
}

std::uint64_t OracleProvider::run_execute(const std::string& query, ParamList params,
                                          Registration registration) {
  OracleBindList binds = oracle_bind_values(params);
  // Read before with_worker, so the tag is fixed when the call is made and a change of source
  // while it waits for the slot does not alter it.
  const OracleStatementOrigin from = origin();
  return with_worker([&](const OracleWorkerHandle& handle) {
    return oracle_worker_execute(handle, query, std::move(binds), std::move(registration), from);
  });
}

// Runs without a registration, so cancel_query has no id by which to find this statement. The
// trace lines carry lengths and counts, not the SQL text or the parameter values.
QueryResult OracleProvider::execute_read(const std::string& query, ParamList params) {
  spdlog::trace("execute_read provider=oracle query_len={} params_count={}", query.size(), params.size());
  QueryResult result = run_query(query, std::move(params), std::nullopt, origin());
  spdlog::trace("execute_read provider=oracle rows={}", result.rows.size());
  return result;
}

std::uint64_t OracleProvider::execute_write(const std::string& query, ParamList params) {
  spdlog::trace("execute_write provider=oracle query_len={} params_count={}", query.size(), params.size());
  const std::uint64_t affected = run_execute(query, std::move(params), std::nullopt);
  spdlog::trace("execute_write provider=oracle affected={}", affected);
  return affected;
}

QueryResult OracleProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                 ParamList params) {
  // Builds the registration in place under the query id before run_query waits for the slot, so
  // the id is already known to registry_ while the statement is still queued.
  Registration registration{std::in_place, registry_, query_id};
  return run_query(query, std::move(params), std::move(registration), origin());
}

std::uint64_t OracleProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                    const std::string& query, ParamList params) {
  // Stays empty when there is no id; the write then runs just as execute_write would, only without
  // the trace lines.
  Registration registration;
  if (query_id) registration.emplace(registry_, *query_id);
  return run_execute(query, std::move(params), std::move(registration));
}

// Pages by wrapping the caller's query as a subquery. With limit 50 and offset 100, " SELECT id
// FROM t ; " becomes SELECT * FROM (, SELECT id FROM t and ) qm_page OFFSET 100 ROWS FETCH FIRST
// 50 ROWS ONLY, on three lines. No ordering is added, so the order of rows across pages rests on
// the query itself.
QueryResult OracleProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                         std::uint64_t limit, std::uint64_t offset) {
  // A semicolon inside the parentheses would be a syntax error. The first trim exposes it at the
  // very end, and the second removes the blanks that stood before it.
  const std::string statement(trim_space(strip_trailing_semicolon(trim_space(query), SqlDialect::Oracle)));
  // The line break before the closing parenthesis matters: if the query ends in a "--" comment,
  // the parenthesis would otherwise become part of that comment.
  return execute_read("SELECT * FROM (\n" + statement + "\n) qm_page OFFSET " + std::to_string(offset) +
                          " ROWS FETCH FIRST " + std::to_string(limit) + " ROWS ONLY",
                      std::move(params));
}

void OracleProvider::execute_read_streaming(const std::string& query, ParamList params,
                                            std::size_t chunk_size, const ChunkCallback& on_chunk,
                                            const std::optional<QueryId>& query_id) {
  Registration registration;
  if (query_id) registration.emplace(registry_, *query_id);
  OracleBindList binds = oracle_bind_values(params);
  const OracleStatementOrigin from = origin();
  // The slot is held for the whole stream, because oracle_stream_query returns only after the last
  // chunk or an error, and on_chunk runs inside that span. The count it returns is dropped.
  with_worker([&](const OracleWorkerHandle& handle) {
    return oracle_stream_query(handle, query, std::move(binds), chunk_size, on_chunk, std::move(registration),
                               from);
  });
}

// Goes to the registry directly and not through with_worker, so it does not queue for the slot
// that the statement to be cancelled is holding.
CancelReport OracleProvider::cancel_query(const QueryId& query_id) {
  return OracleQueryCanceller(registry_).cancel(query_id);
}

std::shared_ptr<QueryCanceller> OracleProvider::query_canceller() const {
  return std::make_shared<OracleQueryCanceller>(registry_);
}

std::string OracleProvider::build_table_select(
    const std::optional<std::string>&, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  return build_oracle_table_select(table, filters, columns, column_types);
}

// Only builds the statements and returns them; nothing is sent from here. drop_object works the
// same way, whereas insert_rows runs what it builds.
std::vector<std::string> OracleProvider::truncate_table(const std::string&, const std::string& table,
                                                        const TruncateOptions&) {
  return build_oracle_truncate_sql(table);
}

std::uint64_t OracleProvider::insert_rows(const std::optional<std::string>&, const std::string& table,
                                          std::vector<Json> rows,
                                          const std::optional<std::map<std::string, std::string>>&) {
  // The whole batch becomes one statement with its parameters. Running it through execute_write
  // gives it the current origin and the same parameter conversion as any other write, and the
  // result is the affected count the worker reports.
  InsertStatement insert = build_oracle_insert_rows(table, rows);
  return execute_write(insert.sql, std::move(insert.params));
}

std::vector<std::string> OracleProvider::drop_object(const std::string&, const std::string& name,
                                                     DropObjectType type, const std::optional<std::string>&) {
  return build_oracle_drop_object_sql(type, name);
}

std::string OracleProvider::build_rename_table_sql(const std::string&, const std::string& old_name,
                                                   const std::string& new_name) const {
  return build_oracle_rename_table_sql(old_name, new_name);
}

// Returns the statement for the caller to run. Being const, it needs neither the worker nor the
// transaction state.
UpdateCellStatement OracleProvider::build_update_cell_sql(const std::string& table,
                                                          const std::vector<std::string>& key_columns,
                                                          const Json& row_key, const std::string& column,
                                                          const Json& new_value) const {
  return build_oracle_update_cell_sql(table, key_columns, row_key, column, new_value);
}

}  // namespace quillmere
