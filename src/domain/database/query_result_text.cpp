#include "domain/database/query_result_text.h"

#include "domain/database/query_result_json.h"
#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

template <class Int>
void optional_integer(std::string& out, std::string_view name, const std::optional<Int>& value) {
  if (!value) return;
  append_json_member_key(out, name);
  append_json_integer(out, *value);
}

void optional_string(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  append_json_member_key(out, name);
  append_json_string(out, *value);
}

// The record's members before its rows, up to `"rows":`.
void append_result_head(std::string& out, const QueryResult& result) {
  out += '{';
  append_json_member_key(out, "contractVersion", true);
  append_json_integer(out, result.contract_version);
  append_json_member_key(out, "columns");
  append_result_columns_text(out, result.columns);
  append_json_member_key(out, "rows");
}

// The record's members after its rows, and its end.
void append_result_tail(std::string& out, const QueryResult& result) {
  append_json_member_key(out, "rowKeys");
  result.row_keys.append_json_text(out);
  append_json_member_key(out, "totalRows");
  append_json_integer(out, result.total_rows);
  append_json_member_key(out, "rowsInPage");
  append_json_integer(out, result.rows_in_page);
  append_json_member_key(out, "page");
  append_json_integer(out, result.page);
  append_json_member_key(out, "pageSize");
  append_json_integer(out, result.page_size);
  optional_integer(out, "estimatedCount", result.estimated_count);
  optional_integer(out, "autoLimitApplied", result.auto_limit_applied);
  optional_integer(out, "executionTime", result.execution_time);
  optional_string(out, "queryPlan", result.query_plan);
  append_json_member_key(out, "warnings");
  append_string_list_text(out, result.warnings);
  optional_string(out, "error", result.error);
  append_json_member_key(out, "kind");
  append_json_string(out, statement_kind_name(result.kind));
  append_json_member_key(out, "isReadOnly");
  out += result.is_read_only ? "true" : "false";
  out += '}';
}

}  // namespace

void append_result_rows_text(std::string& out, const ResultRows& rows) {
  out.reserve(out.size() + rows.text_size_hint());
  out += '[';
  rows.append_json_text(out);
  out += ']';
}

void append_string_list_text(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

void append_query_result_text(std::string& out, const QueryResult& result) {
  append_result_head(out, result);
  append_result_rows_text(out, result.rows);
  append_result_tail(out, result);
}

std::string write_query_result_text(const QueryResult& result) {
  std::string out;
  append_query_result_text(out, result);
  return out;
}

std::vector<std::string> write_query_result_parts(QueryResult&& result) {
  std::string head;
  append_result_head(head, result);
  head += '[';
  // The rows' text becomes the reply's as it stands: a large result is never held twice.
  std::vector<std::string> rows = result.rows.release_json_text();
  std::string tail = "]";
  // Room for the keys as they are written when none needs an escape: the tail grows once at most.
  tail.reserve(result.row_keys.json_text_size_hint() + 512);
  append_result_tail(tail, result);
  // The keys are in the tail now; the result is consumed, so they go before the reply is written.
  result.row_keys.release();
  std::vector<std::string> parts;
  parts.reserve(rows.size() + 2);
  parts.push_back(std::move(head));
  for (std::string& part : rows) parts.push_back(std::move(part));
  parts.push_back(std::move(tail));
  return parts;
}

}  // namespace quillmere
