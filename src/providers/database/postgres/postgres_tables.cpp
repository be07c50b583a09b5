// Table listing, table size and the planner's row estimate.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/table_info.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_table_listing.h"
#include "support/error/query_errors.h"
#include "support/error/schema_errors.h"

namespace quillmere {

// The listing's filter and the is_system flag both use this list, so a schema added here is hidden
// and marked alike.
std::vector<std::string> pg_system_schemas(PostgresFlavor flavor) {
  std::vector<std::string> schemas = {"pg_catalog", "information_schema", "pg_toast"};
  if (flavor == PostgresFlavor::CockroachDB) schemas.push_back("crdb_internal");
  return schemas;
}

// Joins one SELECT per object kind with UNION ALL, which matches columns by position and names
// them after the first SELECT. Each branch must therefore give name, schema, type and signature in
// this order; pg_rows_to_table_infos reads them by the first branch's aliases.
std::string pg_build_table_listing_sql(bool include_system, PostgresFlavor flavor) {
  // These defaults apply when system objects are wanted: pg_toast relations stay out even then,
  // while routines pass unfiltered.
  std::string relations = "schemaname <> 'pg_toast'";
  std::string routines = "TRUE";
  if (!include_system) {
    std::string list;
    for (const std::string& schema : pg_system_schemas(flavor)) {
      if (!list.empty()) list += ", ";
      // The names are fixed literals, so plain quotes are enough. For CockroachDB the list ends as
      // 'pg_catalog', 'information_schema', 'pg_toast', 'crdb_internal'.
      list += "'" + schema + "'";
    }
    relations = "schemaname NOT IN (" + list + ")";
    routines = "n.nspname NOT IN (" + list + ")";
  }
  std::string sql =
      "SELECT tablename as object_name, schemaname as schema_name, 'TABLE' as table_type, NULL as "
      "signature\nFROM pg_tables WHERE " +
      relations +
      "\nUNION ALL\nSELECT viewname as object_name, schemaname as schema_name, 'VIEW' as "
      "table_type, NULL as signature\nFROM pg_views WHERE " +
      relations;
  if (flavor != PostgresFlavor::Redshift) {
    sql +=
        "\nUNION ALL\nSELECT matviewname as object_name, schemaname as schema_name, "
        "'MATERIALIZED VIEW' as table_type, NULL as signature\nFROM pg_matviews WHERE " +
        relations;
    // Aggregates and window functions have other prokind values and stay out. Overloads share a
    // name, so the identity arguments tell them apart: f(integer) and f(text) arrive as two rows.
    sql +=
        "\nUNION ALL\nSELECT p.proname as object_name, n.nspname as schema_name,\nCASE "
        "p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END as table_type,\n"
        "pg_get_function_identity_arguments(p.oid) as signature\nFROM pg_proc p\nJOIN "
        "pg_namespace n ON n.oid = p.pronamespace\nWHERE p.prokind IN ('f', 'p') AND " +
        routines;
  }
  // After the last branch, ORDER BY sorts the whole union, so a schema's tables, views and
  // routines come interleaved by name.
  return sql + "\nORDER BY schema_name, object_name";
}

std::vector<TableListEntry> pg_rows_to_table_infos(const PgCatalogRows& rows, PostgresFlavor flavor) {
  const std::vector<std::string> system = pg_system_schemas(flavor);
  std::vector<TableListEntry> entries;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PgCatalogRow row = rows[i];
    auto name = row.text("object_name");
    // One row without a readable name fails the whole listing instead of being skipped.
    if (!name) throw AppError(AppErrorKind::SCHEMA_007, "Failed to get table name: the value is not a text");
    TableListEntry entry;
    entry.name = std::move(*name);
    // This fallback leaves the schema set for each entry, which the dereference in the is_system
    // test relies on.
    entry.schema = row.text("schema_name").value_or("public");
    entry.type = row.text("table_type").value_or("TABLE");
    entry.signature = row.text("signature");
    entry.is_system = std::find(system.begin(), system.end(), *entry.schema) != system.end();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The first argument is ignored: the listing covers whatever database the pool's connections are
// open to.
std::vector<TableListEntry> PostgresProvider::list_tables(const std::optional<std::string>&,
                                                          bool include_system) {
  const std::shared_ptr<PgPool> pool = require_pool();
  try {
    return pg_rows_to_table_infos(
        pg_fetch_all_rows(*pool, pg_build_table_listing_sql(include_system, flavor_), {}), flavor_);
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_006, kGetTablesFailed, failure);
  }
}

std::vector<TableListEntry> PostgresProvider::list_tables_tracked(const QueryId& query_id,
                                                                  const std::optional<std::string>&,
                                                                  bool include_system) {
  const std::shared_ptr<PgPool> pool = require_pool();
  // The optional lets a failed acquire be reported by its own try, as CONN_001 rather than
  // SCHEMA_006, while the connection outlives that block.
  std::optional<PgPooledConnection> conn;
  try {
    conn.emplace(pool->acquire());
  } catch (const PgClientFailure& failure) {
    throw AppError(AppErrorKind::CONN_001,
                   "Failed to acquire connection for tracked listing: " + failure.text());
  }
  register_running(query_id, **conn);
  // Declared after conn, so destroyed before it, also when the query throws: the query id leaves
  // the registry first, and cancel_query cannot reach a connection this listing no longer holds.
  const PgRunningQueryGuard unregister(target_->running, query_id, **conn);
  try {
    return pg_rows_to_table_infos(
        pg_fetch_on(**conn, pg_build_table_listing_sql(include_system, flavor_), {}), flavor_);
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_006, kGetTablesFailed, failure);
  }
}

