#pragma once

#include <string>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// One cell as a literal the engine of `dialect` reads back as the same value into a column like
// `column` (a column descriptor of the chunk the cell came in), written by what the column holds
// rather than by the cell's JSON shape:
// - a Bytes column's cell, or a cell of bytes in any column (SQLite's), (its bytes as Base64 text)
//   as the engine's binary literal: '\x..'::bytea
//   (PostgreSQL), X'..' (MySQL, MariaDB, SQLite), 0x.. (SQL Server), unhex('..') (ClickHouse);
// - a PostgreSQL array as the server's array literal cast to the column's type, '{1,NULL}'::INT4[];
// - a number held as text in a ClickHouse number column unquoted, as ClickHouse takes no string
//   there;
// - a SQLite text holding a carriage return or a NUL as CAST(X'..' AS TEXT), which the shell
//   keeps;
// - a ClickHouse text with its line feeds escaped (\n), and a ClickHouse array, tuple or map as
//   its literal (clickhouse_composite_literal);
// - a SQL Server date-time, time or decimal in the form the server's conversion takes
//   (sql_server_cell_text);
// - a double NaN or infinity in the engine's own form ('NaN'::float8, nan, 9e999), NULL only
//   where the engine has no such value (MySQL, MariaDB, SQL Server);
// - anything else as json_value_to_sql_literal of `literal_style`.
std::string sql_cell_literal(SqlDialect dialect, SqlStyle literal_style, const ResultColumn& column,
                             const ResultRows& rows, std::size_t row, std::size_t cell);

}  // namespace quillmere
