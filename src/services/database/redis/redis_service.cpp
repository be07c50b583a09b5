/*
 * Runs Redis commands on pooled connections. A public function wraps its arguments in a lambda and
 * passes it, with an operation name, to run_on_redis; on_redis then leases the connection, checks
 * for a cancel, obtains the Redis interface and runs the lambda while the lease is held. Results
 * come back through captured locals. The name is more than a label: it decides whether the lease
 * is for a write or a read. Subscribing calls on_redis directly, and stopping a subscription
 * touches only the subscription manager.
 */
#include "services/database/redis/redis_service.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "domain/database/database_provider.h"
#include "domain/database/provider_handle.h"
#include "domain/database/redis_extension.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "services/database/connection_loss.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// Every operation below that changes the server, by its name: on a connection stored read-only
// each is refused with QUERY_010 before the provider is asked.
constexpr std::string_view kWritingOperations[] = {
    "create_key", "delete_key", "flush_database", "hdel_field", "hset_field", "lpop", "lpush",
    "lset_at",    "publish",    "rename_key",     "rpop",       "rpush",      "sadd", "set_string",
    "set_ttl",    "srem",       "xadd",           "xdel",       "zadd",       "zrem",
};

// An exact, case-sensitive match. A name that is not in the list counts as a read and gets read
// terms, so a new writing operation must be added to the list with the same spelling as at its
// call. For example, "hset_field" gives true, while "hscan_paged" and "pub/sub" give false.
bool writes(std::string_view operation) {
  return std::find(std::begin(kWritingOperations), std::end(kWritingOperations), operation) !=
         std::end(kWritingOperations);
}

// The lease of a writing operation, refused on a read-only connection: emptying a database is a
// schema change, the rest change data.
LeaseTerms write_terms(std::string_view operation, const CancelToken* cancelled) {
  // The token pointer may be null, which stands for an operation that cannot be cancelled. The
  // pointer is borrowed, so the token has to outlive the lease terms.
  LeaseTerms terms{CallClass::UserWrite, cancelled};
  terms.changes = operation == "flush_database" ? StatementKind::Ddl : StatementKind::Write;
  return terms;
}

// The pooled provider (connected by the pool when needed) as a Redis provider, its lock held
// across `call`.
void on_redis(DatabaseService& service, const std::string& connection_id, std::string_view operation,
              const std::function<void(RedisExtension&)>& call,
              const std::optional<CancelToken>& abandoned = std::nullopt) {
  // A key read is a core read: it waits for a command running on the connection at most the
  // reply deadline. A cancel that came while this waited leaves the server alone.
  const CancelToken* cancelled = abandoned ? &*abandoned : nullptr;
  // This local holds the lease until the function returns or throws, so the checks below and the
  // call itself run under one lock. The token pointer in the terms refers to the caller's
  // optional, which lives at least as long.
  ProviderLease provider =
      lease_connection(service.pool(), connection_id,
                       writes(operation) ? write_terms(operation, cancelled)
                                         : core_read_terms(service.pool(), connection_id, cancelled));
  // Tested before the provider's type, so a cancelled read reports QUERY_002 even when the
  // connection is not a Redis one.
  if (abandoned && abandoned->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
  // Null means that the provider has no Redis interface. The operation name then opens the error
  // text, as in "hscan_paged is only available for Redis connections".
  RedisExtension* redis = provider->as_redis_extension();
  if (!redis) {
    throw AppError(AppErrorKind::SCHEMA_011,
                   std::string(operation) + " is only available for Redis connections");
  }
  call(*redis);
}

// The one road of every Redis operation that talks to the server: the connection-loss check runs
// under the provider's lock, so that a lost connection is marked before another command can take
// the provider.
void run_on_redis(DatabaseService& service, const std::string& connection_id, std::string_view operation,
                  const std::function<void(RedisExtension&)>& call,
                  const std::optional<CancelToken>& abandoned = std::nullopt) {
  // Only the command itself runs inside the try block. Errors from leasing the connection, from
  // the early cancel check or from the missing Redis interface are raised outside it, so they
  // reach the caller as they are, without a connection-loss check here.
  on_redis(
      service, connection_id, operation,
      [&](RedisExtension& redis) {
        try {
          call(redis);
        } catch (const AppError& error) {
          // A cancel closed the connection itself: the provider opens a fresh one for the next
          // command, and the link is not lost.
          if (abandoned && abandoned->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
          // The check returns the error to throw, so the caller may see a different one from what
          // the provider raised.
          throw probe_on_connection_error(service.pool(), connection_id, error);
        }
      },
      abandoned);
}

}  // namespace

// Like the other void operations here, this reports failure only by exception. A normal return
// means that the provider raised no error; it does not tell the caller whether the key existed.
void redis_delete_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key) {
  run_on_redis(service, connection_id, "delete_key", [&](RedisExtension& r) { r.delete_key(database, key); });
}

