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

namespace {

// Room for every member up front: the ordered map is a vector of pairs with a const key, which
// it copies rather than moves when it grows, and a copy of "rows" is a copy of every value.
constexpr std::size_t kResultMembers = 16;

Json query_result_json(const QueryResult& result, Json rows) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(kResultMembers);
  out["contractVersion"] = result.contract_version;
  out["columns"] = write_result_columns_json(result.columns);
  out["rows"] = std::move(rows);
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

}  // namespace

Json write_result_rows_json(const std::vector<std::vector<Json>>& rows) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& row : rows) out.push_back(Json(row));
  return out;
}

Json write_query_result_json(const QueryResult& result) {
  return query_result_json(result, write_result_rows_json(result.rows));
}

Json write_classification_json(const StatementClassification& classification) {
  Json out = Json::object();
  out["kind"] = std::string(statement_kind_name(classification.kind));
  out["isReadOnly"] = classification.is_read_only;
  return out;
}

// The rows are moved into the document, not copied: a result can hold millions of values.
Json serialize_query_result_response(QueryResult result) {
  Json rows = Json::array();
  rows.get_ref<Json::array_t&>().reserve(result.rows.size());
  for (auto& row : result.rows) rows.push_back(Json(std::move(row)));
  result.rows.clear();
  return query_result_json(result, std::move(rows));
}

}  // namespace quillmere
