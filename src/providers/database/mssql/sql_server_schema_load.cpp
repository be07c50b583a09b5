// The SQL Server provider's schema cache: every table and view with columns and foreign keys.
#include <fmt/format.h>

#include "domain/database/column_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

namespace {

// One row comes back per column pair of a key, so a two-column foreign key gives two rows with the
// same fk.name. The ORDER BY keeps those rows together and in constraint_column_id order, so
// source and referenced columns stay matched by position. The names go into the text as literals
// made by mssql_name_literal, which the WHERE compares with the parent table and its schema.
std::string foreign_keys_statement(const std::string& table, const std::string& schema) {
  return fmt::format(
      "SELECT fk.name, cpa.name AS src_col, rt.name AS ref_table, cref.name AS ref_col, "
      "fk.delete_referential_action_desc, fk.update_referential_action_desc, fkc.constraint_column_id, "
      "SCHEMA_NAME(rt.schema_id) AS ref_schema FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON "
      "fk.object_id = fkc.constraint_object_id JOIN sys.objects pt ON fk.parent_object_id = pt.object_id "
      "JOIN "
      "sys.schemas s ON pt.schema_id = s.schema_id JOIN sys.columns cpa ON fkc.parent_object_id = "
      "cpa.object_id "
      "AND fkc.parent_column_id = cpa.column_id JOIN sys.objects rt ON fk.referenced_object_id = "
      "rt.object_id "
      "JOIN sys.columns cref ON fkc.referenced_object_id = cref.object_id AND fkc.referenced_column_id = "
      "cref.column_id WHERE pt.name = {} AND s.name = {} ORDER BY fk.name, fkc.constraint_column_id",
      mssql_name_literal(table), mssql_name_literal(schema));
}

SchemaColumn schema_column(const ColumnInfo& c) {
  return SchemaColumn{.name = c.name,
                      .type = c.data_type,
                      .nullable = c.nullable,
                      .is_primary_key = c.is_primary_key,
                      .is_foreign_key = c.is_foreign_key,
                      .is_unique = c.is_unique,
                      .default_value = c.default_value,
                      .position = c.ordinal_position};
}

}  // namespace

// Lists the tables once, then makes two catalogue reads for each one kept, so the cost grows with
// the number of tables and views. `database` goes only to list_tables; the reads per table get
// just the pool and the names. An error from list_tables itself ends the load.
std::vector<SchemaTable> SqlServerProvider::load_schema(const std::string& database) {
  const auto pool = current_pool();
  std::vector<SchemaTable> tables;
  for (const auto& entry : list_tables(database, false)) {
    if (entry.type != "TABLE" && entry.type != "VIEW") continue;
    // The fallback serves the lookups only: an entry with no schema is searched under dbo, while
    // the cached table keeps the schema as it was listed.
    const std::string schema = entry.schema && !entry.schema->empty() ? *entry.schema : "dbo";
    SchemaTable t{.name = entry.name, .schema = entry.schema, .is_view = entry.type == "VIEW"};
    // A table whose columns or keys cannot be read stays in the cache without them.
    try {
      for (const auto& c : mssql_read_table_columns(pool, entry.name, schema))
        t.columns.push_back(schema_column(c));
    } catch (const AppError&) {
    }
    // A separate try, so a failed column read does not cost the table its foreign keys. Errors
    // other than AppError still leave the function.
    try {
      for (auto& k :
           mssql_foreign_keys(mssql_schema_query(pool, foreign_keys_statement(entry.name, schema)))) {
        t.foreign_keys.push_back(SchemaForeignKey{.columns = std::move(k.columns),
                                                  .referenced_table = std::move(k.referenced_table),
                                                  .referenced_columns = std::move(k.referenced_columns)});
      }
    } catch (const AppError&) {
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

DatabaseSchema SqlServerProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  schema.tables = load_schema(database);
  // Stamped after the load, so the time marks its end.
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

}  // namespace quillmere
