/*
 * Converts a database schema into the compact context the assistant uses, and that context to and
 * from JSON. schema_context_from filters and copies the tables, schema_context_value writes the
 * result out, and the three readers parse the same shape when it comes back. The key names in the
 * writer and the readers must therefore stay the same, or a context written here could no longer
 * be read.
 */
#include "services/assistant/schema_context.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/database_schema.h"
#include "support/json/record_reader.h"

namespace quillmere {

SchemaContext schema_context_from(const DatabaseSchema& schema, const std::string& database,
                                  const std::vector<std::string>& table_names) {
  SchemaContext out{database, {}};
  for (const SchemaTable& table : schema.tables) {
    // The walk goes over the schema and not over the names, so a name given twice keeps its table
    // once and a name without a table is dropped silently.
    if (!table_names.empty() &&
        std::find(table_names.begin(), table_names.end(), table.name) == table_names.end()) {
      continue;
    }
    TableContext kept{table.name, {}};
    kept.columns.reserve(table.columns.size());
    for (const SchemaColumn& column : table.columns) {
      // The primary key flag is optional in the schema; an unset one counts as false, since the
      // context has no unknown state.
      kept.columns.push_back(
          {column.name, column.type, column.nullable, column.is_primary_key.value_or(false)});
    }
    out.tables.push_back(std::move(kept));
  }
  return out;
}

Json schema_context_value(const SchemaContext& context) {
  Json tables = Json::array();
  for (const TableContext& table : context.tables) {
    Json columns = Json::array();
    for (const ColumnContext& column : table.columns) {
      Json c = Json::object();
      c["name"] = column.name;
      c["data_type"] = column.data_type;
      c["is_nullable"] = column.is_nullable;
      c["is_primary_key"] = column.is_primary_key;
      columns.push_back(std::move(c));
    }
    Json t = Json::object();
    t["name"] = table.name;
    t["columns"] = std::move(columns);
    tables.push_back(std::move(t));
  }
  Json out = Json::object();
  out["database"] = context.database;
  out["tables"] = std::move(tables);
  return out;
}

ColumnContext JsonReader<ColumnContext>::read(const Json& node) {
  using C = ColumnContext;
  // The order of the fields matters as well as their names, because the array form is read by
  // position. The reader is a compile-time constant shared by all calls.
  static constexpr auto reader = record_reader<C>(
      "ColumnContext", required_field<&C::name>("name"), required_field<&C::data_type>("data_type"),
      required_field<&C::is_nullable>("is_nullable"), required_field<&C::is_primary_key>("is_primary_key"));
  return reader.read(node);
}

TableContext JsonReader<TableContext>::read(const Json& node) {
  using T = TableContext;
  static constexpr auto reader = record_reader<T>("TableContext", required_field<&T::name>("name"),
                                                  required_field<&T::columns>("columns"));
  return reader.read(node);
}

SchemaContext JsonReader<SchemaContext>::read(const Json& node) {
  using S = SchemaContext;
  static constexpr auto reader = record_reader<S>("SchemaContext", required_field<&S::database>("database"),
                                                  required_field<&S::tables>("tables"));
  return reader.read(node);
}

}  // namespace quillmere
