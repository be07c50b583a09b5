// The primary-key columns of one table or view in key order, for the column registry; on the
// open transaction's connection while there is one, so a key created inside it is seen.
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "domain/database/describe_columns.h"
#include "morvath/wire/error.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/mssql/sql_server_provider.h"

namespace quillmere {

namespace {

// LEFT JOINs: a visible table without a key, or a view, still gives one row (NULL).
constexpr std::string_view kKeyLookup =
    "SELECT c.name FROM sys.objects o JOIN sys.schemas s ON s.schema_id = o.schema_id LEFT JOIN sys.indexes "
    "i "
    "ON i.object_id = o.object_id AND i.is_primary_key = 1 LEFT JOIN sys.index_columns ic ON ic.object_id = "
    "i.object_id AND ic.index_id = i.index_id AND ic.is_included_column = 0 LEFT JOIN sys.columns c ON "
    "c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE s.name = @P1 AND o.name = @P2 AND "
    "o.type IN ('U', 'V') ORDER BY ic.key_ordinal";

// The server's refusals for lack of a permission: the registry is told that no key information
// is available rather than that the table has no key.
bool permission_denied(const morvath::TdsClientError& e) {
  if (e.kind() != morvath::TdsErrorKind::Server) return false;
  const std::uint32_t n = e.server_number();
  return n == 229 || n == 297 || n == 300 || n == 916;
}

}  // namespace

MetadataAnswer<std::string> SqlServerProvider::get_primary_key_columns(const std::string&,
                                                                       const std::string& table_name) {
  const auto [schema, table] = split_qualified_name(table_name);
  const std::string display = schema + "." + table;
  const std::vector<morvath::TdsValue> params = {morvath::TdsValue::string(schema),
                                                 morvath::TdsValue::string(table)};
  std::vector<morvath::TdsRow> rows;
  bool denied = false;
  const MssqlCall call = [&](MssqlConnection& conn) -> boost::asio::awaitable<void> {
    denied = false;
    MssqlBatchResult sets;
    try {
      sets = co_await mssql_run_query_with_params(conn, kKeyLookup, params);
    } catch (const morvath::TdsClientError& e) {
      if (mssql_error_breaks_connection(conn, e) || !permission_denied(e)) throw;
      denied = true;
    }
    rows = sets.empty() ? std::vector<morvath::TdsRow>{} : std::move(sets.front());
  };
  const std::string prefix = fmt::format("primary-key lookup failed for {}: ", display);
  mssql_catalog_read(*transaction_, current_pool(), call, {AppErrorKind::QUERY_001, prefix.c_str()});
  if (denied) return MetadataAnswer<std::string>::permission_denied();
  if (rows.empty()) {
    throw AppError(
        AppErrorKind::RES_001,
        fmt::format("primary-key lookup: no visible relation {} (absent or not granted)", display));
  }
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    const morvath::TdsValue* cell = row.cells().empty() ? nullptr : &row.cells()[0];
    if (cell == nullptr || cell->is_null()) continue;
    if (cell->kind() != morvath::TdsValueKind::String) {
      throw AppError(AppErrorKind::QUERY_001,
                     fmt::format("{}undecodable key column: cannot interpret {} as a String value", prefix,
                                 morvath::tds_value_debug(*cell)));
    }
    keys.push_back(std::get<std::string>(cell->data()));
  }
  return MetadataAnswer<std::string>::found(std::move(keys));
}

}  // namespace quillmere
