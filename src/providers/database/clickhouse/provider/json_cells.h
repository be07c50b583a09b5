#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// One cell of a ClickHouse JSON answer as sent: numbers keep their text, so a Decimal or a
// 64-bit integer written as a JSON number loses no digit on its way to the front end.
struct JsonCell {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Container };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double double_value = 0;
  // String: its content. Float: the number as sent. Container: the array or object as compact
  // JSON, its numbers as sent.
  std::string text;

  // The number's text as sent, for Int, UInt and Float cells.
  std::string number_text() const;
};

using JsonCellRow = std::vector<JsonCell>;

// The JSONCompact body as far as it is read: (name, type) per column of `meta`, and `data`.
struct JsonCompactResult {
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<JsonCellRow> rows;
};

// Takes each row of `data` as it is read, with the complete `meta`; the row lives until the sink
// returns.
using JsonRowSink =
    std::function<void(const std::vector<std::pair<std::string, std::string>>& meta, const JsonCellRow& row)>;

// A blank body gives nothing; a body that is JSON but not an object, or lacks the arrays, gives
// what it has. With a sink, rows that follow a complete `meta` go to it instead of into `rows`
// (so a large result is never held twice). Throws QUERY_001 "Failed to parse ClickHouse
// JSONCompact response: {}" for a body that is not JSON.
JsonCompactResult decode_json_compact(std::string_view body, const JsonRowSink* sink = nullptr);

// One line of a line-per-row answer: a JSON array (white space around it allowed). None when the
// line is anything else.
std::optional<JsonCellRow> parse_json_cell_row(std::string_view line);

}  // namespace quillmere
