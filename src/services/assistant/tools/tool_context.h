#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/database/database_type.h"
#include "services/assistant/tools/tool_ports.h"
#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {

class DatabaseService;
class SchemaService;

// The environment the tools of one chat turn share, read only. The MongoDB port is present only
// for a connection of the MongoDB tool family, the Redis port only for the Redis family.
struct ToolContext {
  std::string connection_id;
  // The turn's current database; tools fall back to it when their input names none.
  std::optional<std::string> database;
  std::shared_ptr<const StatementRunnerPort> statement_runner;
  std::shared_ptr<const SchemaReaderPort> schema_reader;
  std::shared_ptr<const MongoToolPort> mongo;
  std::shared_ptr<const RedisToolPort> redis;
  // Chooses the statement validator.
  DatabaseType kind = DatabaseType::Postgresql;
};

// The context of one turn with the adapters over the given services as its ports; their
// statements run in `run` with the turn's database as its scope's. Never throws.
std::shared_ptr<const ToolContext> tool_context_new(std::string connection_id,
                                                    std::optional<std::string> database, DatabaseType kind,
                                                    std::shared_ptr<DatabaseService> database_service,
                                                    std::shared_ptr<SchemaService> schema_service,
                                                    ToolRunControl run = {});

}  // namespace quillmere