// Both names apply to the same database. Neither is compared or checked here, so an existing
// new_key or two equal names are left to the provider.
void redis_rename_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& old_key, const std::string& new_key) {
  run_on_redis(service, connection_id, "rename_key",
               [&](RedisExtension& r) { r.rename_key(database, old_key, new_key); });
}

// A missing TTL is passed on as an empty optional and is not turned into 0, so the provider can
// tell the two apart.
void redis_set_ttl(DatabaseService& service, const std::string& connection_id, const std::string& database,
                   const std::string& key, std::optional<std::uint64_t> ttl_seconds) {
  run_on_redis(service, connection_id, "set_ttl",
               [&](RedisExtension& r) { r.set_ttl(database, key, ttl_seconds); });
}

// The TTL comes before the payload in this signature but after it in the provider's, so the
// arguments are reordered in the lambda.
void redis_create_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, std::optional<std::uint64_t> ttl_seconds,
                      const CreateRedisKeyPayload& payload) {
  run_on_redis(service, connection_id, "create_key",
               [&](RedisExtension& r) { r.create_key(database, key, payload, ttl_seconds); });
}

void redis_set_string(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& value) {
  run_on_redis(service, connection_id, "set_string",
               [&](RedisExtension& r) { r.set_string(database, key, value); });
}

// Each call takes its own lease. Setting several fields through several calls is therefore not one
// unit: another command may run on the connection in between, and a failure leaves the earlier
// fields set.
void redis_hset_field(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& field, const std::string& value) {
  run_on_redis(service, connection_id, "hset_field",
               [&](RedisExtension& r) { r.hset_field(database, key, field, value); });
}

void redis_hdel_field(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& field) {
  run_on_redis(service, connection_id, "hdel_field",
               [&](RedisExtension& r) { r.hdel_field(database, key, field); });
}

void redis_sadd(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member) {
  run_on_redis(service, connection_id, "sadd", [&](RedisExtension& r) { r.sadd(database, key, member); });
}

void redis_srem(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member) {
  run_on_redis(service, connection_id, "srem", [&](RedisExtension& r) { r.srem(database, key, member); });
}

// The member comes before the score, the reverse of the order in Redis's own ZADD command. The
// score is not checked here, so infinities and NaN are passed on too.
void redis_zadd(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member, double score) {
  run_on_redis(service, connection_id, "zadd",
               [&](RedisExtension& r) { r.zadd(database, key, member, score); });
}

void redis_zrem(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member) {
  run_on_redis(service, connection_id, "zrem", [&](RedisExtension& r) { r.zrem(database, key, member); });
}

// The signed index is forwarded without a range check. In Redis list indexing 0 is the first
// element and -1 the last.
void redis_lset_at(DatabaseService& service, const std::string& connection_id, const std::string& database,
                   const std::string& key, std::int64_t index, const std::string& value) {
  run_on_redis(service, connection_id, "lset_at",
               [&](RedisExtension& r) { r.lset_at(database, key, index, value); });
}

// In Redis the left end of a list is its head: pushing a and then b this way leaves b in front of
// a.
void redis_lpush(DatabaseService& service, const std::string& connection_id, const std::string& database,
                 const std::string& key, const std::string& value) {
  run_on_redis(service, connection_id, "lpush", [&](RedisExtension& r) { r.lpush(database, key, value); });
}

// Adds at the tail in Redis's terms, so pushing a and then b keeps them in that order.
void redis_rpush(DatabaseService& service, const std::string& connection_id, const std::string& database,
                 const std::string& key, const std::string& value) {
  run_on_redis(service, connection_id, "rpush", [&](RedisExtension& r) { r.rpush(database, key, value); });
}

