#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/database/result_rows.h"
#include "providers/database/postgres/pg_bind.h"
#include "providers/database/postgres/pg_pool.h"
#include "support/error/app_error.h"
#include "support/json/json.h"

namespace quillmere {

class PgClientFailure;
class PgConnection;
struct PgTransactionSlot;

// A catalogue statement's column places by name, found without copying the name looked up.
struct PgColumnNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using PgColumnIndex = std::unordered_map<std::string, std::size_t, PgColumnNameHash, std::equal_to<>>;

// One decoded row of a catalogue statement, read by column name. A column that is missing,
// NULL or of another type reads as none, so callers apply their own defaults.
class PgCatalogRow {
 public:
  PgCatalogRow(const ResultRows& rows, std::size_t row, const PgColumnIndex& index)
      : rows_(rows), row_(row), index_(index) {}

  Json at(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  std::optional<std::int64_t> int64(std::string_view name) const;
  // A text array; none unless every element is a text.
  std::optional<std::vector<std::string>> texts(std::string_view name) const;

 private:
  // The named cell as stored; none when the statement has no such column.
  std::optional<ResultRows::CellView> view(std::string_view name) const;

  const ResultRows& rows_;
  std::size_t row_;
  const PgColumnIndex& index_;
};

// Every row of one catalogue statement.
class PgCatalogRows {
 public:
  PgCatalogRows() = default;
  PgCatalogRows(std::vector<std::string> names, ResultRows rows);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  PgCatalogRow operator[](std::size_t i) const { return PgCatalogRow(rows_, i, index_); }
  // The cell at a position, for statements whose column names are not fixed; null past the end.
  Json cell(std::size_t row, std::size_t column) const;

 private:
  ResultRows rows_;
  PgColumnIndex index_;
};

// Parameters bound as text ($1, $2, ... in order).
PgBoundParams pg_text_params(const std::vector<std::string>& values);

// Runs the statement as one prepared statement on `conn` and collects its rows. Throws
// PgClientFailure.
PgCatalogRows pg_fetch_on(PgConnection& conn, const std::string& sql, const PgBoundParams& params);
// The same on a connection taken from the pool for the statement's duration.
PgCatalogRows pg_fetch_all_rows(PgPool& pool, const std::string& sql, const PgBoundParams& params);
// On the open transaction's connection when there is one (its mutex held for the statement),
// else on the pool; with neither, the client's pool-closed failure.
PgCatalogRows pg_metadata_fetch_all(PgTransactionSlot& slot, const std::shared_ptr<PgPool>& pool,
                                    const std::string& sql, const PgBoundParams& params);

// `kind` with "{prefix}{client text}", finished by the shared client-error mapping.
AppError pg_catalog_error(AppErrorKind kind, std::string_view prefix, const PgClientFailure& failure);
// The error for a required catalogue value that could not be read.
AppError pg_unreadable_value_error(std::string_view column);

// "schema.name" cut at its first dot; "public" without one.
std::pair<std::string, std::string> pg_split_table_name(std::string_view table);
// The explicit schema when given (and not empty), else pg_split_table_name of the table.
std::pair<std::string, std::string> pg_resolve_table(const std::optional<std::string>& schema,
                                                     const std::string& table);

}  // namespace quillmere
