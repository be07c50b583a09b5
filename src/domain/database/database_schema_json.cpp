#include "domain/database/database_schema_json.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"

namespace quillmere {
namespace {

Json column_json(const SchemaColumn& column) {
  Json out = Json::object();
  out["name"] = column.name;
  out["type"] = column.type;
  out["nullable"] = column.nullable;
  put_optional(out, "isPrimaryKey", column.is_primary_key);
  put_optional(out, "isForeignKey", column.is_foreign_key);
  put_optional(out, "isUnique", column.is_unique);
  put_optional(out, "defaultValue", column.default_value);
  put_optional(out, "comment", column.comment);
  put_optional(out, "position", column.position);
  return out;
}

Json foreign_key_json(const SchemaForeignKey& key) {
  Json out = Json::object();
  out["columns"] = key.columns;
  out["referencedTable"] = key.referenced_table;
  out["referencedColumns"] = key.referenced_columns;
  put_optional(out, "name", key.name);
  return out;
}

Json table_json(const SchemaTable& table) {
  Json out = Json::object();
  out["name"] = table.name;
  put_optional(out, "schema", table.schema);
  out["type"] = table.is_view ? "view" : "table";
  out["columns"] = json_array_of(table.columns, column_json);
  put_optional(out, "indexes", table.indexes);
  if (!table.foreign_keys.empty()) out["foreignKeys"] = json_array_of(table.foreign_keys, foreign_key_json);
  put_optional(out, "comment", table.comment);
  return out;
}

Json tables_json(const std::vector<SchemaTable>& tables) { return json_array_of(tables, table_json); }

Json function_json(const SchemaFunction& function) {
  Json out = Json::object();
  out["name"] = function.name;
  put_optional(out, "schema", function.schema);
  put_optional(out, "parameters", function.parameters);
  put_optional(out, "returnType", function.return_type);
  put_optional(out, "comment", function.comment);
  return out;
}

Json procedure_json(const SchemaProcedure& procedure) {
  Json out = Json::object();
  out["name"] = procedure.name;
  put_optional(out, "schema", procedure.schema);
  put_optional(out, "parameters", procedure.parameters);
  put_optional(out, "comment", procedure.comment);
  return out;
}

}  // namespace

Json write_database_schema_json(const DatabaseSchema& schema) {
  Json out = Json::object();
  out["connectionId"] = schema.connection_id;
  out["databaseName"] = schema.database_name;
  out["tables"] = tables_json(schema.tables);
  put_optional(out, "views", schema.views, tables_json);
  put_optional(out, "functions", schema.functions,
               [](const auto& functions) { return json_array_of(functions, function_json); });
  put_optional(out, "procedures", schema.procedures,
               [](const auto& procedures) { return json_array_of(procedures, procedure_json); });
  out["lastUpdated"] = schema.last_updated;
  put_optional(out, "version", schema.version);
  return out;
}

}  // namespace quillmere