// The removed element is not handed back. A caller that needs its value has to read it beforehand,
// and since that read takes a separate lease, the head may change between the two.
void redis_lpop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key) {
  run_on_redis(service, connection_id, "lpop", [&](RedisExtension& r) { r.lpop(database, key); });
}

// The counterpart of redis_lpop for the tail; here too the removed value is not returned.
void redis_rpop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key) {
  run_on_redis(service, connection_id, "rpop", [&](RedisExtension& r) { r.rpop(database, key); });
}

std::string redis_xadd(DatabaseService& service, const std::string& connection_id,
                       const std::string& database, const std::string& key,
                       const std::vector<RedisFieldPair>& fields) {
  // Filled by the lambda, which runs before run_on_redis returns, so capturing it by reference is
  // sound. On failure the exception skips the return, and the caller does not get an empty id.
  std::string id;
  run_on_redis(service, connection_id, "xadd",
               [&](RedisExtension& r) { id = r.xadd(database, key, fields); });
  return id;
}

// Redis addresses stream entries by id, the kind of value that redis_xadd returns.
void redis_xdel(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& id) {
  run_on_redis(service, connection_id, "xdel", [&](RedisExtension& r) { r.xdel(database, key, id); });
}

// The shared body of the four paged reads whose cursor is a number. Page is deduced from the
// member pointer, so a provider method fits only if it takes two strings and two 64-bit unsigned
// numbers, and Page must be default-constructible. The operation name is passed separately and
// nothing ties it to the method, so the two have to be kept in step at each call.
template <typename Page>
Page read_page(DatabaseService& service, const std::string& connection_id, std::string_view operation,
               const std::optional<CancelToken>& abandoned,
               Page (RedisExtension::*read)(const std::string&, const std::string&, std::uint64_t,
                                            std::uint64_t),
               const std::string& database, const std::string& key, std::uint64_t cursor,
               std::uint64_t count) {
  Page page;
  run_on_redis(
      service, connection_id, operation,
      [&](RedisExtension& r) { page = (r.*read)(database, key, cursor, count); }, abandoned);
  // Reached only when the read succeeded; a cancel or an error has left by exception, so the
  // default page does not stand in for a failure.
  return page;
}

// The cursor and count reach the provider unchanged; a count of 0 is not replaced by a default
// here.
RedisElementPage<RedisHashEntry> redis_hscan_paged(DatabaseService& service, const std::string& connection_id,
                                                   const std::string& database, const std::string& key,
                                                   std::uint64_t cursor, std::uint64_t count,
                                                   std::optional<CancelToken> abandoned) {
  return read_page(service, connection_id, "hscan_paged", abandoned, &RedisExtension::hscan_paged, database,
                   key, cursor, count);
}

// An empty token turns off both cancel checks, the one after the lease is obtained and the one
// after a failed command.
RedisElementPage<RedisListItem> redis_lrange_paged(DatabaseService& service, const std::string& connection_id,
                                                   const std::string& database, const std::string& key,
                                                   std::uint64_t cursor, std::uint64_t count,
                                                   std::optional<CancelToken> abandoned) {
  return read_page(service, connection_id, "lrange_paged", abandoned, &RedisExtension::lrange_paged, database,
                   key, cursor, count);
}

// The elements are plain strings, since a set member has no field or score beside it.
RedisElementPage<std::string> redis_sscan_paged(DatabaseService& service, const std::string& connection_id,
                                                const std::string& database, const std::string& key,
                                                std::uint64_t cursor, std::uint64_t count,
                                                std::optional<CancelToken> abandoned) {
  return read_page(service, connection_id, "sscan_paged", abandoned, &RedisExtension::sscan_paged, database,
                   key, cursor, count);
}

// The token is taken by value and passed down by reference; this function's copy lives until the
// read has ended.
RedisElementPage<RedisZsetEntry> redis_zrange_paged(DatabaseService& service,
                                                    const std::string& connection_id,
                                                    const std::string& database, const std::string& key,
                                                    std::uint64_t cursor, std::uint64_t count,
                                                    std::optional<CancelToken> abandoned) {
  return read_page(service, connection_id, "zrange_paged", abandoned, &RedisExtension::zrange_paged, database,
                   key, cursor, count);
}

