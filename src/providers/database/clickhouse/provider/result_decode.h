#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/type_registry.h"

namespace quillmere {

// The result columns of (name, type) pairs, with the type facts the cell conversion reads. A
// column named "id" or "..._id" (any case) is the key: ClickHouse reports no keys in a result.
struct ClickHouseColumns {
  std::vector<ResultColumn> columns;
  std::vector<ClickHouseTypeInfo> infos;
};
ClickHouseColumns build_result_columns(const std::vector<std::pair<std::string, std::string>>& meta);

// Appends one row of exactly `infos.size()` cells (extra cells dropped, missing ones null), each
// converted by its column's kind: text kinds get every value as text, Int64 and Decimal get their
// numbers as the text sent, the others keep the JSON value.
void add_converted_row(ResultRows& rows, const JsonCellRow& row,
                       const std::vector<ClickHouseTypeInfo>& infos);

// The result of one batch: the columns, the rows and their keys counted from `first_position`.
QueryResult assemble_query_result(const std::vector<ResultColumn>& columns, ResultRows rows,
                                  std::uint64_t first_position);

QueryResult json_compact_to_query_result(const JsonCompactResult& decoded);

// decode_json_compact and json_compact_to_query_result in one pass: each row is converted as it is
// read.
QueryResult json_compact_body_to_query_result(std::string_view body);

}  // namespace quillmere
