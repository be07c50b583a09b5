// The tables and views of one database with their columns, keys and foreign keys, read with
// four batched catalogue statements whatever the number of tables. The comments are joined from
// pg_description rather than read through col_description / obj_description: those are SQL
// functions run once per row, most of the columns statement's time on a schema of 10,000 columns.
// Columns only need their order within a table, so they are sorted by the table's oid.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_map>

#include "domain/database/database_schema.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

// A row of pg_description is identified by object, catalogue and sub-object. The classoid test is
// needed because an oid is unique only within its catalogue, and objsubid 0 picks the table's own
// comment: without it, a table with a comment and three commented columns would come back four
// times.
constexpr const char* kTablesSql = R"sql(SELECT
t.table_name,
t.table_schema,
t.table_type,
d.description as table_comment
FROM information_schema.tables t
LEFT JOIN pg_namespace n ON n.nspname = t.table_schema
LEFT JOIN pg_class c ON c.relname = t.table_name AND c.relnamespace = n.oid
LEFT JOIN pg_description d ON d.objoid = c.oid AND d.classoid = 'pg_class'::regclass AND d.objsubid = 0
WHERE t.table_catalog = $1
AND t.table_schema NOT IN ('pg_catalog', 'information_schema')
ORDER BY t.table_schema, t.table_name)sql";

// Positive attnum leaves out system columns such as ctid, and attisdropped the rows that dropped
// columns leave behind. Positions can therefore have gaps: after dropping the second of three
// columns they are 1 and 3. The catalogue covers only the connected database, so another name in
// $1 gives no rows, not the wrong columns.
constexpr const char* kColumnsSql = R"sql(SELECT
n.nspname AS table_schema,
pgc.relname AS table_name,
a.attname AS column_name,
format_type(a.atttypid, a.atttypmod) AS full_type,
NOT a.attnotnull AS is_nullable,
pg_get_expr(ad.adbin, ad.adrelid) AS column_default,
a.attnum AS ordinal_position,
d.description AS column_comment
FROM pg_attribute a
JOIN pg_class pgc ON pgc.oid = a.attrelid
JOIN pg_namespace n ON n.oid = pgc.relnamespace
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
LEFT JOIN pg_description d ON d.objoid = a.attrelid AND d.classoid = 'pg_class'::regclass AND d.objsubid = a.attnum
WHERE current_database() = $1
AND n.nspname NOT IN ('pg_catalog', 'information_schema')
AND pgc.relkind IN ('r', 'p', 'm', 'v', 'f')
AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attrelid, a.attnum)sql";

