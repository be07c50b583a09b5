#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

class PgTypeCatalogue;

// Turns rows of binary-format results into the common result. Built from the first result of a
// statement (its column list); every later row of the same statement decodes with it. Types
// beyond the built-ins are named and decoded through `types` (the connection's catalogue, which
// must outlive the decoder); without it they read as text. A cell that cannot be read becomes
// null; decoding never fails.
class PgRowDecoder {
 public:
  explicit PgRowDecoder(const PGresult* description, const PgTypeCatalogue* types = nullptr);

  const std::vector<ResultColumn>& columns() const { return columns_; }
  // Appends row `row` of `result` to `rows`, a cell per column.
  void decode_row(const PGresult* result, int row, ResultRows& rows) const;

 private:
  std::vector<ResultColumn> columns_;
  std::vector<std::uint32_t> oids_;
  std::vector<std::string> type_names_;
  const PgTypeCatalogue* types_;
};

// The result record of decoded rows: columns only when there are rows, row keys from position
// 0, the counts, kind unknown and not read-only (the callers set paging, timing and kind).
QueryResult pg_result_from_rows(std::vector<ResultColumn> columns, ResultRows rows);

// Every row of one result.
QueryResult pg_row_to_json(const PGresult* result, const PgTypeCatalogue* types = nullptr);

}  // namespace quillmere
