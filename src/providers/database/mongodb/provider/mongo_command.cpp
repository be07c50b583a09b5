/*
 * Sends BSON commands to the server and turns failures into errors. run_mongo_command picks the
 * route: the session held in the link's slot comes first, then the caller's read channel, then a
 * client lent for that one command. start_command_session prepares such a channel, tied to one
 * session and one server. Commands for a read-only pool are judged before a client is borrowed or
 * a session used.
 */
#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/provider/mongo_checked_stream_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongo_name_internal.h"
#include "providers/database/mongodb/provider/mongo_read_only_internal.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

// Throws on any failure, so a returned document has passed check_mongo_reply. A null `session`
// sends the command outside an explicit session.
BsonDocument send(mongoc_client_t* client, mongoc_client_session_t* session, std::uint32_t server_id,
                  const std::string& database, const BsonDocument& command) {
  take_refused_read();  // a fault of an earlier read that the driver's retry got past
  LocalBson opts;
  bson_error_t error{};
  if (session && !mongoc_client_session_append(session, opts.get(), &error)) throw mongo_driver_error(error);
  // Id 0 means no fixed server: the driver then chooses one itself.
  if (server_id != 0) BSON_APPEND_INT32(opts.get(), "serverId", static_cast<std::int32_t>(server_id));
  LocalBson reply;
  const bool sent =
      mongoc_client_command_with_opts(client, checked_mongo_name(database, "database").c_str(),
                                      bson_of(command), nullptr, opts.get(), reply.get(), &error);
  BsonDocument answer = reply.copy();
  // A refusal by the server carries its reply: it is judged like any other reply.
  if (!sent && !bson_empty(bson_of(answer)) &&
      (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN)) {
    // If this check lets the reply through, the driver's own error is still thrown below.
    check_mongo_reply(bson_of(answer));
  }
  if (!sent) throw mongo_driver_error(error);
  // The reply is checked even when the driver reports success.
  check_mongo_reply(bson_of(answer));
  return answer;
}

void refuse_on_read_only(const MongoClientPool* pool, const BsonDocument& command) {
  if (pool && pool->read_only_name()) refuse_sent_write(command, *pool->read_only_name());
}

}  // namespace

// Unlike run_mongo_command, this hands a driver failure back through the result and `error`, and
// does not judge the reply. It can still throw: for a refused write, a bad database name or when
// no client comes free.
bool run_plain_command(MongoClientPool& pool, const std::string& database, const BsonDocument& command,
                       BsonDocument& reply, bson_error_t& error) {
  refuse_on_read_only(&pool, command);
  MongoLease lease = pool.lend();
  LocalBson answer;
  const bool ok =
      mongoc_client_command_simple(lease.client(), checked_mongo_name(database, "database").c_str(),
                                   bson_of(command), nullptr, answer.get(), &error);
  reply = answer.copy();
  return ok;
}

MongoSession start_mongo_session(const std::shared_ptr<MongoClientPool>& pool, AppErrorKind kind,
                                 std::string_view prefix) {
  MongoLease lease = pool->lend();
  bson_error_t error{};
  MongoSessionPtr session(mongoc_client_start_session(lease.client(), nullptr, &error));
  if (!session) throw mongo_error(kind, prefix, error, false);
  // The lease travels with the session, because a driver session may only be used with the client
  // that started it.
  return MongoSession{std::move(lease), std::move(session)};
}

std::optional<MongoReadChannel> start_command_session(const MongoLink& link) {
  {
    std::lock_guard lock(link.slot->mutex);
    // No channel is needed here, as run_mongo_command prefers the slot's session over any channel.
    if (link.slot->session) return std::nullopt;
  }
  if (!link.pool) throw mongodb_not_connected_error();
  // The id stays 0 until a server has been selected below.
  MongoReadChannel channel{
      start_mongo_session(link.pool, AppErrorKind::QUERY_001, "Failed to start MongoDB session: "), 0};
  bson_error_t error{};
  MongoServerDescriptionPtr server(
      mongoc_client_select_server(channel.session.lease.client(), false, nullptr, &error));
  if (!server) throw mongo_driver_error(error);
  // Later commands on this channel go to the same server, which matters for cursors: a cursor
  // exists only on the server that opened it.
  channel.server_id = mongoc_server_description_id(server.get());
  return channel;
}

BsonDocument run_mongo_command(const MongoLink& link, const std::string& database,
                               const BsonDocument& command, MongoReadChannel* channel) {
  refuse_on_read_only(link.pool.get(), command);
  {
    // The lock is held until the reply is in, since a session and its client serve one thread at a
    // time; other commands on this link wait meanwhile.
    std::unique_lock lock(link.slot->mutex);
    if (link.slot->session) {
      return send(link.slot->session->lease.client(), link.slot->session->session.get(), 0, database,
                  command);
    }
  }
  if (channel) {
    return send(channel->session.lease.client(), channel->session.session.get(), channel->server_id, database,
                command);
  }
  if (!link.pool) throw mongodb_not_connected_error();
  // The client goes back to the pool when this function ends, by return or by exception.
  MongoLease lease = link.pool->lend();
  return send(lease.client(), nullptr, 0, database, command);
}

}  // namespace quillmere
