#include "services/assistant/turn_tool_scope.h"

#include "repositories/connections/connection_repository.h"
#include "repositories/settings/settings_lookup.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// The database of the stored connection's configuration, read as stored (its secrets stay
// sealed); none for a missing row, no database or a read failure.
std::optional<std::string> stored_connection_database(Storage& storage, const std::string& connection_id) {
  try {
    const std::optional<Connection> connection = repo_find_connection(storage, connection_id);
    return connection ? connection->config.database : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> tool_database(Storage& storage, const ChatRequest& request) {
  if (request.database && !trim_unicode_whitespace(*request.database).empty()) return request.database;
  return stored_connection_database(storage, *request.connection_id);
}

std::chrono::milliseconds tool_time_limit(Storage& storage) {
  constexpr std::uint64_t kDefaultSeconds = 30;
  constexpr std::uint64_t kMaxSeconds = 86400;
  std::uint64_t seconds = kDefaultSeconds;
  try {
    if (auto setting = settings_get_value(storage, "assistant.tool_statement_timeout_seconds")) {
      const std::optional<std::uint64_t> value = setting_as_unsigned(setting->value);
      if (value && *value > 0) seconds = std::min(*value, kMaxSeconds);
    }
  } catch (const AppError&) {
    // The application database failed: the default holds.
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

ToolStatementScope turn_tool_scope(Storage& storage, const ChatRequest& request) {
  return {tool_database(storage, request), tool_time_limit(storage)};
}

}  // namespace quillmere
