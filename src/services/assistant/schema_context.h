#pragma once

#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

struct DatabaseSchema;

// A compact picture of one database for the assistant: tables with their columns, no schema
// names and no views. The front end asks for it and sends it back with a chat request.
struct ColumnContext {
  std::string name;
  std::string data_type;
  bool is_nullable = false;
  bool is_primary_key = false;
};

struct TableContext {
  std::string name;
  std::vector<ColumnContext> columns;
};

struct SchemaContext {
  std::string database;
  std::vector<TableContext> tables;
};

// The cached tables of `schema`, in cache order, kept when `table_names` is empty or names them
// exactly (case-sensitive, untrimmed); `database` is taken as given.
SchemaContext schema_context_from(const DatabaseSchema& schema, const std::string& database,
                                  const std::vector<std::string>& table_names);

// {"database","tables":[{"name","columns":[{"name","data_type","is_nullable","is_primary_key"}]}]}.
Json schema_context_value(const SchemaContext& context);

// Every member required, unknown ones ignored; the array form holds the members in order.
template <>
struct JsonReader<ColumnContext> {
  static ColumnContext read(const Json& node);
};
template <>
struct JsonReader<TableContext> {
  static TableContext read(const Json& node);
};
template <>
struct JsonReader<SchemaContext> {
  static SchemaContext read(const Json& node);
};

}  // namespace quillmere
