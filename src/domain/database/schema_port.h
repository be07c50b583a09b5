#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/metadata_answer.h"
#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_id.h"

namespace quillmere {

// Databases, tables and their structure. The contract of ConnectionPort applies; the `const`
// operations never touch the server and never throw.
class SchemaPort {
 public:
  virtual ~SchemaPort() = default;

  virtual std::vector<std::string> list_databases() = 0;
  virtual DatabaseInfo get_database_info(const std::string& database) = 0;
  virtual std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                                  bool include_system) = 0;
  // The same listing, registered under `query_id` so that a cancellation of that id reaches it.
  virtual std::vector<TableListEntry> list_tables_tracked(const QueryId& query_id,
                                                          const std::optional<std::string>& database,
                                                          bool include_system) = 0;
  virtual TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) = 0;
  // From the engine's own statistics, when it keeps any.
  virtual std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                               const std::string& table) = 0;
  // `options` are passed on as received; the provider decides which keys it honours.
  virtual void create_database(const std::string& name,
                               const std::optional<std::map<std::string, std::string>>& options) = 0;
  virtual void drop_database(const std::string& name) = 0;
  virtual void rename_database(const std::string& old_name, const std::string& new_name) = 0;
  // Points the live provider at another database.
  virtual void switch_database(const std::string& database) = 0;
  virtual std::string current_database() = 0;
  // The whole schema of a database: tables with their columns and keys, views, routines.
  virtual DatabaseSchema list_schema_objects(const std::string& database) = 0;
  // The tables of a database with their columns, keys and foreign keys.
  virtual std::vector<SchemaTable> load_schema(const std::string& database) = 0;
  virtual std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                                    const std::string& table) = 0;
  // The table's descriptors in column order.
  virtual MetadataAnswer<ColumnDescriptor> load_column_descriptors(const std::string& database,
                                                                   const std::string& table) = 0;
  virtual MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                              const std::string& table) = 0;
  virtual TableStructure get_table_structure(const std::optional<std::string>& schema,
                                             const std::string& table) = 0;
  virtual std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) = 0;
  virtual std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                                      const std::string& routine_type,
                                      const std::optional<std::string>& signature) = 0;
  virtual std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                              const std::string& table) = 0;
  virtual MetadataQueries metadata_queries() const = 0;
  virtual StructureLogLabels structure_log_labels(const std::string& schema,
                                                  const std::string& table) const = 0;
  // The engine's column-introspection statement, or none.
  virtual std::optional<std::string> columns_query_sql(const std::string& schema,
                                                       const std::string& table) const = 0;
  // Turns the whole result of columns_query_sql's statement into one column per row.
  virtual std::vector<ResultColumn> parse_column_row(QueryResult result) const = 0;
};

}  // namespace quillmere
