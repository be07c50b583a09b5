#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/clickhouse/provider/compact_reader.h"
#include "providers/database/clickhouse/provider/http.h"

namespace quillmere {

// A read of a statement whose String and FixedString columns (Nullable or not) come through
// hex(), since the server's JSON output replaces every byte sequence that is not UTF-8: the
// statement wrapped as "SELECT hex(`s`) AS `s`, `n` FROM (\n{statement}\n)", with the result's
// own names and types as the server describes them.
struct ClickHouseByteRead {
  std::string sql;
  JsonCompactMeta meta;   // (name, type) of the statement's own result
  std::vector<bool> hex;  // per column of `meta`: its cells come as hexadecimal digits
};

// Asks the server for the result's columns (DESCRIBE TABLE of the statement, sent with
// `settings` as a request of the core's own); none when no column holds strings, when the
// statement names its own format, or when the server cannot describe it (not a query, or any
// failure: the statement itself then reports what is wrong).
std::optional<ClickHouseByteRead> plan_byte_read(const ClickHouseTransport& transport, std::string_view bound,
                                                 const ClickHouseSettings& settings);

// String and FixedString(N), under any Nullable layer (LowCardinality columns are read as text).
bool clickhouse_string_type(std::string_view type);

// The bytes of a hex() cell into `out` (replacing what it held); false for text that is not
// hexadecimal digits in pairs.
bool unhex_cell(std::string_view digits, std::string& out);

}  // namespace quillmere
