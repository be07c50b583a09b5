/*
 * Runs catalogue statements and turns their results into rows read by column name.
 * pg_metadata_fetch_all picks the connection, pg_fetch_on executes and decodes, and PgCatalogRows
 * owns the cells and the name index. A PgCatalogRow only refers to both, so the PgCatalogRows it
 * came from must outlive it and stay in place.
 */
#include "providers/database/postgres/pg_catalog_query.h"

#include <nlohmann/json.hpp>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/runtime/sql_client_error.h"
#include "support/sql/quoting.h"

namespace quillmere {

std::optional<ResultRows::CellView> PgCatalogRow::view(std::string_view name) const {
  const auto found = index_.find(name);
  if (found == index_.end() || found->second >= rows_.cell_count(row_)) return std::nullopt;
  return rows_.cell(row_, found->second);
}

Json PgCatalogRow::at(std::string_view name) const {
  const auto found = index_.find(name);
  if (found == index_.end() || found->second >= rows_.cell_count(row_)) return nullptr;
  return rows_.cell_json(row_, found->second);
}

// Texts and flags are read from the cell as stored, without a document value between; a JSON
// cell (which may hold a string) goes through its document as the other readers do.
std::optional<std::string> PgCatalogRow::text(std::string_view name) const {
  const auto cell = view(name);
  if (cell && cell->type == CellType::Text) return std::string(cell->text);
  if (!cell || cell->type != CellType::Json) return std::nullopt;
  const Json value = at(name);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> PgCatalogRow::boolean(std::string_view name) const {
  const auto cell = view(name);
  if (cell && cell->type == CellType::Bool) return cell->boolean;
  if (!cell || cell->type != CellType::Json) return std::nullopt;
  const Json value = at(name);
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::int64_t> PgCatalogRow::int64(std::string_view name) const {
  const Json value = at(name);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    // int8 beyond 2^53 and oid arrive as decimal texts.
    try {
      std::size_t used = 0;
      const std::string text = value.get<std::string>();
      const std::int64_t parsed = std::stoll(text, &used);
      // stoll stops at the first character it cannot use: "12ab" gives 12 with 2 of 4 characters
      // used and is refused. Empty or out-of-range text throws, which also ends as none.
      if (used == text.size()) return parsed;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> PgCatalogRow::texts(std::string_view name) const {
  const Json value = at(name);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const Json& item : value) {
    // A NULL element is no string either, so {a,NULL} reads as none, not as a shortened list.
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

PgCatalogRows::PgCatalogRows(std::vector<std::string> names, ResultRows rows) : rows_(std::move(rows)) {
  // emplace keeps the first of equal names: columns a, b, a index as a=0 and b=1, and the third is
  // reachable only through cell().
  for (std::size_t i = 0; i < names.size(); ++i) index_.emplace(std::move(names[i]), i);
}

Json PgCatalogRows::cell(std::size_t row, std::size_t column) const {
  if (row >= rows_.size() || column >= rows_.cell_count(row)) return nullptr;
  return rows_.cell_json(row, column);
}

PgBoundParams pg_text_params(const std::vector<std::string>& values) {
  PgBoundParams params;
  // With the type declared, the server does not infer one from the statement. An empty string is
  // sent as a value, not as NULL.
  for (const std::string& value : values) params.push_back(PgParam{25, value, false});
  return params;
}

PgCatalogRows pg_fetch_on(PgConnection& conn, const std::string& sql, const PgBoundParams& params) {
  const PgResultPtr result = conn.execute(sql, params);
  PgRowDecoder decoder(result.get(), &conn.types());
  std::vector<std::string> names;
  // PQfname points into the PGresult, which is freed on return, so the names are copied.
  for (int i = 0; i < PQnfields(result.get()); ++i) names.emplace_back(PQfname(result.get(), i));
  ResultRows rows;
  for (int row = 0; row < PQntuples(result.get()); ++row) decoder.decode_row(result.get(), row, rows);
  return PgCatalogRows(std::move(names), std::move(rows));
}

PgCatalogRows pg_fetch_all_rows(PgPool& pool, const std::string& sql, const PgBoundParams& params) {
  PgPooledConnection conn = pool.acquire();
  return pg_fetch_on(*conn, sql, params);
}

PgCatalogRows pg_metadata_fetch_all(PgTransactionSlot& slot, const std::shared_ptr<PgPool>& pool,
                                    const std::string& sql, const PgBoundParams& params) {
  std::unique_lock lock(slot.mutex);
  // The lock stays held until the rows are decoded, so no other holder of the mutex can use or
  // replace the connection meanwhile. Only this connection sees the transaction's uncommitted
  // tables.
  if (slot.conn) return pg_fetch_on(*slot.conn, sql, params);
  // The pool path needs nothing from the slot, so waiting for a pooled connection does not block
  // the slot's other users.
  lock.unlock();
  if (!pool) throw_pg_failure(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
  return pg_fetch_all_rows(*pool, sql, params);
}

AppError pg_catalog_error(AppErrorKind kind, std::string_view prefix, const PgClientFailure& failure) {
  // The prefix is joined as given, so it must bring its own separator.
  return sql_client_error_to_app_error(AppError(kind, std::string(prefix) + failure.text()),
                                       failure.client());
}

AppError pg_unreadable_value_error(std::string_view column) {
  return AppError(AppErrorKind::SYS_003,
                  "error occurred while decoding column \"" + std::string(column) + "\"");
}

std::pair<std::string, std::string> pg_split_table_name(std::string_view table) {
  return split_schema_and_name(table);
}

std::pair<std::string, std::string> pg_resolve_table(const std::optional<std::string>& schema,
                                                     const std::string& table) {
  // An explicit schema leaves the table name uncut: "app" with "a.b" gives {app, a.b}, while "a.b"
  // without a schema gives {a, b}.
  if (schema && !schema->empty()) return {*schema, table};
  return pg_split_table_name(table);
}

}  // namespace quillmere
