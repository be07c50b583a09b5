#pragma once

#include <memory>

#include "domain/database/database_schema.h"
#include "services/assistant/tools/tool_ports.h"
#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {

class DatabaseService;
class SchemaService;

// The schema reader: the schema cache for tables and columns (read through the turn's clone where
// the engine needs one for the database asked for), the database service for the database list,
// plans and sample values (those two in the turn's run control).
class DatabaseSchemaReader final : public SchemaReaderPort {
 public:
  DatabaseSchemaReader(std::shared_ptr<SchemaService> schemas, std::shared_ptr<DatabaseService> database,
                       ToolRunControl control)
      : schemas_(std::move(schemas)), database_(std::move(database)), control_(std::move(control)) {}

  std::vector<std::string> list_databases(const std::string& conn) const override;
  std::vector<TableEntry> list_tables(const std::string& conn,
                                      const std::optional<std::string>& database) const override;
  std::vector<TableDetail> get_table_schema(const std::string& conn,
                                            const std::optional<std::string>& database,
                                            const std::vector<std::string>& tables) const override;
  ExplainSummary explain_statement(const std::string& conn, const std::string& statement) const override;
  std::vector<ColumnMatch> search_columns(const std::string& conn, const std::optional<std::string>& database,
                                          const std::string& pattern) const override;
  std::vector<Json> get_sample_values(const std::string& conn, const std::optional<std::string>& database,
                                      const std::string& table, const std::string& column,
                                      std::uint32_t limit) const override;

 private:
  // The schema of `database` (none or empty: the connection's default).
  DatabaseSchema schema_in(const std::string& conn, const std::optional<std::string>& database) const;

  std::shared_ptr<SchemaService> schemas_;
  std::shared_ptr<DatabaseService> database_;
  ToolRunControl control_;
};

}  // namespace quillmere
