#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/provider/mongo_client_pool_internal.h"
#include "support/error/app_error.h"

namespace quillmere {

// A client session together with the lent client it was started on; the session ends before the
// client goes back to its pool (members are destroyed in reverse order).
struct MongoSession {
  MongoLease lease;
  MongoSessionPtr session;
};

// The open multi-document transaction of one provider record, if any. `mutex` guards `session`;
// while a transaction is open a command holds it from send to reply, so the transaction's
// commands run one at a time and a commit waits for a running command.
struct MongoTransactionSlot {
  std::mutex mutex;
  std::optional<MongoSession> session;
};

// What a provider record's commands go through. The pool is null while not connected; the slot
// is never null.
struct MongoLink {
  std::shared_ptr<MongoClientPool> pool;
  std::shared_ptr<MongoTransactionSlot> slot;
};

// The connection of one read outside a transaction: its own lent client and session, and the
// one server its find, getMore and killCursors go to (a cursor lives on one server).
struct MongoReadChannel {
  MongoSession session;
  std::uint32_t server_id = 0;
};

// None while a transaction is open (the read then runs in the transaction's session). Throws
// CONN_008 "Not connected to MongoDB" without a pool, QUERY_001 "Failed to start MongoDB session:
// {}", or the lost-connection error when no server can be selected.
std::optional<MongoReadChannel> start_command_session(const MongoLink& link);

// Runs `command` on `database` and answers the reply: in the open transaction's session (the slot
// locked meanwhile), else on `channel` when given, else on a client lent for this command.
// Throws mongo_driver_error's error, or check_mongo_reply's for a reply reporting a failure.
BsonDocument run_mongo_command(const MongoLink& link, const std::string& database,
                               const BsonDocument& command, MongoReadChannel* channel);

// One command on a client lent for it alone, outside any transaction or session of the provider
// (listings, statistics, renames). Answers false with the driver's error; `reply` holds the
// server's reply when it gave one.
bool run_plain_command(MongoClientPool& pool, const std::string& database, const BsonDocument& command,
                       BsonDocument& reply, bson_error_t& error);

// Starts a client session on a client lent from `pool`; throws `kind` with `prefix` and the
// driver's text.
MongoSession start_mongo_session(const std::shared_ptr<MongoClientPool>& pool, AppErrorKind kind,
                                 std::string_view prefix);

}  // namespace quillmere
