/*
 * Builds the shared environment for the tools of one turn: it completes the run control, then
 * hands it to the adapters that run statements. The connection's tool family decides whether a
 * MongoDB or a Redis port is added.
 */
#include "services/assistant/tools/tool_context.h"

#include <utility>

#include "domain/database/database_kind.h"
#include "services/assistant/tools/database_runner.h"
#include "services/assistant/tools/database_schema_reader.h"
#include "services/assistant/tools/mongo_tool_adapter.h"
#include "services/assistant/tools/redis_tool_adapter.h"

namespace quillmere {

std::shared_ptr<const ToolContext> tool_context_new(std::string connection_id,
                                                    std::optional<std::string> database, DatabaseType kind,
                                                    std::shared_ptr<DatabaseService> database_service,
                                                    std::shared_ptr<SchemaService> schema_service,
                                                    ToolRunControl run) {
  // Both changes to `run` must come before the adapters are built, because they are given it as it
  // stands then. The database is copied here since it is moved into the context below.
  run.scope.database = database;
  // Created once here, so that the adapters given `run` work with the same TurnDatabases; one
  // supplied by the caller is kept.
  if (!run.databases) run.databases = std::make_shared<TurnDatabases>();
  auto context = std::make_shared<ToolContext>();
  context->connection_id = std::move(connection_id);
  context->database = std::move(database);
  context->statement_runner = std::make_shared<DatabaseRunner>(database_service, run);
  context->schema_reader =
      std::make_shared<DatabaseSchemaReader>(std::move(schema_service), database_service, run);
  const ToolFamily family = database_kind_descriptor(kind).tool_family;
  if (family == ToolFamily::MongoDb)
    context->mongo = std::make_shared<MongoToolAdapter>(database_service, run);
  if (family == ToolFamily::Redis) context->redis = std::make_shared<RedisToolAdapter>(database_service);
  context->kind = kind;
  return context;
}

}  // namespace quillmere
