#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// One column of a cached schema. The three key flags are true, false or not known.
struct SchemaColumn {
  std::string name;
  // The data type as the provider renders it.
  std::string type;
  bool nullable = true;
  std::optional<bool> is_primary_key;
  std::optional<bool> is_foreign_key;
  std::optional<bool> is_unique;
  std::optional<std::string> default_value;
  std::optional<std::string> comment;
  std::optional<std::int32_t> position;

  bool operator==(const SchemaColumn&) const = default;
};

struct SchemaForeignKey {
  std::vector<std::string> columns;
  std::string referenced_table;
  // In the order matching `columns`.
  std::vector<std::string> referenced_columns;
  std::optional<std::string> name;

  bool operator==(const SchemaForeignKey&) const = default;
};

// One table or view of a cached schema.
struct SchemaTable {
  std::string name;
  std::optional<std::string> schema;
  // Written as type "view", else "table".
  bool is_view = false;
  std::vector<SchemaColumn> columns;
  std::optional<std::vector<std::string>> indexes;
  std::vector<SchemaForeignKey> foreign_keys;
  std::optional<std::string> comment;

  bool operator==(const SchemaTable&) const = default;
};

struct SchemaFunction {
  std::string name;
  std::optional<std::string> schema;
  std::optional<std::vector<std::string>> parameters;
  std::optional<std::string> return_type;
  std::optional<std::string> comment;

  bool operator==(const SchemaFunction&) const = default;
};

struct SchemaProcedure {
  std::string name;
  std::optional<std::string> schema;
  std::optional<std::vector<std::string>> parameters;
  std::optional<std::string> comment;

  bool operator==(const SchemaProcedure&) const = default;
};

// The whole schema of one database, for the schema cache, the assistant and autocompletion.
struct DatabaseSchema {
  // Overwritten by the schema service with the connection the schema was asked for.
  std::string connection_id;
  std::string database_name;
  std::vector<SchemaTable> tables;
  // Each of the three lists only when the provider could read it.
  std::optional<std::vector<SchemaTable>> views;
  std::optional<std::vector<SchemaFunction>> functions;
  std::optional<std::vector<SchemaProcedure>> procedures;
  // RFC 3339 in UTC with the offset +00:00, stamped by the provider at load time.
  std::string last_updated;
  std::optional<std::string> version;

  bool operator==(const DatabaseSchema&) const = default;
};

}  // namespace quillmere
