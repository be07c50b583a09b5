/*
 * Runs shell-style query text against MongoDB as reads that yield rows or writes that yield a
 * count. Both paths open an operation scope, require a database, parse the text and check the
 * command's kind before anything is sent. Reads then go through run_mongo_read, which also
 * supplies what is needed to fetch the rest of a cursor, while writes send one command and take
 * the count from its reply. The tracked variants wrap the plain ones in an outer scope that
 * carries the query id.
 */
#include <spdlog/spdlog.h>

#include <limits>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_command_rules.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongo_read_internal.h"
#include "providers/database/mongodb/provider/mongo_results_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// Counts the entries of the reply's "upserted" array, one for each document an upsert inserted; a
// missing or non-array member gives 0.
std::int64_t upserted_count(const BsonDocument& reply) {
  bson_iter_t iter;
  bson_iter_t entry;
  std::int64_t count = 0;
  if (bson_iter_init_find(&iter, bson_of(reply), "upserted") && BSON_ITER_HOLDS_ARRAY(&iter) &&
      bson_iter_recurse(&iter, &entry)) {
    while (bson_iter_next(&entry)) ++count;
  }
  return count;
}

// The affected count of a write's reply; none for the variants that yield rows instead.
std::optional<std::uint64_t> reply_affected_count(const MongoShellCommand& command,
                                                  const BsonDocument& reply) {
  // Clamped at zero first, because a negative count would turn into a huge unsigned one.
  const auto non_negative = [](std::int64_t n) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, n));
  };
  return std::visit(
      [&](const auto& c) -> std::optional<std::uint64_t> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, mc::Insert> || std::is_same_v<T, mc::Delete> ||
                      std::is_same_v<T, mc::RunCommand>) {
          return non_negative(document_int_field(reply, "n"));
        } else if constexpr (std::is_same_v<T, mc::Update> || std::is_same_v<T, mc::Replace>) {
          // An upsert that inserts reports nModified 0: its insert counts too.
          return non_negative(document_int_field(reply, "nModified") + upserted_count(reply));
        } else if constexpr (std::is_same_v<T, mc::FindAndModify>) {
          bson_t last;
          // findAndModify reports its count inside "lastErrorObject"; a reply without that
          // document counts as 0.
          if (!bson_sub_document(bson_of(reply), "lastErrorObject", &last)) return 0;
          return non_negative(document_int_field(bson_copy_of(&last), "n"));
        } else if constexpr (std::is_same_v<T, mc::DropCollection> ||
                             std::is_same_v<T, mc::CreateCollection> || std::is_same_v<T, mc::DropDatabase> ||
                             std::is_same_v<T, mc::CreateIndex> || std::is_same_v<T, mc::DropIndex>) {
          // These commands have no document count to report, so one that succeeded counts as 1.
          return 1;
        } else {
          return std::nullopt;
        }
      },
      command);
}

// BSON has no unsigned 64-bit integer, so a larger value is capped at the int64 maximum instead of
// wrapping to a negative one.
void append_stage(std::vector<BsonDocument>& pipeline, const char* name, std::uint64_t value) {
  BsonDocument stage;
  bson_append_int64(
      bson_of(stage), name, -1,
      static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max())));
  pipeline.push_back(std::move(stage));
}

}  // namespace

QueryResult run_mongo_read(const MongoLink& link, const std::string& database,
                           const MongoShellCommand& command) {
  const bool listing = std::holds_alternative<mc::ListDatabases>(command);
  if (listing && !link.pool) throw mongodb_not_connected_error();
  const std::string target_database = listing ? "admin" : database;
  // Must outlive the reading of the reply below: the cursor target keeps a plain pointer to it,
  // and further batches have to come from the same server and session.
  std::optional<MongoReadChannel> channel = start_command_session(link);
  // Null while a transaction is open; the command and its later batches then use the transaction's
  // session.
  MongoReadChannel* own = channel ? &*channel : nullptr;
  const BsonDocument reply = run_mongo_command(link, target_database, build_command_document(command), own);
  return reply_to_query_result(command, reply, MongoCursorTarget{link, target_database, own});
}