TableInfo PostgresProvider::get_table_info(const std::optional<std::string>& schema,
                                           const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  const std::string schema_name = schema.value_or("public");
  // The PostgreSQL size counts indexes and TOAST data too. Other flavours select a bigint NULL,
  // which keeps the size column in the result. Just these two fixed strings are formatted into the
  // SQL; the names go in as parameters.
  const char* size = flavor_ == PostgresFlavor::PostgreSQL ? "pg_total_relation_size(c.oid)" : "NULL::bigint";
  PgCatalogRows rows;
  try {
    rows = pg_fetch_all_rows(*pool,
                             fmt::format("SELECT {} as size\nFROM pg_class c\nJOIN pg_namespace n ON "
                                         "n.oid = c.relnamespace\nWHERE c.relname = $1 AND "
                                         "n.nspname = $2",
                                         size),
                             pg_text_params({table, schema_name}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_008, kGetTableInfoFailed, failure);
  }
  TableInfo info;
  info.name = table;
  info.schema = schema_name;
  info.type = "TABLE";
  // No match is not an error: the result then carries the requested names, with the size left as
  // TableInfo initialises it.
  if (!rows.empty()) info.size = rows[0].int64("size");
  return info;
}

// Reads the planner's stored reltuples instead of counting rows, so the answer is only as fresh as
// the table's statistics.
std::optional<std::int64_t> PostgresProvider::estimate_table_row_count(
    const std::optional<std::string>& schema, const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  PgCatalogRows rows;
  try {
    // Names are matched without regard to case. The exact names come first, found through the
    // catalogue's name index; the scan that compares lowered names runs only when they match
    // nothing (the limit stops the union at the first row).
    rows = pg_fetch_all_rows(
        *pool,
        "(SELECT reltuples::bigint AS estimated_count FROM pg_class c JOIN pg_namespace n "
        "ON n.oid = c.relnamespace WHERE c.relname = $1::name AND n.nspname = $2::name) UNION ALL "
        "(SELECT reltuples::bigint FROM pg_class c JOIN pg_namespace n ON n.oid = "
        "c.relnamespace WHERE LOWER(c.relname) = LOWER($1) AND LOWER(n.nspname) = "
        "LOWER($2)) LIMIT 1",
        pg_text_params({table, schema.value_or("public")}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, kGetEstimatedCountFailed, failure);
  }
  if (rows.empty()) return std::nullopt;
  // A table never analysed or vacuumed reports -1 (PostgreSQL 14 and later): no estimate, which
  // is not the same as an estimate of no rows.
  const std::optional<std::int64_t> estimate = rows[0].int64("estimated_count");
  // So 1500 comes back as 1500 and 0 as 0, while -1 or a missing value gives nullopt.
  if (!estimate || *estimate < 0) return std::nullopt;
  return estimate;
}

}  // namespace quillmere
