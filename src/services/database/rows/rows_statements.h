#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/database_type.h"
#include "domain/database/filter_condition.h"
#include "domain/database/query_param_input.h"
#include "support/json/json.h"
#include "support/json/value_reader.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The statements of the row commands: names quoted for the style, every value bound, each
// parameter named after its column so that the execute path binds it in the column's type.
struct RowStatement {
  std::string sql;
  // In placeholder order.
  std::vector<QueryParamInput> params;

  bool operator==(const RowStatement&) const = default;
};

// One sort key of the data grid; the direction is "ASC" or "DESC" in any case, or empty.
struct SortCondition {
  std::string column;
  std::string direction;

  bool operator==(const SortCondition&) const = default;
};

// One page of a table as the grid asks for it.
struct ListRowsQuery {
  std::string database;
  std::string table;
  std::optional<std::int32_t> page;       // from 1; absent is the first page
  std::optional<std::int32_t> page_size;  // absent is 100
  std::vector<FilterCondition> filters;
  std::vector<SortCondition> sorts;
};

inline constexpr std::int32_t kDefaultRowPageSize = 100;

// The rows one page of a ListRowsQuery covers.
struct RowPageWindow {
  std::int64_t size = 0;
  std::int64_t offset = 0;  // computed in 64 bits
};

// VALID_002 "Invalid parameter" for a page or page size below 1.
RowPageWindow row_page_window(const ListRowsQuery& query);

// INSERT INTO table (columns) VALUES (placeholders) of the entries of `data` (an object).
// VALID_001 "No data provided for insertion" when it has none.
RowStatement build_insert_row_sql(SqlStyle style, const std::string& database, const std::string& table,
                                  const Json& data);

// UPDATE table SET data entries WHERE every key entry matches (a null key value by IS NULL); the
// placeholders run on from the SET list into the WHERE list. VALID_001 "No data provided for update", then
// "No primary key provided for update".
RowStatement build_update_rows_sql(SqlStyle style, const std::string& database, const std::string& table,
                                   const Json& primary_key, const Json& data);

// DELETE FROM table WHERE every key entry matches (a null key value by IS NULL); removes every row
// that matches.
// VALID_001 "No primary key provided for deletion".
RowStatement build_delete_rows_sql(SqlStyle style, const std::string& database, const std::string& table,
                                   const Json& primary_key);

// SELECT * with the filters, the sort keys and one page. SQL Server and Oracle page with OFFSET
// ... FETCH (SQL Server needs an ORDER BY for it: ORDER BY (SELECT NULL) without sort keys), the
// others with LIMIT ... OFFSET, over row_page_window. VALID_002 "Invalid parameter" for a page
// or page size below 1, an operator outside the filter operators, or a direction other than ASC,
// DESC or empty.
// A comparison of a column of `integer_columns` with a number that has a fraction (a JSON number,
// or a text of the plain decimal form) binds the number as a decimal, as the server reads such a
// literal: `id > -0.5` compares with -0.5 rather than failing to read it as an integer.
RowStatement build_list_rows_sql(DatabaseType kind, const ListRowsQuery& query,
                                 const std::vector<std::string>& integer_columns = {});

template <>
struct JsonReader<FilterCondition> {
  // {"column", "operator", "value"?} or [column, operator, value?]; null counts as no value.
  static FilterCondition read(const Json& node);
};

template <>
struct JsonReader<SortCondition> {
  // {"column", "direction"} or [column, direction].
  static SortCondition read(const Json& node);
};

}  // namespace quillmere
