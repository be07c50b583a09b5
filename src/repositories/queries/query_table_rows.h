#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The row handling the saved-query and folder tables share: prepare under the caller's lock, bind,
// run or read through a row reader, every SQLite failure as the application database's AppError.

using BindParameters = std::function<void(Statement&)>;

// Every row `sql` answers, read by `read`, in the statement's order.
template <class Row>
std::vector<Row> read_rows(const Storage::Lock& db, std::string_view sql, Row (*read)(const Statement&),
                           const BindParameters& bind = {}) {
  return with_sqlite_errors([&] {
    Statement statement = db.prepare(sql);
    if (bind) bind(statement);
    std::vector<Row> rows;
    while (statement.step()) rows.push_back(read(statement));
    return rows;
  });
}

// The first row `sql` answers, or none.
template <class Row>
std::optional<Row> read_row(const Storage::Lock& db, std::string_view sql, Row (*read)(const Statement&),
                            const BindParameters& bind) {
  return with_sqlite_errors([&]() -> std::optional<Row> {
    Statement statement = db.prepare(sql);
    bind(statement);
    if (!statement.step()) return std::nullopt;
    return read(statement);
  });
}

// Runs a write and answers the number of rows it changed.
std::int64_t run_write(const Storage::Lock& db, std::string_view sql, const BindParameters& bind);

}  // namespace quillmere
