#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"
#include "providers/database/oracle/driver.h"

namespace quillmere {

// A result set's columns as the common descriptors, and their client types in the same order for
// the row conversion. No column is marked as a key here (the execute path finds real keys);
// editability follows the type.
struct OracleResultColumns {
  std::vector<ResultColumn> columns;
  std::vector<OracleColumnType> types;
};

OracleResultColumns convert_oracle_columns(const std::vector<OracleColumnInfo>& info);

// Appends one row's cells to `rows` and ends the row: one cell per column type, a missing value
// or any value that cannot be read or converted giving a null cell. Never throws.
void append_oracle_row(const std::vector<OracleColumnType>& types, const OracleRow& row, ResultRows& rows);

// The texts a value is shown with (exposed for the conversions' tests and the backup reads).
// "2024-03-05 14:07:09.120": the fraction in 3, 6 or 9 digits, left out when zero.
std::string oracle_datetime_text(const OracleTimestamp& value);
// "2024-03-05T14:07:09.120-05:30"; none for an impossible date, time or offset.
std::optional<std::string> oracle_rfc3339_text(const OracleTimestamp& value);
// "+01 02:03:04.500000" for the column's leading and fractional precision.
std::string oracle_interval_ds_text(const OracleIntervalDs& value, const OracleColumnType& type);
// "+02-03" for the column's precision.
std::string oracle_interval_ym_text(const OracleIntervalYm& value, const OracleColumnType& type);

}  // namespace quillmere
