#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/query_result.h"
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
// failure: the statement itself then reports what is wrong), and none for a statement known to
// have effects, since the plan's statement runs it again or in its stead.
std::optional<ClickHouseByteRead> plan_byte_read(const ClickHouseTransport& transport, std::string_view bound,
                                                 const ClickHouseSettings& settings);

// String and FixedString(N), under any Nullable or LowCardinality layers.
bool clickhouse_string_type(std::string_view type);

// Whether the byte-exact read of a statement (`exact`, its plan's `hex` flags) gave the rows of
// its first read: as many, the same cells outside the hex() columns, and in those the same bytes
// wherever the first read's text held no U+FFFD, and bytes that text could stand for where it did. A
// statement whose rows change between runs fails this, so its two reads are never mixed.
bool agrees_with_first_read(const QueryResult& first, const QueryResult& exact, const std::vector<bool>& hex);

// The bytes of a hex() cell into `out` (replacing what it held); false for text that is not
// hexadecimal digits in pairs.
bool unhex_cell(std::string_view digits, std::string& out);

}  // namespace quillmere
