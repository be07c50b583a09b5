#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// The small records the tool ports answer with; the tools serialise them.

// The rows of one statement run for a tool.
struct StatementRows {
  std::vector<std::string> column_names;
  // Each row holds one JSON value per column, in column order.
  std::vector<std::vector<Json>> rows;
  std::uint64_t row_count = 0;
  // The automatic row limit the execute path says it applied, when it applied one.
  std::optional<std::uint32_t> effective_limit;
};

struct ExplainSummary {
  std::string plan;
  std::vector<std::string> warnings;
};

// One table or view; `kind` is "table" or "view".
struct TableEntry {
  std::string name;
  std::optional<std::string> schema;
  std::string kind;
};

struct ColumnDetail {
  std::string name;
  std::string data_type;
  bool nullable = true;
};

struct ForeignKeyDetail {
  std::vector<std::string> columns;
  std::string references_table;
  std::vector<std::string> references_columns;
};

struct TableDetail {
  std::string name;
  std::optional<std::string> schema;
  std::vector<ColumnDetail> columns;
  // Primary-key column names in column order.
  std::vector<std::string> primary_key;
  std::vector<ForeignKeyDetail> foreign_keys;
};

struct ColumnMatch {
  std::string table;
  std::optional<std::string> schema;
  std::string column;
  std::string data_type;
};

struct KeyScanEntry {
  std::string name;
  std::string key_type;
  std::optional<std::int64_t> ttl_seconds;
};

// One SCAN page; `next_cursor` (decimal) is absent once the keyspace has been walked.
struct KeyScanPage {
  std::vector<KeyScanEntry> entries;
  std::optional<std::string> next_cursor;
};

// A whole key; `value` is null for a missing key or a type the reader does not know.
struct KeyValue {
  std::string key;
  std::string key_type;
  Json value;
  // Only for a value read in part: its whole length, bytes of a string or elements otherwise.
  std::optional<std::uint64_t> total_length;
};

}  // namespace quillmere
