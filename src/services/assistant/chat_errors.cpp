/*
 * Builds the errors a chat turn can fail with: each function fixes the error kind and formats the
 * ids, names or limit it is given into the message. The errors are returned, not thrown, so
 * raising them is left to the caller. The two scope errors share AI_010 and the two tool-loop
 * errors share AI_005, so within each pair the message text is what tells them apart.
 */
#include "services/assistant/chat_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError no_provider_config_error(std::string_view provider_type) {
  return AppError(AppErrorKind::AI_001, fmt::format("No config found for provider: {}", provider_type));
}

AppError conversation_not_found_error(std::string_view conversation_id) {
  return AppError(AppErrorKind::RES_001, fmt::format("Conversation '{}' not found", conversation_id));
}

// The arguments share one type, so swapping `bound` and `requested` still compiles but tells the
// user to start a new conversation for the connection they already have.
AppError conversation_connection_scope_error(std::string_view conversation_id, std::string_view bound,
                                             std::string_view requested) {
  return AppError(
      AppErrorKind::AI_010,
      fmt::format("Conversation '{}' is scoped to connection '{}'. Start a new conversation to chat "
                  "with connection '{}'.",
                  conversation_id, bound, requested));
}

AppError conversation_database_scope_error(std::string_view conversation_id, std::string_view bound,
                                           std::string_view requested) {
  return AppError(
      AppErrorKind::AI_010,
      fmt::format("Conversation '{}' is scoped to database '{}'. Start a new conversation to chat "
                  "with database '{}'.",
                  conversation_id, bound, requested));
}

AppError unknown_connection_kind_error(std::string_view name) {
  return AppError(AppErrorKind::SYS_003, fmt::format("Unknown database type '{}' for connection", name));
}

// `limit` is printed as given: 10 reads "Agentic loop exceeded 10 iterations without converging."
AppError tool_loop_limit_error(int limit) {
  return AppError(AppErrorKind::AI_005,
                  fmt::format("Agentic loop exceeded {} iterations without converging.", limit));
}

AppError tool_use_without_calls_error() {
  return AppError(AppErrorKind::AI_005, "Provider reported stop_reason=tool_use with no tool blocks.");
}

AppError no_tool_support_error(std::string_view provider_type) {
  return AppError(AppErrorKind::AI_009,
                  fmt::format("Provider {} does not support tool-calling. Caller should have gated on "
                              "`supports_tools()`.",
                              provider_type));
}

}  // namespace quillmere
