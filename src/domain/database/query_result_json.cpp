/*
 * Writes a result's columns and a statement's classification as JSON. Columns are streamed member
 * by member into a text writer, and their document form is that same text parsed back, so both
 * forms carry the same members. The classification is built directly as a document.
 */
#include "domain/database/query_result_json.h"

#include <nlohmann/json.hpp>

#include "support/json/json_text_writer.h"

namespace quillmere {
namespace {

// The column's `detached` and `origin` are not written, so they do not reach a reader of this
// JSON.
void write_column(JsonTextWriter& out, const ResultColumn& column) {
  out.open_object();
  out.member("name", column.name);
  out.member("type", column.type);
  out.key("kind");
  out.open_object();
  // A column with no single value class gets {"group":"variant"} and no inner "kind" member.
  if (column.kind) {
    out.member("group", "primitive");
    out.member("kind", param_kind_json_name(*column.kind));
  } else {
    out.member("group", "variant");
  }
  out.close_object();
  out.member("editability", editability_name(column.editability));
  out.flag_member("nullable", column.nullable);
  out.flag_member("primaryKey", column.primary_key);
  out.flag_member("unique", column.unique);
  out.flag_member("autoIncrement", column.auto_increment);
  out.optional("enumValues", column.enum_values);
  if (column.type_structure) out.member("typeStructure", type_structure_name(*column.type_structure));
  out.optional("nativeTypeName", column.native_type_name);
  out.close_object();
}

}  // namespace

void write_result_columns_text(JsonTextWriter& out, const std::vector<ResultColumn>& columns) {
  out.open_array();
  for (const ResultColumn& column : columns) write_column(out, column);
  out.close_array();
}

Json write_result_columns_json(const std::vector<ResultColumn>& columns) {
  std::string text;
  JsonTextWriter out(text);
  // Goes through the text form so that a member added to write_column shows up in both.
  write_result_columns_text(out, columns);
  return Json::parse(text);
}

Json write_classification_json(const StatementClassification& classification) {
  Json out = Json::object();
  out["kind"] = std::string(statement_kind_name(classification.kind));
  out["isReadOnly"] = classification.is_read_only;
  return out;
}

}  // namespace quillmere
