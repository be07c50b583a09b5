/*
 * Builds the JSON objects that describe tables, column matches and scanned keys. Each function
 * fills a fresh object from a record it only reads and calls none of the others. An optional field
 * is tested before it is dereferenced and is omitted, not written as null, when it holds nothing.
 */
#include "services/assistant/tools/tool_records_json.h"

#include <nlohmann/json.hpp>

namespace quillmere {

Json table_entry_json(const TableEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  if (entry.schema) out["schema"] = *entry.schema;
  out["kind"] = entry.kind;
  return out;
}

Json table_detail_json(const TableDetail& detail) {
  Json out = Json::object();
  out["name"] = detail.name;
  if (detail.schema) out["schema"] = *detail.schema;
  // Unlike the key lists below, this array is written even when empty: a table without columns
  // gives "columns": [].
  Json columns = Json::array();
  for (const ColumnDetail& column : detail.columns) {
    Json item = Json::object();
    item["name"] = column.name;
    item["data_type"] = column.data_type;
    item["nullable"] = column.nullable;
    columns.push_back(std::move(item));
  }
  out["columns"] = std::move(columns);
  // The vector becomes a JSON array, so a key on one column is still a list: ["id"], not "id".
  if (!detail.primary_key.empty()) out["primary_key"] = detail.primary_key;
  if (!detail.foreign_keys.empty()) {
    Json keys = Json::array();
    for (const ForeignKeyDetail& key : detail.foreign_keys) {
      Json item = Json::object();
      item["columns"] = key.columns;
      item["references_table"] = key.references_table;
      item["references_columns"] = key.references_columns;
      keys.push_back(std::move(item));
    }
    out["foreign_keys"] = std::move(keys);
  }
  return out;
}

Json column_match_json(const ColumnMatch& match) {
  Json out = Json::object();
  out["table"] = match.table;
  if (match.schema) out["schema"] = *match.schema;
  out["column"] = match.column;
  out["data_type"] = match.data_type;
  return out;
}

Json key_scan_entry_json(const KeyScanEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["key_type"] = entry.key_type;
  // Tests presence, not value: an expiry of 0 is written as 0.
  if (entry.ttl_seconds) out["ttl_seconds"] = *entry.ttl_seconds;
  return out;
}

}  // namespace quillmere
