#include "domain/database/query_result_json.h"

#include <nlohmann/json.hpp>

#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

void append_bool(std::string& out, std::string_view name, bool value) {
  append_json_member_key(out, name);
  out += value ? "true" : "false";
}

void append_column_text(std::string& out, const ResultColumn& column) {
  out += '{';
  append_json_member_key(out, "name", true);
  append_json_string(out, column.name);
  append_json_member_key(out, "type");
  append_json_string(out, column.type);
  append_json_member_key(out, "kind");
  if (column.kind) {
    out += "{\"group\":\"primitive\",\"kind\":";
    append_json_string(out, param_kind_json_name(*column.kind));
    out += '}';
  } else {
    out += "{\"group\":\"variant\"}";
  }
  append_json_member_key(out, "editability");
  append_json_string(out, editability_name(column.editability));
  append_bool(out, "nullable", column.nullable);
  append_bool(out, "primaryKey", column.primary_key);
  append_bool(out, "unique", column.unique);
  append_bool(out, "autoIncrement", column.auto_increment);
  if (column.enum_values) {
    append_json_member_key(out, "enumValues");
    out += '[';
    for (std::size_t i = 0; i < column.enum_values->size(); ++i) {
      if (i != 0) out += ',';
      append_json_string(out, (*column.enum_values)[i]);
    }
    out += ']';
  }
  if (column.type_structure) {
    append_json_member_key(out, "typeStructure");
    append_json_string(out, type_structure_name(*column.type_structure));
  }
  if (column.native_type_name) {
    append_json_member_key(out, "nativeTypeName");
    append_json_string(out, *column.native_type_name);
  }
  out += '}';
}

}  // namespace

void append_result_columns_text(std::string& out, const std::vector<ResultColumn>& columns) {
  out += '[';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) out += ',';
    append_column_text(out, columns[i]);
  }
  out += ']';
}

Json write_result_columns_json(const std::vector<ResultColumn>& columns) {
  std::string text;
  append_result_columns_text(text, columns);
  return Json::parse(text);
}

Json write_classification_json(const StatementClassification& classification) {
  Json out = Json::object();
  out["kind"] = std::string(statement_kind_name(classification.kind));
  out["isReadOnly"] = classification.is_read_only;
  return out;
}

}  // namespace quillmere
