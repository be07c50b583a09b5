/*
 * Turns catalogue cells into text and integers, and works out the owner, schema and container name
 * that other reads need. The readers share one bounds-checked lookup, so an empty result or a
 * short row reads as no value instead of failing. Name resolution runs a statement only when the
 * caller's text does not already settle the owner. The container name is kept in a cache that the
 * caller passes in.
 */
#include "providers/database/oracle/oracle_schema_catalog.h"

#include "support/error/oracle_catalog_errors.h"
#include "support/text/decimal_integer.h"
#include "support/text/unicode_lower.h"
#include "support/text/unicode_trim.h"

namespace quillmere {

namespace {

constexpr char kCurrentSchemaSql[] = "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') FROM DUAL";
constexpr char kContainerNameSql[] = "SELECT SYS_CONTEXT('USERENV', 'CON_NAME') FROM DUAL";
constexpr char kDatabaseNameSql[] = "SELECT SYS_CONTEXT('USERENV', 'DB_NAME') FROM DUAL";

// The column is checked against this row's own cell count, and only after the row index is known
// to be valid.
std::optional<ResultRows::CellView> cell(const ResultRows& rows, std::size_t row, std::size_t column) {
  if (row >= rows.size() || column >= rows.cell_count(row)) return std::nullopt;
  return rows.cell(row, column);
}

// The first cell of the first row of a one-value statement, as text.
std::string single_text(const OracleCatalogQuery& query, const char* sql) {
  return oracle_cell_text(query(sql, {}), 0, 0);
}

}  // namespace

std::string oracle_cell_text(const ResultRows& rows, std::size_t row, std::size_t column) {
  return oracle_cell_opt_text(rows, row, column).value_or(std::string());
}

std::optional<std::string> oracle_cell_opt_text(const ResultRows& rows, std::size_t row, std::size_t column) {
  const auto value = cell(rows, row, column);
  if (!value || value->type != CellType::Text) return std::nullopt;
  return std::string(value->text);
}

std::optional<std::int64_t> oracle_cell_i64(const ResultRows& rows, std::size_t row, std::size_t column) {
  const auto value = cell(rows, row, column);
  if (!value) return std::nullopt;
  switch (value->type) {
    case CellType::Int:
      return value->int_value;
    case CellType::UInt:
      // Without this test the cast would turn 9223372036854775808, one above the signed maximum,
      // into a negative number.
      if (value->uint_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value->uint_value);
    case CellType::Text:
      return parse_decimal_i64(trim_unicode_white_space(value->text));
    default:
      return std::nullopt;
  }
}

std::optional<std::string> oracle_cell_default(const ResultRows& rows, std::size_t row, std::size_t column) {
  std::optional<std::string> text = oracle_cell_opt_text(rows, row, column);
  // The trimmed view points into the string being replaced, so a separate string is built from it
  // before the assignment.
  if (text) *text = std::string(trim_unicode_white_space(*text));
  return text;
}

OracleObjectName resolve_oracle_object_name(const OracleCatalogQuery& query, std::string_view name) {
  // Only the first dot splits: "hr.Emp.x" gives owner "HR" and name "Emp.x".
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    return {unicode_upper(name.substr(0, dot)), std::string(name.substr(dot + 1))};
  }
  return {resolve_oracle_schema(query, std::nullopt), std::string(name)};
}

std::string resolve_oracle_schema(const OracleCatalogQuery& query, const std::optional<std::string>& schema) {
  if (schema && !trim_unicode_white_space(*schema).empty()) return unicode_upper(*schema);
  std::string owner = single_text(query, kCurrentSchemaSql);
  // single_text gives "" for a missing row and for a cell that is not text, so this one test
  // covers both.
  if (owner.empty()) throw oracle_no_current_schema_error();
  return owner;
}

std::optional<std::string> OracleDatabaseNameCache::get() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OracleDatabaseNameCache::set(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void OracleDatabaseNameCache::clear() {
  std::lock_guard lock(mutex_);
  name_.reset();
}

std::optional<std::string> oracle_current_container(const OracleCatalogQuery& query,
                                                    OracleDatabaseNameCache& cache) {
  if (std::optional<std::string> cached = cache.get()) return cached;
  std::string name = single_text(query, kContainerNameSql);
  // The database name is asked for only when the container name is empty. When both are empty
  // nothing is cached, so the next call asks the server again.
  if (name.empty()) name = single_text(query, kDatabaseNameSql);
  if (name.empty()) return std::nullopt;
  cache.set(name);
  return name;
}

}  // namespace quillmere
