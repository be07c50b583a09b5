#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/pubsub_job.h"
#include "domain/database/query_id.h"
#include "domain/database/redis_records.h"
#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

class DatabaseService;
class PubSubManager;

// The Redis key browser's and editor's operations on a connection's pooled provider. Each takes
// the provider's lock, refuses a provider of another kind with SCHEMA_011 naming the operation,
// and passes a failure through the connection-loss check before it throws the AppError. Every
// operation that changes the server (the editing ones, the flush and publish) is refused with
// QUERY_010 on a connection stored read-only.

void redis_delete_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key);
void redis_rename_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& old_key, const std::string& new_key);
// None removes the expiry; 0 lets the server remove the key.
void redis_set_ttl(DatabaseService& service, const std::string& connection_id, const std::string& database,
                   const std::string& key, std::optional<std::uint64_t> ttl_seconds);
void redis_create_key(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, std::optional<std::uint64_t> ttl_seconds,
                      const CreateRedisKeyPayload& payload);

void redis_set_string(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& value);
void redis_hset_field(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& field, const std::string& value);
void redis_hdel_field(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& key, const std::string& field);
void redis_sadd(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member);
void redis_srem(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member);
void redis_zadd(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member, double score);
void redis_zrem(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& member);
void redis_lset_at(DatabaseService& service, const std::string& connection_id, const std::string& database,
                   const std::string& key, std::int64_t index, const std::string& value);
void redis_lpush(DatabaseService& service, const std::string& connection_id, const std::string& database,
                 const std::string& key, const std::string& value);
void redis_rpush(DatabaseService& service, const std::string& connection_id, const std::string& database,
                 const std::string& key, const std::string& value);
void redis_lpop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key);
void redis_rpop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key);
// Answers the id the server gave the new entry.
std::string redis_xadd(DatabaseService& service, const std::string& connection_id,
                       const std::string& database, const std::string& key,
                       const std::vector<RedisFieldPair>& fields);
void redis_xdel(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& key, const std::string& id);

// The paged readers. A read whose `abandoned` token has fired by the time it holds the provider
// sends nothing and throws QUERY_002: its caller has answered already.
RedisElementPage<RedisHashEntry> redis_hscan_paged(DatabaseService& service, const std::string& connection_id,
                                                   const std::string& database, const std::string& key,
                                                   std::uint64_t cursor, std::uint64_t count,
                                                   std::optional<CancelToken> abandoned = std::nullopt);
RedisElementPage<RedisListItem> redis_lrange_paged(DatabaseService& service, const std::string& connection_id,
                                                   const std::string& database, const std::string& key,
                                                   std::uint64_t cursor, std::uint64_t count,
                                                   std::optional<CancelToken> abandoned = std::nullopt);
RedisElementPage<std::string> redis_sscan_paged(DatabaseService& service, const std::string& connection_id,
                                                const std::string& database, const std::string& key,
                                                std::uint64_t cursor, std::uint64_t count,
                                                std::optional<CancelToken> abandoned = std::nullopt);
RedisElementPage<RedisZsetEntry> redis_zrange_paged(DatabaseService& service,
                                                    const std::string& connection_id,
                                                    const std::string& database, const std::string& key,
                                                    std::uint64_t cursor, std::uint64_t count,
                                                    std::optional<CancelToken> abandoned = std::nullopt);
RedisStreamPage redis_xrevrange_paged(DatabaseService& service, const std::string& connection_id,
                                      const std::string& database, const std::string& key,
                                      std::optional<std::string> cursor, std::uint64_t count,
                                      std::optional<CancelToken> abandoned = std::nullopt);

// One step of the key scan; none starts a new scan. Shared with the assistant's key listing. With
// `query_id` (the id `abandoned` fires for) a cancel of that id closes the step's connection.
RedisKeyPage db_service_scan_keys_paged(DatabaseService& service, const std::string& connection_id,
                                        const std::string& database, const std::string& pattern,
                                        std::optional<std::uint64_t> cursor, std::uint64_t count,
                                        std::optional<CancelToken> abandoned = std::nullopt,
                                        const std::optional<QueryId>& query_id = std::nullopt);
// The key's TYPE and its value read by type up to `max_bytes` of value text
// (RedisExtension::read_key), for the assistant's key probe.
RedisKeyValue redis_read_key(DatabaseService& service, const std::string& connection_id,
                             const std::string& database, const std::string& key, std::size_t max_bytes);
// Empties the one logical database.
void redis_flush_database(DatabaseService& service, const std::string& connection_id,
                          const std::string& database);

// Answers the number of clients that received the message.
std::int64_t redis_publish(DatabaseService& service, const std::string& connection_id,
                           const std::string& channel, const std::string& message);

// The work of a new subscription on the connection's server, to be run by the PubSubManager; the
// provider's lock is let go once it is made. Making it sends nothing, so it has no connection-loss
// check. CONN_008 when the provider is not connected.
std::unique_ptr<PubSubJob> redis_subscribe_runner(DatabaseService& service, const std::string& connection_id,
                                                  const std::vector<std::string>& channels,
                                                  const std::vector<std::string>& patterns);
// redis_subscribe: runs the connection's subscription in `subscriptions` and waits for its
// confirmation (PubSubManager::subscribe tells the faults); answers the subscription's id.
std::string redis_start_subscription(DatabaseService& service, PubSubManager& subscriptions,
                                     const std::string& connection_id,
                                     const std::vector<std::string>& channels,
                                     const std::vector<std::string>& patterns);
// redis_unsubscribe: stops the subscription; an id that is not running is no fault.
void redis_stop_subscription(PubSubManager& subscriptions, const std::string& subscription_id);

}  // namespace quillmere
