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
  Json out = Json::array();
  for (const ResultColumn& column : columns) out.push_back(column_json(column));
  return out;
}

Json write_result_rows_json(const std::vector<std::vector<Json>>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json values = Json::array();
    for (const Json& value : row) values.push_back(value);
    out.push_back(std::move(values));
  }
  return out;
}

Json write_query_result_json(const QueryResult& result) {
  Json out = Json::object();
  out["contractVersion"] = result.contract_version;
  out["columns"] = write_result_columns_json(result.columns);
  out["rows"] = write_result_rows_json(result.rows);
  out["rowKeys"] = result.row_keys;
  out["totalRows"] = result.total_rows;
  out["rowsInPage"] = result.rows_in_page;
  out["page"] = result.page;
  out["pageSize"] = result.page_size;
  put_optional(out, "estimatedCount", result.estimated_count);
  put_optional(out, "autoLimitApplied", result.auto_limit_applied);
  put_optional(out, "executionTime", result.execution_time);
  put_optional(out, "queryPlan", result.query_plan);
  out["warnings"] = result.warnings;
  put_optional(out, "error", result.error);
  out["kind"] = std::string(statement_kind_name(result.kind));
  out["isReadOnly"] = result.is_read_only;
  return out;
}

Json write_classification_json(const StatementClassification& classification) {
  Json out = Json::object();
  out["kind"] = std::string(statement_kind_name(classification.kind));
  out["isReadOnly"] = classification.is_read_only;
  return out;
}

Json serialize_query_result_response(QueryResult result) { return write_query_result_json(result); }

}  // namespace quillmere
