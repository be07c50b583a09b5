/*
 * Answers the assistant's questions about a connection: its databases, tables, columns, query
 * plans and sample values. Table lists, table details and column searches load a whole schema
 * through schema_in and filter it in memory, while plans and samples go through the statement
 * helpers. schema_in reads from the schema cache, or directly from another provider handle when
 * the run control supplies one for the database asked for. The run control is shared by these
 * paths and carries the cancel token that can stop them.
 */
#include "services/assistant/tools/database_schema_reader.h"

#include <algorithm>

#include "domain/database/database_schema.h"
#include "domain/database/provider_handle.h"
#include "providers/database/runtime/cancellable_lock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/tracked_call_scope.h"
#include "services/assistant/tools/tool_statement_run.h"
#include "services/database/database_service.h"
#include "services/database/databases/databases_service.h"
#include "services/schema/schema_service.h"
#include "support/text/unicode_lower.h"

namespace quillmere {
namespace {

// Only A to Z are folded, so "Users" equals "USERS" while "É" and "é" stay different. The sizes
// are compared first, which keeps std::equal from reading past the end of b.
bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

TableDetail table_detail(const SchemaTable& table) {
  TableDetail detail{table.name, table.schema, {}, {}, {}};
  detail.columns.reserve(table.columns.size());
  for (const SchemaColumn& column : table.columns) {
    detail.columns.push_back({column.name, column.type, column.nullable});
    // Key columns are collected during the walk over the columns, so they come out in the table's
    // column order. An unset flag counts as not part of the key.
    if (column.is_primary_key.value_or(false)) detail.primary_key.push_back(column.name);
  }
  for (const SchemaForeignKey& key : table.foreign_keys) {
    detail.foreign_keys.push_back({key.columns, key.referenced_table, key.referenced_columns});
  }
  return detail;
}

}  // namespace

DatabaseSchema DatabaseSchemaReader::schema_in(const std::string& conn,
                                               const std::optional<std::string>& database) const {
  // The read takes no query id of its own: it runs as a tool's run under one, so that the turn's
  // cancel reaches it. Its waits keep to the core read's reply deadline; no time limit of the tools.
  const QueryId query_id = tool_query_id();
  // The run needs a statement text, and a schema read has none of its own, so an SQL comment takes
  // that place.
  const TrackedStatement run{"-- SCHEMA READ", query_id, conn, std::nullopt};
  const ToolRunLimit limit{std::nullopt, false};
  DatabaseSchema schema;
  // A PostgreSQL session reads the catalogue of its own database only: another one is read on
  // the turn's clone there, past the cache, whose entries come from the connection's provider.
  if (database && !database->empty() && control_.databases) {
    ProviderHandle elsewhere;
    {
      // The connection's provider is locked only to find the handle for the other database. The
      // block ends before that handle is locked, so the two locks are not held together here and
      // the load does not keep the connection's own provider busy.
      const ProviderHandle handle = pool_get_provider(database_->pool(), conn);
      const ProviderLock held = lock_within_read_deadline(database_->pool(), conn, *handle, control_.cancel);
      elsewhere = control_.databases->in_database(*held, *database);
    }
    // An empty handle means that no separate one is needed or available, and the read falls
    // through to the cache below.
    if (elsewhere) {
      ProviderLock held = lock_unless_cancelled(*elsewhere, &control_.cancel);
      // The canceller comes from the provider that does the reading, here the other handle's, so
      // that a cancel reaches the session at work. The cached path below takes the connection's
      // canceller from the pool instead.
      run_as_tool_run(control_, run, held->query_canceller(), limit, [&](const CancelToken&) {
        const TrackedCallScope tracked(query_id);
        schema = SchemaService::load_from(*held, conn, *database);
      });
      return schema;
    }
  }
  run_as_tool_run(control_, run, database_->pool().canceller_for(conn), limit, [&](const CancelToken&) {
    const TrackedCallScope tracked(query_id);
    // An absent database is passed as an empty name, which stands for the connection's default.
    schema = schemas_->get_for_database(conn, database.value_or(""));
  });
  return schema;
}

std::vector<std::string> DatabaseSchemaReader::list_databases(const std::string& conn) const {
  return databases_list_body(*database_, conn, control_.cancel);
}

std::vector<TableEntry> DatabaseSchemaReader::list_tables(const std::string& conn,
                                                          const std::optional<std::string>& database) const {
  const DatabaseSchema schema = schema_in(conn, database);
  std::vector<TableEntry> out;
  for (const SchemaTable& table : schema.tables) {
    out.push_back({table.name, table.schema, table.is_view ? "view" : "table"});
  }
  if (schema.views) {
    // Some providers list a view among the tables too; the model sees it once.
    const std::size_t tables = out.size();
    // The search range stays fixed at the entries that came from the table list, so views added
    // here are not compared with one another.
    for (const SchemaTable& view : *schema.views) {
      const bool listed = std::any_of(
          out.begin(), out.begin() + static_cast<std::ptrdiff_t>(tables), [&](const TableEntry& entry) {
            // The kind and the schema must match too: a plain table does not hide a view of the
            // same name, and views of one name in two schemas are both listed.
            return entry.kind == "view" && entry.name == view.name && entry.schema == view.schema;
          });
      if (!listed) out.push_back({view.name, view.schema, "view"});
    }
  }
  return out;
}

std::vector<TableDetail> DatabaseSchemaReader::get_table_schema(
    const std::string& conn, const std::optional<std::string>& database,
    const std::vector<std::string>& tables) const {
  const DatabaseSchema schema = schema_in(conn, database);
  std::vector<TableDetail> out;
  for (const SchemaTable& table : schema.tables) {
    // Only the bare table name is compared, so one requested name can return tables from several
    // schemas. Results follow the schema's order, and a name that matches nothing adds no entry.
    const bool requested = std::any_of(tables.begin(), tables.end(), [&](const std::string& name) {
      return ascii_iequal(name, table.name);
    });
    if (requested) out.push_back(table_detail(table));
  }
  return out;
}

ExplainSummary DatabaseSchemaReader::explain_statement(const std::string& conn,
                                                       const std::string& statement) const {
  // Only the raw plan is filled in; the second member stays empty.
  return {explain_tool_statement(*database_, conn, statement, control_).raw, {}};
}

std::vector<ColumnMatch> DatabaseSchemaReader::search_columns(const std::string& conn,
                                                              const std::optional<std::string>& database,
                                                              const std::string& pattern) const {
  // The pattern is lowered once and then searched for as a plain substring, without wildcards:
  // "ID" finds "user_id", "%" finds only a literal percent sign, and an empty pattern matches each
  // column.
  const std::string needle = unicode_lower(pattern);
  const DatabaseSchema schema = schema_in(conn, database);
  std::vector<ColumnMatch> out;
  for (const SchemaTable& table : schema.tables) {
    for (const SchemaColumn& column : table.columns) {
      if (unicode_lower(column.name).find(needle) == std::string::npos) continue;
      out.push_back({table.name, table.schema, column.name, column.type});
    }
  }
  return out;
}

// DISTINCT makes the limit count different values and not rows. The limit travels beside the
// statement and not in its text, and since no order is asked for, which values come back is up to
// the engine.
std::vector<Json> DatabaseSchemaReader::get_sample_values(const std::string& conn,
                                                          const std::optional<std::string>& database,
                                                          const std::string& table, const std::string& column,
                                                          std::uint32_t limit) const {
  // Both names were checked to be plain dotted identifiers by the tool, so they cannot change
  // what the statement does. It runs in the database asked for, else the turn's.
  const QueryResult result =
      run_tool_statement(*database_, conn, "SELECT DISTINCT " + column + " FROM " + table, limit,
                         tool_run_in(control_, database));
  std::vector<Json> values;
  values.reserve(result.rows.size());
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    // Cell 0 is read only where the row has one; a row without cells is skipped, so there can be
    // fewer values than rows.
    if (result.rows.cell_count(row) > 0) values.push_back(tool_cell_json(result.rows, row, 0));
  }
  return values;
}

}  // namespace quillmere
