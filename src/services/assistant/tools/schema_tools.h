#pragma once

#include <memory>

#include "services/assistant/tools/assistant_tool.h"

namespace quillmere {

// The read-only tools through which the model learns the structure of the connected database;
// they answer from the tool context and the schema reader, and run no statement.
std::shared_ptr<const AssistantTool> get_current_database_tool();
std::shared_ptr<const AssistantTool> list_databases_tool();
std::shared_ptr<const AssistantTool> list_tables_tool();
std::shared_ptr<const AssistantTool> get_table_schema_tool();
std::shared_ptr<const AssistantTool> search_columns_tool();

}  // namespace quillmere
