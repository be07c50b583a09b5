// The columns of one relation with their key flags, from one catalogue statement.
#include <nlohmann/json.hpp>

#include "domain/database/column_info.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

// One row per column. Each lateral subquery has LIMIT 1, so a column that takes part in two
// foreign keys isn't listed twice, and COALESCE turns a join without a match into false. The key
// flags mean membership: UNIQUE (a, b) sets is_unique on both a and b. attnum > 0 leaves out
// system columns. Numbers aren't reused after a drop, so a table that lost its second of three
// columns reports ordinals 1 and 3.
constexpr const char* kColumnsSql = R"sql(SELECT
a.attname AS column_name,
format_type(a.atttypid, a.atttypmod) AS full_type,
NOT a.attnotnull AS is_nullable,
pg_get_expr(ad.adbin, ad.adrelid) AS column_default,
a.attnum AS ordinal_position,
col_description(pgc.oid, a.attnum) AS column_comment,
COALESCE(pk.is_pk, false) AS is_primary_key,
COALESCE(fk.is_fk, false) AS is_foreign_key,
COALESCE(uq.is_unique, false) OR COALESCE(pk.is_pk, false) AS is_unique
FROM pg_attribute a
JOIN pg_class pgc ON pgc.oid = a.attrelid
JOIN pg_namespace n ON n.oid = pgc.relnamespace
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
LEFT JOIN LATERAL (SELECT true AS is_pk FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'p' AND a.attnum = ANY(con.conkey) LIMIT 1) pk ON true
LEFT JOIN LATERAL (SELECT true AS is_fk FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'f' AND a.attnum = ANY(con.conkey) LIMIT 1) fk ON true
LEFT JOIN LATERAL (SELECT true AS is_unique FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'u' AND a.attnum = ANY(con.conkey) LIMIT 1) uq ON true
WHERE current_database() = $1 AND pgc.relname = $2 AND n.nspname = $3
AND pgc.relkind IN ('r', 'p', 'm', 'v', 'f')
AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";

// The same aliases, parameters and filters as kColumnsSql, with EXISTS in place of the lateral
// joins. One loop reads the rows of either statement, so an alias changed in one must change in
// the other.
constexpr const char* kRedshiftColumnsSql = R"sql(SELECT
a.attname AS column_name,
format_type(a.atttypid, a.atttypmod) AS full_type,
NOT a.attnotnull AS is_nullable,
pg_get_expr(ad.adbin, ad.adrelid) AS column_default,
a.attnum AS ordinal_position,
col_description(pgc.oid, a.attnum) AS column_comment,
EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'p' AND a.attnum = ANY(con.conkey)) AS is_primary_key,
EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'f' AND a.attnum = ANY(con.conkey)) AS is_foreign_key,
(EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'u' AND a.attnum = ANY(con.conkey))
OR EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'p' AND a.attnum = ANY(con.conkey))) AS is_unique
FROM pg_attribute a
JOIN pg_class pgc ON pgc.oid = a.attrelid
JOIN pg_namespace n ON n.oid = pgc.relnamespace
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
WHERE current_database() = $1 AND pgc.relname = $2 AND n.nspname = $3
AND pgc.relkind IN ('r', 'p', 'm', 'v', 'f')
AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";

}  // namespace

// The interface names the schema where the table text may carry it; the database is the one the
// pool is connected to.
std::vector<ColumnInfo> PostgresProvider::get_table_columns(const std::optional<std::string>& schema,
                                                            const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  const auto [schema_name, name] = pg_resolve_table(schema, table);
  PgCatalogRows rows;
  try {
    // Both column statements compare current_database() with $1, so the name is asked of the
    // server first.
    rows = pg_fetch_all_rows(*pool, "SELECT current_database()", {});
    // Copied out into its own string before the next statement overwrites rows.
    const std::string database = rows.cell(0, 0).is_string() ? rows.cell(0, 0).get<std::string>() : "";
    // The parameters go database, name, schema, as $1 to $3 in both statements. The two text
    // parameters at the end are easy to swap, and a swap would only show as an empty list.
    rows = pg_fetch_all_rows(*pool, flavor_ == PostgresFlavor::Redshift ? kRedshiftColumnsSql : kColumnsSql,
                             pg_text_params({database, name, schema_name}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_010, "Failed to fetch columns: ", failure);
  }
  // A relation that doesn't exist, or is of a kind the statement leaves out, such as an index or a
  // sequence, gives no rows and so an empty vector; no error is raised here.
  std::vector<ColumnInfo> columns;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PgCatalogRow row = rows[i];
    ColumnInfo column;
    auto column_name = row.text("column_name");
    auto type = row.text("full_type");
    // Name and type have no usable default, so one unreadable value fails the whole read. This
    // runs after the try, so the error isn't wrapped as "Failed to fetch columns".
    if (!column_name) throw pg_unreadable_value_error("column_name");
    if (!type) throw pg_unreadable_value_error("full_type");
    column.name = std::move(*column_name);
    column.data_type = std::move(*type);
    // A flag that is absent falls back to the claim that promises least: nullable, and no key of
    // any sort.
    column.nullable = row.boolean("is_nullable").value_or(true);
    column.is_primary_key = row.boolean("is_primary_key").value_or(false);
    column.is_foreign_key = row.boolean("is_foreign_key").value_or(false);
    column.is_unique = row.boolean("is_unique").value_or(false);
    // Stays empty when the column has no default, as the left join on pg_attrdef then yields NULL.
    // The comment works alike.
    column.default_value = row.text("column_default");
    column.comment = row.text("column_comment");
    // attnum is a 16-bit number in the catalogue, so the narrowing loses nothing. The fallback 0
    // can't be mistaken for a real position, as the statements only return numbers above 0.
    column.ordinal_position = static_cast<std::int32_t>(row.int64("ordinal_position").value_or(0));
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace quillmere
