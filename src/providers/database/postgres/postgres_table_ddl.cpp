// The CREATE statement of a table or view, rebuilt from its structure.
#include <nlohmann/json.hpp>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_structure_sql.h"
#include "providers/database/postgres/pg_table_ddl.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

// The UNIQUE and EXCLUDE constraints, the partitioning, persistence and inheritance of a
// PostgreSQL table.
PgTableDdlExtras table_ddl_extras(PgPool& pool, const std::string& schema, const std::string& name) {
  // Three statements share one try: if any fails, the extras gathered so far are dropped and the
  // combined message below is thrown.
  PgTableDdlExtras extras;
  try {
    const PgCatalogRows constraints =
        pg_fetch_all_rows(pool, pg_index_constraints_sql(), pg_text_params({schema, name}));
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      const PgCatalogRow row = constraints[i];
      extras.index_constraints.push_back(PgIndexConstraint{row.text("constraint_name").value_or(""),
                                                           row.text("definition").value_or(""),
                                                           row.text("index_name").value_or("")});
    }
    const PgCatalogRows rows = pg_fetch_all_rows(pool, pg_partitioning_sql(), pg_text_params({schema, name}));
    // No row leaves partitioning at its default. With a row, the three texts are passed on as
    // read, so each may be absent by itself.
    if (!rows.empty()) {
      extras.partitioning = PgPartitioning{rows[0].text("partition_key"), rows[0].text("partition_parent"),
                                           rows[0].text("partition_bound")};
    }
    const PgCatalogRows inheritance =
        pg_fetch_all_rows(pool, pg_table_inheritance_sql(), pg_text_params({schema, name}));
    if (!inheritance.empty()) {
      extras.unlogged = inheritance[0].boolean("unlogged").value_or(false);
      // JSON arrays of names, NULL when there are none.
      const auto names = [&](const char* column) {
        const std::optional<std::string> text = inheritance[0].text(column);
        return text ? nlohmann::json::parse(*text).get<std::vector<std::string>>()
                    : std::vector<std::string>{};
      };
      extras.inheritance.parents = names("parents");
      // The vector returned by names() lives for the whole loop, so its strings can be moved out.
      for (std::string& column : names("inherited_columns"))
        extras.inheritance.inherited_columns.insert(std::move(column));
    }
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001,
                           "Failed to fetch constraints, partitioning and inheritance: ", failure);
  }
  return extras;
}

}  // namespace

// As get_table_structure: the database argument is the pool's own, the schema is in the table.
std::string PostgresProvider::get_table_ddl(const std::optional<std::string>& database,
                                            const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  // Runs first and throws by itself for a failed read or a missing relation, so nothing below runs
  // for a name that matches nothing.
  const TableStructure structure = get_table_structure(database, table);
  const auto [schema_name, name] = pg_split_table_name(table);
  // Read again because the structure keeps only is_editable from the kind, while the builder takes
  // the whole relation record.
  const std::optional<PgRelationKind> relation = pg_relation_kind(*pool, schema_name, name);
  // Still needed after get_table_structure: the statements don't share a snapshot, so the table
  // may have been dropped in between.
  if (!relation) throw pg_missing_relation_error(schema_name, name);
  std::optional<PgPrimaryKeyConstraint> primary_key;
  try {
    const PgCatalogRows rows =
        pg_fetch_all_rows(*pool, pg_primary_key_constraint_sql(), pg_text_params({schema_name, name}));
    // A table has at most one primary key, so the first row is enough. Without a row, as for a
    // view, primary_key stays empty and the builder is given none.
    if (!rows.empty()) {
      primary_key = PgPrimaryKeyConstraint{rows[0].text("constraint_name").value_or(""),
                                           rows[0].text("definition").value_or("")};
    }
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, "Failed to fetch primary key constraint: ", failure);
  }
  // A pointer into the local structure, valid until this function returns; null when the variant
  // holds another kind of structure.
  const auto* relational = std::get_if<RelationalStructure>(&structure.data);
  if (!relational) {
    throw AppError(AppErrorKind::RES_003, "DDL generation only supported for relational tables");
  }
  PgTableDdlExtras extras;
  // Other flavors skip the three extra statements and give the builder default extras.
  if (flavor_ == PostgresFlavor::PostgreSQL) extras = table_ddl_extras(*pool, schema_name, name);
  return pg_build_table_ddl(schema_name, name, *relation, primary_key, *relational, extras);
}

}  // namespace quillmere
