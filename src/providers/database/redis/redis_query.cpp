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
#include "providers/database/redis/redis_query_canceller.h"
#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// Both names are 18 characters long, and run_pseudo_command relies on that: it cuts one prefix of
// this length and compares it with both. A name of another length would need a cut of its own.
constexpr std::string_view kSelectDbAndKeys = "SELECT_DB_AND_KEYS";
constexpr std::string_view kKeysWithMetadata = "KEYS_WITH_METADATA";

// A count that is left out or does not parse becomes 100; neither is reported as an error.
std::uint64_t listing_count(const std::vector<std::string>& words, std::size_t index) {
  if (index >= words.size()) return 100;
  return parse_unsigned_decimal(words[index]).value_or(100);
}

}  // namespace

// Both facts come from the console line itself; the recognised SQL handed in is ignored.
StatementFacts RedisProvider::statement_facts(const std::string& sql, const RecognisedSql&) const {
  StatementFacts facts;
  facts.classification = classify_redis_command(sql);
  facts.paging = redis_paging_eligibility(sql);
  return facts;
}

// Returns none for an ordinary line, which tells read_line and console_exec to go on to run_line.
// The name must stand at the very start of the text in upper case: leading white space is not
// skipped here.
std::optional<QueryResult> RedisProvider::run_pseudo_command(Lease& held, const std::string& text) {
  const std::string_view head = std::string_view(text).substr(0, kSelectDbAndKeys.size());
  if (head != kSelectDbAndKeys && head != kKeysWithMetadata) return std::nullopt;
  // Between MULTI and EXEC the server only queues what it is sent. The listing would get no data
  // back, and its commands would join the user's transaction.
  if (held.queuing()) {
    throw AppError(
        AppErrorKind::QUERY_001,
        "The key listing cannot run while the console has a MULTI open; run EXEC or DISCARD first.");
  }
  const auto words = split_at_whitespace(text);
  // The first form takes a database before the pattern and count, so its words sit one place
  // further right: "SELECT_DB_AND_KEYS 3 user:* 50" reads the pattern from words[2] and the count
  // from words[3], "KEYS_WITH_METADATA user:* 50" from words[1] and words[2]. A missing pattern
  // means "*".
  if (head == kSelectDbAndKeys) {
    if (words.size() < 2) throw AppError(AppErrorKind::QUERY_001, "SELECT_DB_AND_KEYS requires a database");
    ensure_selected(held, read_database_text(words[1]));
    return list_keys_with_metadata(held.connection(), words.size() > 2 ? words[2] : "*",
                                   listing_count(words, 3));
  }
  return list_keys_with_metadata(held.connection(), words.size() > 1 ? words[1] : "*",
                                 listing_count(words, 2));
}

// Judges the split words rather than the typed text, so a caller that has bound parameters is
// judged on the command it will send. Callers must ask before sending, since this only throws and
// undoes nothing.
void RedisProvider::refuse_on_read_only(const RespCommand& command) const {
  if (!config_.read_only) return;
  const StatementClassification classification = classify_redis_words(command);
  if (!classification.is_read_only)
    throw read_only_refusal_error(config_.connection_name, classification.kind);
}

// Runs one line on the held connection and keeps the lease's record of it (selected database, open
// MULTI) in step with what the server answered. A server error leaves as RedisClientError, and
// each caller turns it into its own error kind.
RespValue RedisProvider::run_line(Lease& held, const std::string& text, const ParamList& params, bool editor,
                                  const std::optional<QueryId>& query_id) {
  RespCommand command = split_console_command(text);
  // The checks and the binding come before any change to the lease, so a line refused here leaves
  // its state as it was. The read-only check follows the binding in order to see the final words.
  refuse_stream_commands(command);
  bind_param_args(command, params);
  refuse_on_read_only(command);
  const std::string name = upper_word(command.front());
  const bool selects = name == "SELECT";
  // Forgotten before sending: if the SELECT fails or the connection breaks, the database counts as
  // unknown instead of keeping an old number. It is set again below, after a good answer.
  if (selects) held.selected().reset();

  std::optional<Clock::time_point> first_byte;
  // A command with a wait of its own may rightly stay silent that long, so the reply deadline is
  // added on top: a wait of 5 s and a deadline of 10 s allow 15 s. The statement timeout applies
  // only to other commands; without one, first_byte stays empty.
  if (const auto own = blocking_wait(command)) {
    first_byte = Clock::now() + *own + config_.server_reply_deadline;
  } else if (config_.statement_timeout) {
    first_byte = Clock::now() + *config_.statement_timeout;
  }
  RedisConnection& connection = held.connection();
  RespValue reply;
  {
    // The inner block ends the registration as soon as the reply is in, so a cancel arriving later
    // finds nothing to interrupt and cannot cut off a connection that has finished its work.
    const RedisRunningGuard running(running_, query_id, connection.interrupt());
    reply = connection.user_command(command, first_byte);
  }
  // A MULTI answered with an error leaves the flag alone. A nested one is refused by the server
  // while the first stays open.
  if (name == "MULTI" && !reply.is_error()) held.queuing() = true;
  // EXEC and DISCARD end a MULTI whatever they answer (EXECABORT included).
  if (name == "EXEC" || name == "DISCARD") held.queuing() = false;
  // Thrown only after the flags are settled, so an EXEC that fails has already cleared queuing.
  if (reply.is_error()) throw RedisClientError(RedisFailure::Server, reply.text);
  // Inside a MULTI the SELECT is only queued: where the connection sits stays unknown.
  if (selects && command.size() == 2 && !held.queuing()) {
    // A number that does not parse leaves the selected database unknown.
    if (auto number = parse_unsigned_decimal(command[1])) {
      held.selected() = *number;
      // Only the editor's SELECT moves the provider's current database; a console line changes
      // just the lease's record. A number above 255 is recorded for the connection but does not
      // become current.
      if (editor && *number <= 255) current_database_ = static_cast<int>(*number);
    }
  }
  return reply;
}

