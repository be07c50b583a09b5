#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "providers/database/clickhouse/provider/type_registry.h"

namespace quillmere {

// The result columns of (name, type) pairs, with the type facts the cell conversion reads. A
// column named "id" or "..._id" (any case) is the key: ClickHouse reports no keys in a result.
struct ClickHouseColumns {
  std::vector<ResultColumn> columns;
  std::vector<ClickHouseTypeInfo> infos;
};
ClickHouseColumns build_result_columns(const std::vector<std::pair<std::string, std::string>>& meta);

// Appends one cell converted by its column's kind: text kinds get every value as text, Int64
// and Decimal get their numbers as the text sent, a float's "nan", "inf" and "-inf" are the texts
// "NaN", "Infinity" and "-Infinity", the others keep the JSON value (an integer within 64 bits as
// one, other numbers as doubles).
void add_converted_cell(ResultRows& rows, const JsonCellToken& cell, const ColumnValueKind& kind);

// The result of one batch: the columns, the rows and their keys counted from `first_position`.
QueryResult assemble_query_result(const std::vector<ResultColumn>& columns, ResultRows rows,
                                  std::uint64_t first_position);

// Converts the rows of a JSONCompact body as the reader hands them over into `rows` (which must
// outlive the target), each of exactly the columns' count; `row_done`, when given, runs after
// each row ends (to hand over a batch).
class ClickHouseResultTarget : public JsonCompactTarget {
 public:
  explicit ClickHouseResultTarget(ResultRows& rows, std::function<void()> row_done = {});

  void columns(const JsonCompactMeta& meta) override;
  void cell(const JsonCellToken& cell) override;
  void end_row() override;

  // Empty until the reader hands over the columns.
  const std::vector<ResultColumn>& result_columns() const { return built_.columns; }
  bool has_columns() const { return announced_; }

 private:
  ResultRows& rows_;
  std::function<void()> row_done_;
  ClickHouseColumns built_;
  bool announced_ = false;
  std::size_t next_ = 0;  // the cell of the current row to come
};

}  // namespace quillmere
