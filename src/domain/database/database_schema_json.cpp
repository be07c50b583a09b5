/*
 * Turns a schema record into JSON text in a single forward pass. The entry point at the bottom
 * owns the string and puts one writer over it; the helpers above append whole objects or arrays
 * through that same writer, so the order of the calls is the order of the output. A key has to be
 * written directly before the array that belongs to it.
 */
#include "domain/database/database_schema_json.h"

#include <optional>
#include <string_view>
#include <vector>

#include "support/json/json_text_writer.h"

namespace quillmere {
namespace {

void write_column(JsonTextWriter& out, const SchemaColumn& column) {
  out.open_object();
  out.member("name", column.name);
  out.member("type", column.type);
  out.flag_member("nullable", column.nullable);
  out.optional("isPrimaryKey", column.is_primary_key);
  out.optional("isForeignKey", column.is_foreign_key);
  out.optional("isUnique", column.is_unique);
  out.optional("defaultValue", column.default_value);
  out.optional("comment", column.comment);
  out.optional("position", column.position);
  out.close_object();
}

void write_foreign_key(JsonTextWriter& out, const SchemaForeignKey& key) {
  out.open_object();
  out.key("columns");
  out.strings(key.columns);
  out.member("referencedTable", key.referenced_table);
  out.key("referencedColumns");
  out.strings(key.referenced_columns);
  out.optional("name", key.name);
  out.close_object();
}

// An empty list still gives an empty array, so "tables" and "columns" are present even when there
// is nothing in them.
template <typename Items, typename Write>
void write_array(JsonTextWriter& out, const Items& items, Write write) {
  out.open_array();
  for (const auto& item : items) write(out, item);
  out.close_array();
}

void write_table(JsonTextWriter& out, const SchemaTable& table) {
  out.open_object();
  out.member("name", table.name);
  out.optional("schema", table.schema);
  out.member("type", table.is_view ? "view" : "table");
  out.key("columns");
  write_array(out, table.columns, write_column);
  out.optional("indexes", table.indexes);
  // This list is a plain vector with no absent state, so emptiness decides here, whereas `indexes`
  // above is an optional.
  if (!table.foreign_keys.empty()) {
    out.key("foreignKeys");
    write_array(out, table.foreign_keys, write_foreign_key);
  }
  out.optional("comment", table.comment);
  out.close_object();
}

void write_function(JsonTextWriter& out, const SchemaFunction& function) {
  out.open_object();
  out.member("name", function.name);
  out.optional("schema", function.schema);
  out.optional("parameters", function.parameters);
  out.optional("returnType", function.return_type);
  out.optional("comment", function.comment);
  out.close_object();
}

void write_procedure(JsonTextWriter& out, const SchemaProcedure& procedure) {
  out.open_object();
  out.member("name", procedure.name);
  out.optional("schema", procedure.schema);
  out.optional("parameters", procedure.parameters);
  out.optional("comment", procedure.comment);
  out.close_object();
}

template <typename Items, typename Write>
void write_optional_array(JsonTextWriter& out, std::string_view name, const std::optional<Items>& items,
                          Write write) {
  // Returning before the key is written keeps a key without a value out of the text. A list that
  // is present but empty still comes out as an empty array, distinct from one the provider could
  // not read.
  if (!items) return;
  out.key(name);
  write_array(out, *items, write);
}

// About what a table's text takes, so the text grows in few steps.
std::size_t estimated_size(const DatabaseSchema& schema) {
  std::size_t columns = 0;
  for (const SchemaTable& table : schema.tables) columns += table.columns.size();
  // Only a starting capacity: 10 tables with 50 columns in total reserve 256 + 960 + 5600 = 6816
  // bytes, and the string grows past that if views or routines need it.
  return 256 + schema.tables.size() * 96 + columns * 112;
}

}  // namespace

std::string write_database_schema_json(const DatabaseSchema& schema) {
  std::string text;
  text.reserve(estimated_size(schema));
  JsonTextWriter out(text);
  out.open_object();
  out.member("connectionId", schema.connection_id);
  out.member("databaseName", schema.database_name);
  out.key("tables");
  write_array(out, schema.tables, write_table);
  // Views share the table form; their "type" follows each record's is_view, not the list it stands
  // in.
  write_optional_array(out, "views", schema.views, write_table);
  write_optional_array(out, "functions", schema.functions, write_function);
  write_optional_array(out, "procedures", schema.procedures, write_procedure);
  out.member("lastUpdated", schema.last_updated);
  out.optional("version", schema.version);
  out.close_object();
  return text;
}

}  // namespace quillmere
