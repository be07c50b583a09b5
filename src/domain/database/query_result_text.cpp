#include "domain/database/query_result_text.h"

#include "domain/database/query_result_json.h"
#include "support/json/json_text_writer.h"

namespace quillmere {
namespace {

// The record's members before its rows, up to `"rows":`.
void append_result_head(std::string& text, const QueryResult& result) {
  JsonTextWriter out(text);
  out.open_object();
  out.integer_member("contractVersion", result.contract_version);
  out.key("columns");
  write_result_columns_text(out, result.columns);
  out.key("rows");
}

// The record's members after its rows, and its end.
void append_result_tail(std::string& text, const QueryResult& result) {
  JsonTextWriter out(text, /*inside=*/true);
  out.key("rowKeys");
  result.row_keys.append_json_text(out.value());
  out.integer_member("totalRows", result.total_rows);
  out.integer_member("rowsInPage", result.rows_in_page);
  out.integer_member("page", result.page);
  out.integer_member("pageSize", result.page_size);
  out.optional("estimatedCount", result.estimated_count);
  out.optional("autoLimitApplied", result.auto_limit_applied);
  out.optional("executionTime", result.execution_time);
  out.optional("queryPlan", result.query_plan);
  out.key("warnings");
  out.strings(result.warnings);
  out.optional("error", result.error);
  out.member("kind", statement_kind_name(result.kind));
  out.flag_member("isReadOnly", result.is_read_only);
  out.close_object();
}

}  // namespace

void append_result_rows_text(std::string& out, const ResultRows& rows) {
  out.reserve(out.size() + rows.text_size_hint());
  out += '[';
  rows.append_json_text(out);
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
