#include "domain/database/database_schema_json.h"

#include <optional>
#include <string_view>
#include <vector>

#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

// Appends members and items with the commas between them, byte for byte as the compact document
// writer writes the same members in the same order.
class SchemaText {
 public:
  explicit SchemaText(std::string& out) : out_(out) {}

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  // Starts a member: its comma, key and colon; its value comes next.
  void key(std::string_view name) {
    comma();
    out_ += '"';
    out_ += name;  // the keys here are plain ASCII, nothing to escape
    out_ += "\":";
    first_ = true;  // the value itself takes no comma
  }
  void string(std::string_view text) {
    comma();
    append_json_string(out_, text);
  }
  void boolean(bool value) {
    comma();
    out_ += value ? "true" : "false";
  }
  void integer(std::int64_t value) {
    comma();
    append_json_integer(out_, value);
  }
  void strings(const std::vector<std::string>& texts) {
    open_array();
    for (const std::string& text : texts) string(text);
    close_array();
  }

  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void flag_member(std::string_view name, bool value) {
    key(name);
    boolean(value);
  }
  void optional(std::string_view name, const std::optional<std::string>& text) {
    if (text) member(name, *text);
  }
  void optional(std::string_view name, const std::optional<bool>& value) {
    if (value) flag_member(name, *value);
  }
  void optional(std::string_view name, const std::optional<std::int32_t>& value) {
    if (!value) return;
    key(name);
    integer(*value);
  }
  void optional(std::string_view name, const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return;
    key(name);
    strings(*texts);
  }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
};

void write_column(SchemaText& out, const SchemaColumn& column) {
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

void write_foreign_key(SchemaText& out, const SchemaForeignKey& key) {
  out.open_object();
  out.key("columns");
  out.strings(key.columns);
  out.member("referencedTable", key.referenced_table);
  out.key("referencedColumns");
  out.strings(key.referenced_columns);
  out.optional("name", key.name);
  out.close_object();
}

template <typename Items, typename Write>
void write_array(SchemaText& out, const Items& items, Write write) {
  out.open_array();
  for (const auto& item : items) write(out, item);
  out.close_array();
}

void write_table(SchemaText& out, const SchemaTable& table) {
  out.open_object();
  out.member("name", table.name);
  out.optional("schema", table.schema);
  out.member("type", table.is_view ? "view" : "table");
  out.key("columns");
  write_array(out, table.columns, write_column);
  out.optional("indexes", table.indexes);
  if (!table.foreign_keys.empty()) {
    out.key("foreignKeys");
    write_array(out, table.foreign_keys, write_foreign_key);
  }
  out.optional("comment", table.comment);
  out.close_object();
}

void write_function(SchemaText& out, const SchemaFunction& function) {
  out.open_object();
  out.member("name", function.name);
  out.optional("schema", function.schema);
  out.optional("parameters", function.parameters);
  out.optional("returnType", function.return_type);
  out.optional("comment", function.comment);
  out.close_object();
}

void write_procedure(SchemaText& out, const SchemaProcedure& procedure) {
  out.open_object();
  out.member("name", procedure.name);
  out.optional("schema", procedure.schema);
  out.optional("parameters", procedure.parameters);
  out.optional("comment", procedure.comment);
  out.close_object();
}

template <typename Items, typename Write>
void write_optional_array(SchemaText& out, std::string_view name, const std::optional<Items>& items,
                          Write write) {
  if (!items) return;
  out.key(name);
  write_array(out, *items, write);
}

// About what a table's text takes, so the text grows in few steps.
std::size_t estimated_size(const DatabaseSchema& schema) {
  std::size_t columns = 0;
  for (const SchemaTable& table : schema.tables) columns += table.columns.size();
  return 256 + schema.tables.size() * 96 + columns * 112;
}

}  // namespace

std::string write_database_schema_json(const DatabaseSchema& schema) {
  std::string text;
  text.reserve(estimated_size(schema));
  SchemaText out(text);
  out.open_object();
  out.member("connectionId", schema.connection_id);
  out.member("databaseName", schema.database_name);
  out.key("tables");
  write_array(out, schema.tables, write_table);
  write_optional_array(out, "views", schema.views, write_table);
  write_optional_array(out, "functions", schema.functions, write_function);
  write_optional_array(out, "procedures", schema.procedures, write_procedure);
  out.member("lastUpdated", schema.last_updated);
  out.optional("version", schema.version);
  out.close_object();
  return text;
}

}  // namespace quillmere