// The parameters are ignored: the command is built from the query text alone.
QueryResult MongoDbProvider::execute_read(const std::string& query, ParamList) {
  const MongoOperationScope scope = user_scope(std::nullopt);
  const std::string& database = require_database();
  const MongoShellCommand command = parse_mongo_shell_command(query);
  // Refused before anything is sent: a write given to the read path must not run.
  if (!yields_rows(command)) throw unexpected_command_for_rows_error();
  QueryResult result = run_mongo_read(link(), database, command);
  spdlog::debug("execute_read provider=mongodb query_len={} rows={}", query.size(), result.rows.size());
  return result;
}

// Applies the page inside the command, so the server does the skipping. A command that
// paging_eligible turns down runs as written, and its result is not cut to the page.
QueryResult MongoDbProvider::execute_read_with_pagination(const std::string& query, ParamList,
                                                          std::uint64_t limit, std::uint64_t offset) {
  const MongoOperationScope scope = user_scope(std::nullopt);
  const std::string& database = require_database();
  MongoShellCommand command = parse_mongo_shell_command(query);
  if (!yields_rows(command)) throw unexpected_command_for_rows_error();
  if (paging_eligible(command)) {
    if (auto* find = std::get_if<mc::Find>(&command)) {
      const std::uint64_t own = find->skip.value_or(0);
      // The offset counts from the query's own skip: skip 20 with offset 40 gives 60. The
      // comparison subtracts so that the test itself cannot overflow, and a sum that would is held
      // at the maximum.
      find->skip = own > std::numeric_limits<std::uint64_t>::max() - offset
                       ? std::numeric_limits<std::uint64_t>::max()
                       : own + offset;
      find->limit = limit;
    } else if (auto* aggregate = std::get_if<mc::Aggregate>(&command)) {
      // $skip has to come before $limit: offset 40 and limit 20 give documents 41 to 60, whereas
      // limiting to 20 first would leave nothing after the skip. Both go at the end, so they page
      // the pipeline's output rather than its input.
      append_stage(aggregate->pipeline, "$skip", offset);
      append_stage(aggregate->pipeline, "$limit", limit);
    }
  }
  QueryResult result = run_mongo_read(link(), database, command);
  spdlog::debug("execute_read_with_pagination provider=mongodb query_len={} limit={} offset={} rows={}",
                query.size(), limit, offset, result.rows.size());
  return result;
}

QueryResult MongoDbProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                  ParamList params) {
  // Registers the id for the length of the call. execute_read opens a second scope without an id,
  // which takes over this one's stop flag, so a cancel reaches its reads.
  const MongoOperationScope scope = user_scope(query_id);
  return execute_read(query, std::move(params));
}

std::uint64_t MongoDbProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                     const std::string& query, ParamList params) {
  // Without an id this scope still registers the write under an id of the program's own, if no
  // scope is open around it.
  const MongoOperationScope scope = user_scope(query_id);
  return execute_write(query, std::move(params));
}

std::uint64_t MongoDbProvider::execute_write(const std::string& query, ParamList) {
  const MongoOperationScope scope = user_scope(std::nullopt);
  const std::string& database = require_database();
  const MongoShellCommand command = parse_mongo_shell_command(query);
  // An aggregation ending in an output stage is accepted here as a write even though aggregations
  // otherwise count as yielding rows.
  const auto* aggregate = std::get_if<mc::Aggregate>(&command);
  const bool writes_output = aggregate && aggregation_writes_output(*aggregate);
  // The variants that yield rows have no affected count: refused before anything is sent.
  if (!writes_output && yields_rows(command)) {
    throw AppError(AppErrorKind::QUERY_001, "Unexpected command type for affected rows");
  }
  // No channel is passed, as there is no cursor to follow: the command runs in the open
  // transaction or on a client lent for it.
  const BsonDocument reply = run_mongo_command(link(), database, build_command_document(command), nullptr);
  // A $out or $merge aggregation reports no count of what it wrote.
  const std::uint64_t affected = writes_output ? 0 : reply_affected_count(command, reply).value_or(0);
  // Logs the length of the query, not its text, which may hold user data.
  spdlog::debug("execute_write provider=mongodb query_len={} affected={}", query.size(), affected);
  return affected;
}

}  // namespace quillmere