// This does not fit read_page because its cursor is text: Redis stream ids have two parts, such as
// 5-0. A missing cursor stays missing, so the provider chooses where to begin.
RedisStreamPage redis_xrevrange_paged(DatabaseService& service, const std::string& connection_id,
                                      const std::string& database, const std::string& key,
                                      std::optional<std::string> cursor, std::uint64_t count,
                                      std::optional<CancelToken> abandoned) {
  RedisStreamPage page;
  run_on_redis(
      service, connection_id, "xrevrange_paged",
      [&](RedisExtension& r) { page = r.xrevrange_paged(database, key, cursor, count); }, abandoned);
  return page;
}

RedisKeyPage db_service_scan_keys_paged(DatabaseService& service, const std::string& connection_id,
                                        const std::string& database, const std::string& pattern,
                                        std::optional<std::uint64_t> cursor, std::uint64_t count,
                                        std::optional<CancelToken> abandoned,
                                        const std::optional<QueryId>& query_id) {
  RedisKeyPage page;
  run_on_redis(
      service, connection_id, "scan_keys_paged",
      [&](RedisExtension& r) {
        // A missing cursor becomes 0, the value that starts a new iteration in Redis's SCAN. The
        // query id goes only to the provider, while the token is checked on this side; neither is
        // derived from the other.
        page = r.scan_keys_paged(database, pattern, cursor.value_or(0), count, query_id);
      },
      abandoned);
  return page;
}

// No token is passed, so this read has no cancel checks of its own, but it is still leased on core
// read terms. The size limit is applied by the provider, not here.
RedisKeyValue redis_read_key(DatabaseService& service, const std::string& connection_id,
                             const std::string& database, const std::string& key, std::size_t max_bytes) {
  RedisKeyValue value;
  run_on_redis(service, connection_id, "read_key",
               [&](RedisExtension& r) { value = r.read_key(database, key, max_bytes); });
  return value;
}

void redis_flush_database(DatabaseService& service, const std::string& connection_id,
                          const std::string& database) {
  // This name is compared in two places: the list of writing operations and the choice of Ddl in
  // write_terms. Changing it only here would lease the flush as a read.
  run_on_redis(service, connection_id, "flush_database",
               [&](RedisExtension& r) { r.flush_database(database); });
}

// There is no database argument because Redis channels are not divided by database number.
// Publishing is on the list of writing operations, so a read-only connection refuses it although
// no key changes.
std::int64_t redis_publish(DatabaseService& service, const std::string& connection_id,
                           const std::string& channel, const std::string& message) {
  // Zero is also a valid answer from Redis: nobody was listening.
  std::int64_t receivers = 0;
  run_on_redis(service, connection_id, "publish",
               [&](RedisExtension& r) { receivers = r.publish(channel, message); });
  return receivers;
}

// Prepares a subscription without starting it in the manager. It uses on_redis directly, so a
// provider error is passed on without the connection-loss check. Since "pub/sub" is not a writing
// operation, a read-only connection can subscribe. The lease ends when on_redis returns, so the
// job is handed out after the connection's lock has been released.
std::unique_ptr<PubSubJob> redis_subscribe_runner(DatabaseService& service, const std::string& connection_id,
                                                  const std::vector<std::string>& channels,
                                                  const std::vector<std::string>& patterns) {
  std::unique_ptr<PubSubJob> job;
  on_redis(service, connection_id, "pub/sub",
           [&](RedisExtension& r) { job = r.subscribe(connection_id, channels, patterns); });
  // The provider can return without a job and without an error; this turns that case into
  // CONN_008, so callers get a non-null job.
  if (!job) throw AppError(AppErrorKind::CONN_008, "Redis connection is not open");
  return job;
}

std::string redis_start_subscription(DatabaseService& service, PubSubManager& subscriptions,
                                     const std::string& connection_id,
                                     const std::vector<std::string>& channels,
                                     const std::vector<std::string>& patterns) {
  // The job is built before the manager is called, so if building it throws, nothing is
  // registered. Ownership of the job passes to the manager, whose returned string goes back to the
  // caller.
  return subscriptions.subscribe(connection_id,
                                 redis_subscribe_runner(service, connection_id, channels, patterns));
}

// Needs neither the service nor a lease, so it does not wait for a command that is running on the
// connection.
void redis_stop_subscription(PubSubManager& subscriptions, const std::string& subscription_id) {
  subscriptions.cancel_registry_entry(subscription_id);
}

}  // namespace quillmere