QueryResult RedisProvider::read_line(const std::string& query, ParamList params,
                                     const std::optional<QueryId>& query_id) {
  Lease held = lease_in_current(Use::Console);
  if (auto listing = run_pseudo_command(held, query)) return std::move(*listing);
  try {
    return redis_reply_to_query_result(query, run_line(held, query, params, true, query_id));
  } catch (const RedisClientError& error) {
    throw redis_error(AppErrorKind::QUERY_001, "Redis query failed: ", error);
  }
}

// Has two paths. With the provider's own transaction open the line is only queued; otherwise it
// runs at once and the reply is read as a count of affected items.
std::uint64_t RedisProvider::write_line(const std::string& query, ParamList params,
                                        const std::optional<QueryId>& query_id) {
  bool open = false;
  {
    // The flag is copied out so that its mutex is not held while the line is split and queued
    // under the other one.
    std::lock_guard lock(transaction_flag_mutex_);
    open = in_transaction_;
  }
  if (open) {
    if (!params.empty()) {
      throw AppError(AppErrorKind::RES_002,
                     "Redis MULTI/EXEC transactions do not yet accept typed params; inline values into the "
                     "query string instead");
    }
    RespCommand words = split_console_command(query);
    // Checked when queued, so a refused write fails at the line that caused it and never enters
    // the queue.
    refuse_on_read_only(words);
    std::lock_guard lock(transaction_queue_mutex_);
    transaction_queue_.push_back(std::move(words));
    return 1;
  }
  Lease held = lease_in_current(Use::Console);
  RespValue reply;
  try {
    reply = run_line(held, query, params, true, query_id);
  } catch (const RedisClientError& error) {
    throw redis_error(AppErrorKind::QUERY_004, "Redis update failed: ", error);
  }
  // An integer reply is the count: DEL of two existing keys answers 2 and returns 2. Any other
  // reply, such as the OK of a SET, counts as one.
  if (reply.type != RespType::Integer) return 1;
  // A negative answer (TTL of a missing key, say) affects nothing.
  return reply.integer < 0 ? 0 : static_cast<std::uint64_t>(reply.integer);
}

// Without a query id no cancel can name this statement, though stop_all still reaches it.
QueryResult RedisProvider::execute_read(const std::string& query, ParamList params) {
  return read_line(query, std::move(params), std::nullopt);
}

std::uint64_t RedisProvider::execute_write(const std::string& query, ParamList params) {
  return write_line(query, std::move(params), std::nullopt);
}

QueryResult RedisProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                ParamList params) {
  return read_line(query, std::move(params), query_id);
}

std::uint64_t RedisProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                   const std::string& query, ParamList params) {
  return write_line(query, std::move(params), query_id);
}

QueryResult RedisProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                        std::uint64_t limit, std::uint64_t offset) {
  // The rewrite takes offset before limit, the reverse of this method's own parameters. When it
  // gives none, the line runs as typed and returns its whole result.
  if (auto page = rewrite_range_for_page(query, offset, limit)) return execute_read(*page, std::move(params));
  return execute_read(query, std::move(params));
}

QueryResult RedisProvider::console_exec(const std::string& database, const std::string& command,
                                        const ParamList& params,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> paging,
                                        const std::optional<QueryId>& query_id) {
  Lease held = lease_in(database, Use::Console);
  if (auto listing = run_pseudo_command(held, command)) return std::move(*listing);
  std::string text = command;
  if (paging) {
    // The pair holds limit first and offset second: {50, 100} asks for 50 entries from offset 100.
    // A line that cannot be rewritten runs unpaged.
    if (auto page = rewrite_range_for_page(command, paging->second, paging->first)) text = std::move(*page);
  }
  try {
    // The table's shape is chosen from the command as typed, while the rewritten text is what
    // runs.
    return redis_reply_to_query_result(command, run_line(held, text, params, false, query_id));
  } catch (const RedisClientError& error) {
    throw map_redis_error(error);
  }
}

RedisKeyPage RedisProvider::scan_keys_paged(const std::string& database, const std::string& pattern,
                                            std::uint64_t cursor, std::uint64_t count,
                                            const std::optional<QueryId>& query_id) {
  Lease held = lease_in(database);
  RedisConnection& connection = held.connection();
  // Registered as a console line is: a cancel shuts the connection down, so the step ends at once
  // even on a server that has stopped answering, and the next command opens a fresh connection.
  const RedisRunningGuard running(running_, query_id, connection.interrupt());
  return scan_key_page(connection, pattern, cursor, count);
}

UpdateCellStatement RedisProvider::build_update_cell_sql(const std::string& table,
                                                         const std::vector<std::string>&, const Json& row_key,
                                                         const std::string&, const Json& new_value) const {
  // A JSON string is taken as its bare characters, since dump() would put quotes around it. Other
  // values use their JSON text, so 42 is written as 42 and null as the word null.
  const std::string value = new_value.is_string() ? new_value.get<std::string>() : new_value.dump();
  UpdateCellStatement statement;
  // The table is the Redis key. A string row key names a hash field: key user:1, row key name and
  // value Ann give an HSET of that field. Any other row key means the key holds a single value,
  // replaced by SET.
  if (row_key.is_string()) {
    statement.sql = "HSET " + console_word(table) + " " + console_word(row_key.get<std::string>()) + " " +
                    console_word(value);
  } else {
    statement.sql = "SET " + console_word(table) + " " + console_word(value);
  }
  return statement;
}

}  // namespace quillmere
