#include "providers/database/clickhouse/provider/result_decode.h"

#include <optional>

#include "providers/database/runtime/result_text.h"
#include "support/json/json_numbers_exact.h"
#include "support/text/unicode_lower.h"

namespace quillmere {
namespace {

bool key_named(const std::string& name) {
  const std::string lower = unicode_lower(name);
  return lower == "id" || (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "_id") == 0);
}

bool text_kind(const ColumnValueKind& kind) {
  if (!kind) return false;
  switch (*kind) {
    case ParamKind::String:
    case ParamKind::Date:
    case ParamKind::Time:
    case ParamKind::Datetime:
    case ParamKind::Uuid:
      return true;
    default:
      return false;
  }
}

bool number_text_kind(const ColumnValueKind& kind) {
  return kind && (*kind == ParamKind::Int64 || *kind == ParamKind::Decimal);
}

bool float_kind(const ColumnValueKind& kind) {
  return kind && (*kind == ParamKind::Float32 || *kind == ParamKind::Float64);
}

// The server writes a float's NaN and infinities as these strings (output_format_json_quote_
// denormals); they are shown as the other engines show them.
std::optional<std::string_view> non_finite_shown(std::string_view text) {
  if (text == "nan" || text == "-nan") return "NaN";
  if (text == "inf" || text == "+inf") return "Infinity";
  if (text == "-inf") return "-Infinity";
  return std::nullopt;
}

// A JSON number as its value: an integer within 64 bits as one, anything else as a double.
void add_number(ResultRows& rows, std::string_view text) {
  const JsonNumberValue number = read_json_number(text);
  switch (number.kind) {
    case JsonNumberValue::Kind::Int:
      return rows.add_int(number.int_value);
    case JsonNumberValue::Kind::UInt:
      return rows.add_uint(number.uint_value);
    default:
      return rows.add_double(number.double_value);
  }
}

}  // namespace

void add_converted_cell(ResultRows& rows, const JsonCellToken& cell, const ColumnValueKind& kind) {
  using Kind = JsonCellToken::Kind;
  if (text_kind(kind)) {
    switch (cell.kind) {
      case Kind::Null:
        return rows.add_null();
      case Kind::Bool:
        return rows.add_text(cell.boolean ? "true" : "false");
      case Kind::Number:
        return rows.add_text(json_number_as_read(cell.text));
      default:
        return rows.add_text(cell.text);
    }
  }
  if (number_text_kind(kind) && cell.kind == Kind::Number)
    return rows.add_text(json_number_as_read(cell.text));
  switch (cell.kind) {
    case Kind::Null:
      return rows.add_null();
    case Kind::Bool:
      return rows.add_bool(cell.boolean);
    case Kind::Number:
      return add_number(rows, cell.text);
    case Kind::String:
      if (float_kind(kind)) {
        if (const auto shown = non_finite_shown(cell.text)) return rows.add_text(*shown);
      }
      return rows.add_text(cell.text);
    case Kind::Container:
      // Decimals inside arrays, maps and tuples come as JSON numbers; one that a double would
      // change would be shown, and saved back, changed, so such a value is shown as its text.
      if (!json_numbers_exact(cell.text)) return rows.add_text(cell.text);
      return rows.add_json_text(cell.text);
  }
}

ClickHouseColumns build_result_columns(const std::vector<std::pair<std::string, std::string>>& meta) {
  ClickHouseColumns out;
  out.columns.reserve(meta.size());
  out.infos.reserve(meta.size());
  for (const auto& [name, type] : meta) {
    ClickHouseTypeInfo info = describe_clickhouse_type(type);
    ResultColumn column;
    column.name = name;
    column.type = type;
    column.kind = info.kind;
    column.primary_key = key_named(name);
    column.editability = column.primary_key ? Editability::Readonly : info.editability;
    column.nullable = info.nullable;
    column.native_type_name = type;
    out.columns.push_back(std::move(column));
    out.infos.push_back(std::move(info));
  }
  return out;
}

QueryResult assemble_query_result(const std::vector<ResultColumn>& columns, ResultRows rows,
                                  std::uint64_t first_position) {
  QueryResult result;
  result.columns = columns;
  result.row_keys = compute_row_keys(rows, first_position, columns);
  result.total_rows = rows.size();
  result.rows_in_page = rows.size();
  result.page_size = rows.size();
  result.rows = std::move(rows);
  return result;
}

ClickHouseResultTarget::ClickHouseResultTarget(ResultRows& rows, std::function<void()> row_done)
    : rows_(rows), row_done_(std::move(row_done)) {}

void ClickHouseResultTarget::columns(const JsonCompactMeta& meta) {
  built_ = build_result_columns(meta);
  announced_ = true;
}

void ClickHouseResultTarget::cell(const JsonCellToken& cell) {
  if (next_ < built_.infos.size()) add_converted_cell(rows_, cell, built_.infos[next_].kind);
  ++next_;
}

void ClickHouseResultTarget::end_row() {
  for (; next_ < built_.infos.size(); ++next_) rows_.add_null();
  next_ = 0;
  rows_.end_row();
  if (row_done_) row_done_();
}

}  // namespace quillmere
