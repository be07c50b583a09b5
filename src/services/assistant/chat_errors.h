#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The chat turn's own failures, with the messages the front end shows.

// AI_001 "No config found for provider: {}".
AppError no_provider_config_error(std::string_view provider_type);
// AI_010: the conversation is bound to another connection.
AppError conversation_connection_scope_error(std::string_view conversation_id, std::string_view bound,
                                             std::string_view requested);
// AI_010: the conversation is bound to another database.
AppError conversation_database_scope_error(std::string_view conversation_id, std::string_view bound,
                                           std::string_view requested);
// RES_001 "Conversation '{}' not found": a turn names a conversation that is not stored.
AppError conversation_not_found_error(std::string_view conversation_id);
// SYS_003 "Unknown database type '{}' for connection".
AppError unknown_connection_kind_error(std::string_view name);
// AI_005 "Agentic loop exceeded {} iterations without converging.".
AppError tool_loop_limit_error(int limit);
// AI_005 "Provider reported stop_reason=tool_use with no tool blocks.".
AppError tool_use_without_calls_error();
// AI_009: a provider without tool calls was asked for them.
AppError no_tool_support_error(std::string_view provider_type);

}  // namespace quillmere