// The key columns of PostgreSQL's primary, unique and foreign keys: what the information
// schema's table_constraints joined with key_column_usage answers (the same rows, under the same
// privilege rules), read from the catalogue itself in half the server's time.
constexpr const char* kPgConstraintsSql = R"sql(SELECT
nr.nspname AS table_schema,
r.relname AS table_name,
a.attname AS column_name,
CASE c.contype WHEN 'p' THEN 'PRIMARY KEY' WHEN 'f' THEN 'FOREIGN KEY' ELSE 'UNIQUE' END AS constraint_type
FROM pg_constraint c
JOIN pg_class r ON r.oid = c.conrelid
JOIN pg_namespace nr ON nr.oid = r.relnamespace
CROSS JOIN LATERAL unnest(c.conkey) AS k(attnum)
JOIN pg_attribute a ON a.attrelid = r.oid AND a.attnum = k.attnum
WHERE current_database() = $1
AND c.contype IN ('p', 'u', 'f')
AND r.relkind IN ('r', 'p')
AND NOT pg_is_other_temp_schema(nr.oid)
AND nr.nspname NOT IN ('pg_catalog', 'information_schema')
AND NOT a.attisdropped
AND (pg_has_role(r.relowner, 'USAGE')
OR (has_table_privilege(r.oid, 'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')
OR has_any_column_privilege(r.oid, 'INSERT, UPDATE, REFERENCES'))
AND has_column_privilege(r.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')))sql";

// CockroachDB and Redshift answer through their information schema.
constexpr const char* kConstraintsSql = R"sql(SELECT
tc.table_schema,
tc.table_name,
kcu.column_name,
tc.constraint_type
FROM information_schema.table_constraints tc
JOIN information_schema.key_column_usage kcu
ON tc.constraint_name = kcu.constraint_name
AND tc.table_schema = kcu.table_schema
AND tc.table_name = kcu.table_name
WHERE tc.table_catalog = $1
AND tc.table_schema NOT IN ('pg_catalog', 'information_schema')
AND tc.constraint_type IN ('PRIMARY KEY', 'FOREIGN KEY', 'UNIQUE'))sql";

// The two arrays are matched by index, so both are put back in key order through the ordinality: a
// key (a, b) referencing (x, y) must give {a,b} and {x,y}. A plain join on attnum promises no
// order and could pair a with y.
constexpr const char* kForeignKeysSql = R"sql(SELECT
nl.nspname AS table_schema,
cl.relname AS table_name,
c.conname  AS constraint_name,
cr.relname AS referenced_table,
(
SELECT array_agg(att.attname ORDER BY u.ord)
FROM unnest(c.conkey) WITH ORDINALITY AS u(attnum, ord)
JOIN pg_attribute att
ON att.attrelid = c.conrelid AND att.attnum = u.attnum
) AS columns,
(
SELECT array_agg(att.attname ORDER BY u.ord)
FROM unnest(c.confkey) WITH ORDINALITY AS u(attnum, ord)
JOIN pg_attribute att
ON att.attrelid = c.confrelid AND att.attnum = u.attnum
) AS referenced_columns
FROM pg_constraint c
JOIN pg_class cl     ON cl.oid = c.conrelid
JOIN pg_namespace nl ON nl.oid = cl.relnamespace
JOIN pg_class cr     ON cr.oid = c.confrelid
JOIN pg_namespace nr ON nr.oid = cr.relnamespace
JOIN pg_database db  ON db.datname = $1
WHERE c.contype = 'f'
AND nl.nspname NOT IN ('pg_catalog', 'information_schema')
ORDER BY nl.nspname, cl.relname, c.conname)sql";

using ColumnKey = std::tuple<std::string, std::string, std::string>;

// Ties columns and foreign keys to their table, as in "public.orders". Filling and lookup must
// both build it here and both read a missing schema as public, or a table would lose its columns.
std::string table_key(const std::string& schema, const std::string& table) { return schema + "." + table; }

// For values an entry makes no sense without, such as a name or a type: a null ends the whole load
// with an error naming the column, where optional values fall back to a default.
std::string required_text(const PgCatalogRow& row, const char* column) {
  auto value = row.text(column);
  if (!value) throw pg_unreadable_value_error(column);
  return std::move(*value);
}

}  // namespace

