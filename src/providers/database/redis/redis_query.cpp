// The console line as a statement: classification, the editor's reads and writes, paging, the
// key browser's console and key scan, and the statement of a cell edit.

#include <nlohmann/json.hpp>

#include "domain/database/statement_facts.h"
#include "domain/database/typed_param.h"
#include "domain/database/update_cell_statement.h"
#include "providers/database/redis/redis_classify.h"
#include "providers/database/redis/redis_console.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_key_listing.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"

namespace quillmere {
namespace {

constexpr std::string_view kSelectDbAndKeys = "SELECT_DB_AND_KEYS";
constexpr std::string_view kKeysWithMetadata = "KEYS_WITH_METADATA";

std::uint64_t listing_count(const std::vector<std::string>& words, std::size_t index) {
  if (index >= words.size()) return 100;
  return parse_unsigned_decimal(words[index]).value_or(100);
}

}  // namespace

StatementFacts RedisProvider::statement_facts(const std::string& sql, const RecognisedSql&) const {
  StatementFacts facts;
  facts.classification = classify_redis_command(sql);
  facts.paging = redis_paging_eligibility(sql);
  return facts;
}

std::optional<QueryResult> RedisProvider::run_pseudo_command(Lease& held, const std::string& text) {
  const std::string_view head = std::string_view(text).substr(0, kSelectDbAndKeys.size());
  if (head == kSelectDbAndKeys) {
    const auto words = split_at_whitespace(text);
    if (words.size() < 2) throw AppError(AppErrorKind::QUERY_001, "SELECT_DB_AND_KEYS requires a database");
    const std::uint64_t number = read_database_text(words[1]);
    held.selected().reset();
    select_database_number(held.connection(), number);
    held.selected() = number;
    return list_keys_with_metadata(held.connection(), words.size() > 2 ? words[2] : "*",
                                   listing_count(words, 3));
  }
  if (head == kKeysWithMetadata) {
    const auto words = split_at_whitespace(text);
    return list_keys_with_metadata(held.connection(), words.size() > 1 ? words[1] : "*",
                                   listing_count(words, 2));
  }
  return std::nullopt;
}

RespValue RedisProvider::run_line(Lease& held, const std::string& text, const ParamList& params,
                                  bool editor) {
  RespCommand command = split_console_command(text);
  refuse_stream_commands(command);
  bind_param_args(command, params);
  const std::string name = upper_word(command.front());
  const bool moves = name == "SELECT" || name == "RESET";
  if (moves) held.selected().reset();
  RespValue reply = held.connection().command(command);
  if (name == "RESET") held.selected() = 0;
  if (name == "SELECT" && command.size() == 2) {
    if (auto number = parse_unsigned_decimal(command[1])) {
      held.selected() = *number;
      if (editor && *number <= 255) current_database_ = static_cast<int>(*number);
    }
  }
  return reply;
}

QueryResult RedisProvider::execute_read(const std::string& query, ParamList params) {
  Lease held = lease_in_current();
  if (auto listing = run_pseudo_command(held, query)) return std::move(*listing);
  try {
    return redis_reply_to_query_result(query, run_line(held, query, params, true));
  } catch (const RedisClientError& error) {
    if (error.connection_lost()) throw map_redis_error(error);
    throw redis_error(AppErrorKind::QUERY_001, "Redis query failed: ", error);
  }
}

std::uint64_t RedisProvider::execute_write(const std::string& query, ParamList params) {
  bool open = false;
  {
    std::lock_guard lock(transaction_flag_mutex_);
    open = in_transaction_;
  }
  if (open) {
    if (!params.empty()) {
      throw AppError(AppErrorKind::RES_002,
                     "Redis MULTI/EXEC transactions do not yet accept typed params; inline values into the "
                     "query string instead");
    }
    RespCommand words = tokenize_console_command(query);
    std::lock_guard lock(transaction_queue_mutex_);
    transaction_queue_.push_back(std::move(words));
    return 1;
  }
  Lease held = lease_in_current();
  RespValue reply;
  try {
    reply = run_line(held, query, params, true);
  } catch (const RedisClientError& error) {
    if (error.connection_lost()) throw map_redis_error(error);
    throw redis_error(AppErrorKind::QUERY_004, "Redis update failed: ", error);
  }
  if (reply.type != RespType::Integer) return 1;
  // A negative answer (TTL of a missing key, say) affects nothing.
  return reply.integer < 0 ? 0 : static_cast<std::uint64_t>(reply.integer);
}

QueryResult RedisProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                        std::uint64_t limit, std::uint64_t offset) {
  if (auto page = rewrite_range_for_page(query, offset, limit)) return execute_read(*page, std::move(params));
  return execute_read(query, std::move(params));
}

QueryResult RedisProvider::console_exec(const std::string& database, const std::string& command,
                                        const ParamList& params,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> paging) {
  Lease held = lease_in(database);
  if (auto listing = run_pseudo_command(held, command)) return std::move(*listing);
  std::string text = command;
  if (paging) {
    if (auto page = rewrite_range_for_page(command, paging->second, paging->first)) text = std::move(*page);
  }
  try {
    return redis_reply_to_query_result(command, run_line(held, text, params, false));
  } catch (const RedisClientError& error) {
    throw map_redis_error(error);
  }
}

RedisKeyPage RedisProvider::scan_keys_paged(const std::string& database, const std::string& pattern,
                                            std::uint64_t cursor, std::uint64_t count) {
  Lease held = lease_in(database);
  return scan_key_page(held.connection(), pattern, cursor, count);
}

UpdateCellStatement RedisProvider::build_update_cell_sql(const std::string& table,
                                                         const std::vector<std::string>&, const Json& row_key,
                                                         const std::string&, const Json& new_value) const {
  const std::string value = new_value.is_string() ? new_value.get<std::string>() : new_value.dump();
  UpdateCellStatement statement;
  if (row_key.is_string()) {
    statement.sql = "HSET " + console_word(table) + " " + console_word(row_key.get<std::string>()) + " " +
                    console_word(value);
  } else {
    statement.sql = "SET " + console_word(table) + " " + console_word(value);
  }
  return statement;
}

}  // namespace quillmere
