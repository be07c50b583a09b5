#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// One cell of a row as read, before its column's conversion. `text` lives until the call returns.
struct JsonCellToken {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Container };
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number: as sent. String: decoded. Container: the array or object as compact JSON, its
  // strings written again by the project's JSON writer and its numbers as sent ("-0" as "0").
  std::string_view text;
};

// A JSON number's value: an integer within 64 bits as one (signed when negative), anything else
// as a double. Throws the parse error for a number no double holds (1e400).
struct JsonNumberValue {
  enum class Kind : std::uint8_t { Int, UInt, Double };
  Kind kind = Kind::Int;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double double_value = 0;
};
JsonNumberValue read_json_number(std::string_view text);

// "-0" read as an integer is written back as "0"; any other number's text stays as sent.
std::string_view json_number_as_read(std::string_view text);

using JsonCompactMeta = std::vector<std::pair<std::string, std::string>>;

// Where the columns and rows of a JSONCompact body go as they are read.
class JsonCompactTarget {
 public:
  virtual ~JsonCompactTarget() = default;
  // (name, type) per entry of `meta` (an entry that is not an object, or lacks them: "" and
  // "String"); once, before any row. Called when `meta` ends, or at the end of the body when it
  // had none or its `data` came first (those rows are then handed over after it).
  virtual void columns(const JsonCompactMeta& meta) = 0;
  // The cells of one row of `data` in order (an entry that is not an array is a row without
  // cells), then end_row.
  virtual void cell(const JsonCellToken& cell) = 0;
  virtual void end_row() = 0;
};

// Reads a JSONCompact body pushed to it in pieces of any size, handing its rows to the target as
// each one ends: no document is built and the body is never held whole. Only `meta` and `data`
// of a root object are read; anything else is checked as JSON and skipped. A string, number or
// container cell longer than `max_value_bytes` fails with the value cap error before more of it
// is kept. Throws QUERY_001 "Failed to parse ClickHouse JSONCompact response: {}" for a body
// that is not JSON, and what the target throws. A blank body has no columns and no rows. Not
// thread-safe; one reader per body, fed in order.
class JsonCompactReader {
 public:
  JsonCompactReader(JsonCompactTarget& target, std::uint64_t max_value_bytes);
  ~JsonCompactReader();
  JsonCompactReader(const JsonCompactReader&) = delete;
  JsonCompactReader& operator=(const JsonCompactReader&) = delete;

  void feed(std::string_view chunk);
  void finish();
  // The offset in the body of the byte where the JSON broke, once the parse error was thrown.
  std::optional<std::uint64_t> malformed_at() const;

 private:
  class Walker;
  std::unique_ptr<Walker> walker_;
};

}  // namespace quillmere