// Joins the four results in memory. The constraints are turned into sets before the columns are
// built, because each column looks up its own flags; columns and foreign keys are then grouped by
// table, and the table rows, read first but walked last, collect their groups.
std::vector<SchemaTable> PostgresProvider::load_schema(const std::string& database) {
  const std::shared_ptr<PgPool> pool = require_pool();
  current_database();  // a check of the connection; the answer is not used
  // Each of the statements takes the database name as $1 and nothing else, so one parameter list
  // serves them all.
  const PgBoundParams params = pg_text_params({database});
  // One failed statement ends the load; no partial schema is returned. Three of the four share
  // SCHEMA_010, so the prefix is what tells them apart.
  const auto fetch = [&](const char* sql, AppErrorKind kind, const char* prefix) {
    try {
      return pg_fetch_all_rows(*require_pool(), sql, params);
    } catch (const PgClientFailure& failure) {
      throw pg_catalog_error(kind, prefix, failure);
    }
  };
  const PgCatalogRows tables = fetch(kTablesSql, AppErrorKind::SCHEMA_009, "Failed to fetch tables: ");
  const PgCatalogRows columns =
      fetch(kColumnsSql, AppErrorKind::SCHEMA_010, "Failed to batch-fetch Postgres columns: ");
  // Both statements return the same four column names and the same spellings of the constraint
  // type, which is what lets the loop below read either one. A change to one must be made in the
  // other.
  const PgCatalogRows constraints =
      fetch(flavor() == PostgresFlavor::PostgreSQL ? kPgConstraintsSql : kConstraintsSql,
            AppErrorKind::SCHEMA_010, "Failed to batch-fetch Postgres constraints: ");
  // Sets, because a column may belong to several constraints of one kind: two unique keys over the
  // same column leave one entry.
  std::set<ColumnKey> primary, foreign, unique;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const PgCatalogRow row = constraints[i];
    ColumnKey key{row.text("table_schema").value_or(""), row.text("table_name").value_or(""),
                  row.text("column_name").value_or("")};
    const std::string type = row.text("constraint_type").value_or("");
    // The type equals at most one of the three texts, so the key is moved at most once although
    // the tests are not chained with else.
    if (type == "UNIQUE") unique.insert(std::move(key));
    if (type == "PRIMARY KEY") primary.insert(std::move(key));
    if (type == "FOREIGN KEY") foreign.insert(std::move(key));
  }
  std::unordered_map<std::string, std::vector<SchemaColumn>> columns_by_table;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PgCatalogRow row = columns[i];
    const std::string schema = row.text("table_schema").value_or("public");
    const std::string table = required_text(row, "table_name");
    SchemaColumn column;
    column.name = required_text(row, "column_name");
    column.type = required_text(row, "full_type");
    // An unreadable value counts as nullable, so a column is not reported as NOT NULL without
    // proof.
    column.nullable = row.boolean("is_nullable").value_or(true);
    const ColumnKey key{schema, table, column.name};
    column.is_primary_key = primary.count(key) != 0;
    column.is_foreign_key = foreign.count(key) != 0;
    // Reads is_primary_key, so it must come after that assignment. The flag tells membership in a
    // key: with PRIMARY KEY (order_id, line) both columns get it.
    column.is_unique = unique.count(key) != 0 || *column.is_primary_key;
    column.default_value = row.text("column_default");
    column.comment = row.text("column_comment");
    if (const auto position = row.int64("ordinal_position")) {
      // The narrowing loses nothing, as attnum is a 16-bit number in the catalogue. Without a
      // readable value the position stays unset.
      column.position = static_cast<std::int32_t>(*position);
    }
    // Rows arrive sorted by attnum within a table, so appending alone gives the column order.
    columns_by_table[table_key(schema, table)].push_back(std::move(column));
  }
  const PgCatalogRows keys =
      fetch(kForeignKeysSql, AppErrorKind::SCHEMA_010, "Failed to batch-fetch Postgres foreign keys: ");
  std::unordered_map<std::string, std::vector<SchemaForeignKey>> keys_by_table;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const PgCatalogRow row = keys[i];
    SchemaForeignKey key;
    // An aggregate over no rows is null in SQL, and it becomes an empty list here.
    key.columns = row.texts("columns").value_or(std::vector<std::string>{});
    key.referenced_table = row.text("referenced_table").value_or("");
    key.referenced_columns = row.texts("referenced_columns").value_or(std::vector<std::string>{});
    key.name = row.text("constraint_name").value_or("");
    keys_by_table[table_key(row.text("table_schema").value_or("public"), row.text("table_name").value_or(""))]
        .push_back(std::move(key));
  }
  std::vector<SchemaTable> result;
  result.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const PgCatalogRow row = tables[i];
    SchemaTable table;
    table.name = required_text(row, "table_name");
    table.schema = row.text("table_schema");
    const std::string type = required_text(row, "table_type");
    table.comment = row.text("table_comment");
    // Other types, such as BASE TABLE or FOREIGN, count as tables.
    table.is_view = type == "VIEW";
    const std::string key = table_key(table.schema.value_or("public"), table.name);
    // A table without an entry, for example one with no columns, keeps its empty list. The group
    // is moved out, not copied, and the erase has to follow the move because it ends the iterator.
    if (auto found = columns_by_table.find(key); found != columns_by_table.end()) {
      table.columns = std::move(found->second);
      columns_by_table.erase(found);
    }
    if (auto found = keys_by_table.find(key); found != keys_by_table.end()) {
      table.foreign_keys = std::move(found->second);
      keys_by_table.erase(found);
    }
    result.push_back(std::move(table));
  }
  // In the order of the tables statement, by schema and then name. Groups still in the maps belong
  // to relations that statement did not list, and are dropped.
  return result;
}

}  // namespace quillmere
