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

void add_kept(ResultRows& rows, const JsonCell& cell) {
  switch (cell.type) {
    case JsonCell::Type::Null:
      rows.add_null();
      break;
    case JsonCell::Type::Bool:
      rows.add_bool(cell.boolean);
      break;
    case JsonCell::Type::Int:
      rows.add_int(cell.int_value);
      break;
    case JsonCell::Type::UInt:
      rows.add_uint(cell.uint_value);
      break;
    case JsonCell::Type::Float:
      rows.add_double(cell.double_value);
      break;
    case JsonCell::Type::String:
      rows.add_text(cell.text);
      break;
    case JsonCell::Type::Container:
      // Decimals inside arrays, maps and tuples come as JSON numbers; one that a double would
      // change would be shown, and saved back, changed, so such a value is shown as its text.
      if (!json_numbers_exact(cell.text)) return rows.add_text(cell.text);
      rows.add_json_text(cell.text);
      break;
  }
}

bool is_number(const JsonCell& cell) {
  return cell.type == JsonCell::Type::Int || cell.type == JsonCell::Type::UInt ||
         cell.type == JsonCell::Type::Float;
}

void add_converted(ResultRows& rows, const JsonCell& cell, const ColumnValueKind& kind) {
  if (text_kind(kind)) {
    switch (cell.type) {
      case JsonCell::Type::Null:
        rows.add_null();
        return;
      case JsonCell::Type::Bool:
        rows.add_text(cell.boolean ? "true" : "false");
        return;
      case JsonCell::Type::String:
      case JsonCell::Type::Container:
        rows.add_text(cell.text);
        return;
      default:
        rows.add_text(cell.number_text());
        return;
    }
  }
  if (number_text_kind(kind) && is_number(cell)) {
    rows.add_text(cell.number_text());
    return;
  }
  add_kept(rows, cell);
}

}  // namespace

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

void add_converted_row(ResultRows& rows, const JsonCellRow& row,
                       const std::vector<ClickHouseTypeInfo>& infos) {
  static const JsonCell kMissing;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    add_converted(rows, i < row.size() ? row[i] : kMissing, infos[i].kind);
  }
  rows.end_row();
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

QueryResult json_compact_to_query_result(const JsonCompactResult& decoded) {
  const ClickHouseColumns built = build_result_columns(decoded.meta);
  ResultRows rows;
  rows.reserve(decoded.rows.size(), built.columns.size());
  for (const JsonCellRow& row : decoded.rows) add_converted_row(rows, row, built.infos);
  return assemble_query_result(built.columns, std::move(rows), 0);
}

QueryResult json_compact_body_to_query_result(std::string_view body) {
  std::optional<ClickHouseColumns> built;
  ResultRows rows;
  const JsonRowSink sink = [&](const std::vector<std::pair<std::string, std::string>>& meta,
                               const JsonCellRow& row) {
    if (!built) built = build_result_columns(meta);
    add_converted_row(rows, row, built->infos);
  };
  const JsonCompactResult decoded = decode_json_compact(body, &sink);
  if (!built) return json_compact_to_query_result(decoded);
  return assemble_query_result(built->columns, std::move(rows), 0);
}

}  // namespace quillmere
