/*
 * Writes table and database records as JSON objects with camelCase keys, and turns a listing entry
 * into a table record with a normalised type.
 */
#include "domain/database/table_info_json.h"

#include "support/json/json_writer.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

Json table_info_to_value(const TableInfo& info) {
  Json out = Json::object();
  out["name"] = info.name;
  put_nullable(out, "schema", info.schema);
  out["type"] = info.type;
  put_nullable(out, "rowCount", info.row_count);
  put_nullable(out, "size", info.size);
  put_nullable(out, "createdAt", info.created_at);
  put_nullable(out, "updatedAt", info.updated_at);
  put_nullable(out, "comment", info.comment);
  out["isSystem"] = info.is_system;
  put_nullable(out, "signature", info.signature);
  return out;
}

Json database_info_to_value(const DatabaseInfo& info) {
  Json out = Json::object();
  out["name"] = info.name;
  out["size"] = info.size;
  out["tableCount"] = info.table_count;
  put_nullable(out, "charset", info.charset);
  put_nullable(out, "collation", info.collation);
  put_nullable(out, "createdAt", info.created_at);
  put_nullable(out, "updatedAt", info.updated_at);
  return out;
}

// Replaces blanks one for one after lower-casing, so two blanks give two underscores; tabs are
// left as they are.
std::string normalise_listed_type(std::string_view type) {
  std::string out = unicode_lower(type);
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

// The row count, size, timestamps and comment stay unset here, so table_info_to_value writes them
// as null until a caller fills them in.
TableInfo table_info_from_entry(const TableListEntry& entry) {
  TableInfo info;
  info.name = entry.name;
  info.schema = entry.schema;
  info.type = normalise_listed_type(entry.type);
  info.is_system = entry.is_system;
  info.signature = entry.signature;
  return info;
}

}  // namespace quillmere
