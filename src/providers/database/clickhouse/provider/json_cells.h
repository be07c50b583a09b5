#pragma once

#include <cstdint>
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

// A whole JSONCompact body as sent, read by JsonCompactReader (its errors and value cap). A blank
// body gives nothing; a body that is JSON but not an object, or lacks the arrays, gives what it
// has.
JsonCompactResult decode_json_compact(std::string_view body, std::uint64_t max_value_bytes);

}  // namespace quillmere
