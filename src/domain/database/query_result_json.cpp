#include "domain/database/query_result_json.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"

namespace quillmere {
namespace {

Json column_kind_json(const ColumnValueKind& kind) {
  Json out = Json::object();
  if (!kind) {
    out["group"] = "variant";
    return out;
  }
  out["group"] = "primitive";
  out["kind"] = std::string(param_kind_json_name(*kind));
  return out;
}

Json column_json(const ResultColumn& column) {
  Json out = Json::object();
  out["name"] = column.name;
  out["type"] = column.type;
  out["kind"] = column_kind_json(column.kind);
  out["editability"] = std::string(editability_name(column.editability));
  out["nullable"] = column.nullable;
  out["primaryKey"] = column.primary_key;
  out["unique"] = column.unique;
  out["autoIncrement"] = column.auto_increment;
  put_optional(out, "enumValues", column.enum_values);
  if (column.type_structure) out["typeStructure"] = std::string(type_structure_name(*column.type_structure));
  put_optional(out, "nativeTypeName", column.native_type_name);
  return out;
}

}  // namespace

Json write_result_columns_json(const std::vector<ResultColumn>& columns) {
  return json_array_of(columns, column_json);
}

Json write_classification_json(const StatementClassification& classification) {
  Json out = Json::object();
  out["kind"] = std::string(statement_kind_name(classification.kind));
  out["isReadOnly"] = classification.is_read_only;
  return out;
}

}  // namespace quillmere
