/*
 * Helpers for reading MySQL catalogue results and their failures. Two readers turn a cell of
 * varying type into optional text or an optional integer, so callers need not know which type the
 * server chose for a column. The others sort error codes and type names, build the error for a
 * failed read and split a table name.
 */
#include <algorithm>
#include <charconv>

#include "providers/database/mysql/my_catalogue_rows_internal.h"

namespace quillmere {

std::optional<std::string> my_text_at(const QueryResult& result, std::size_t row, std::size_t column) {
  const ResultRows::CellView cell = result.rows.cell(row, column);
  switch (cell.type) {
    case CellType::Null:
      return std::nullopt;
    case CellType::Bool:
      // Written as a digit, in agreement with the 1 and 0 of my_int_at.
      return cell.boolean ? "1" : "0";
    case CellType::Int:
      return std::to_string(cell.int_value);
    case CellType::UInt:
      return std::to_string(cell.uint_value);
    case CellType::Double:
      // to_string writes six decimals, so 1.5 becomes 1.500000.
      return std::to_string(cell.double_value);
    case CellType::Text:
    case CellType::Json:
      // Both kinds carry their content in the cell's text, which is copied after the switch.
      break;
  }
  return std::string(cell.text);
}

std::optional<std::int64_t> my_int_at(const QueryResult& result, std::size_t row, std::size_t column) {
  const ResultRows::CellView cell = result.rows.cell(row, column);
  switch (cell.type) {
    case CellType::Int:
      return cell.int_value;
    case CellType::UInt:
      return static_cast<std::int64_t>(cell.uint_value);
    case CellType::Double:
      // The cast drops the fraction: 3.9 becomes 3.
      return static_cast<std::int64_t>(cell.double_value);
    case CellType::Bool:
      return cell.boolean ? 1 : 0;
    case CellType::Text: {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
      // The whole text must be a number: 42 is read, while 42x, an empty text or a value too large
      // for 64 bits gives none.
      if (ec == std::errc() && end == cell.text.data() + cell.text.size()) return value;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

bool my_is_permission_denied(const MyClientFailure& failure) {
  switch (failure.code()) {
    case 1044:  // access denied to the database
    case 1142:  // command denied on the table
    case 1143:  // command denied on a column
    case 1227:  // a privilege is needed
      return true;
    default:
      return false;
  }
}

bool my_is_spatial_type(std::string_view data_type) {
  static constexpr std::string_view kSpatial[] = {
      "geometry",   "point",           "linestring",   "polygon",
      "multipoint", "multilinestring", "multipolygon", "geometrycollection"};
  // The comparison is exact and the list is lower case, so POINT in capitals would not match.
  return std::find(std::begin(kSpatial), std::end(kSpatial), data_type) != std::end(kSpatial);
}

AppError my_catalogue_error(AppErrorKind kind, const std::string& prefix, const MyClientFailure& failure) {
  return my_failure_to_app_error(AppError(kind, prefix + failure.text()), failure);
}

std::pair<std::string, std::string> my_split_qualified(const std::string& database,
                                                       const std::string& table) {
  const std::size_t dot = table.find('.');
  // Names such as .items, shop. and a.b.c are not split; they stay whole as the table in the given
  // database.
  if (dot == std::string::npos || dot == 0 || dot + 1 == table.size() ||
      table.find('.', dot + 1) != std::string::npos) {
    return {database, table};
  }
  return {table.substr(0, dot), table.substr(dot + 1)};
}

}  // namespace quillmere
