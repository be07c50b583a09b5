#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/pubsub_job.h"
#include "domain/database/redis_records.h"

namespace quillmere {

// The Redis-only operations (key browsing and editing, publish and subscribe, the console). Only
// the Redis provider implements it and hands it out through `DatabaseProvider::as_redis_extension`
// as a view of itself; callers use it under the same provider lock as the provider, and the
// ConnectionPort contract applies. The operations that take `database` (a number, optionally
// written "db3") select it on the connection first; the provider's own database is not changed.
class RedisExtension {
 public:
  virtual ~RedisExtension() = default;

  // One SCAN step from `cursor` with the keys' types and expiries. With `query_id` the step can be
  // stopped through the provider's query canceller while it runs, which closes its connection.
  virtual RedisKeyPage scan_keys_paged(const std::string& database, const std::string& pattern,
                                       std::uint64_t cursor, std::uint64_t count,
                                       const std::optional<QueryId>& query_id = std::nullopt) = 0;
  // The work of one subscription, or null when the provider never connected. Sends nothing.
  virtual std::unique_ptr<PubSubJob> subscribe(const std::string& connection_id,
                                               const std::vector<std::string>& channels,
                                               const std::vector<std::string>& patterns) = 0;
  // Answers the number of receivers.
  virtual std::int64_t publish(const std::string& channel, const std::string& message) = 0;
  // One console line in `database`; `paging` is (limit, offset). With `query_id` the line can be
  // stopped through the provider's query canceller while it runs.
  virtual QueryResult console_exec(const std::string& database, const std::string& command,
                                   const ParamList& params,
                                   std::optional<std::pair<std::uint64_t, std::uint64_t>> paging,
                                   const std::optional<QueryId>& query_id = std::nullopt) = 0;
  virtual RedisElementPage<RedisHashEntry> hscan_paged(const std::string& database, const std::string& key,
                                                       std::uint64_t cursor, std::uint64_t count) = 0;
  virtual RedisElementPage<RedisListItem> lrange_paged(const std::string& database, const std::string& key,
                                                       std::uint64_t offset, std::uint64_t count) = 0;
  virtual RedisElementPage<std::string> sscan_paged(const std::string& database, const std::string& key,
                                                    std::uint64_t cursor, std::uint64_t count) = 0;
  virtual RedisElementPage<RedisZsetEntry> zrange_paged(const std::string& database, const std::string& key,
                                                        std::uint64_t offset, std::uint64_t count) = 0;
  virtual RedisStreamPage xrevrange_paged(const std::string& database, const std::string& key,
                                          const std::optional<std::string>& cursor, std::uint64_t count) = 0;
  // Throws CONN_013 when the key exists (also when another client creates it meanwhile).
  virtual void create_key(const std::string& database, const std::string& key,
                          const CreateRedisKeyPayload& payload, std::optional<std::uint64_t> ttl_seconds) = 0;
  // None removes the expiry.
  virtual void set_ttl(const std::string& database, const std::string& key,
                       std::optional<std::uint64_t> ttl_seconds) = 0;
  virtual void rename_key(const std::string& database, const std::string& old_key,
                          const std::string& new_key) = 0;
  virtual void delete_key(const std::string& database, const std::string& key) = 0;
  virtual void flush_database(const std::string& database) = 0;
  // The key's type and the start of its value, read until it holds `max_bytes` of value text: a
  // string's first bytes (cut on a character boundary), the first elements of a list or sorted
  // set, the members or fields a scan of a set or hash meets first; whole values when they are
  // smaller. Each element is read whole. `total` says how long the value is when it was cut.
  virtual RedisKeyValue read_key(const std::string& database, const std::string& key,
                                 std::size_t max_bytes) = 0;
  virtual void hset_field(const std::string& database, const std::string& key, const std::string& field,
                          const std::string& value) = 0;
  virtual void hdel_field(const std::string& database, const std::string& key, const std::string& field) = 0;
  virtual void sadd(const std::string& database, const std::string& key, const std::string& member) = 0;
  virtual void srem(const std::string& database, const std::string& key, const std::string& member) = 0;
  virtual void zadd(const std::string& database, const std::string& key, const std::string& member,
                    double score) = 0;
  virtual void zrem(const std::string& database, const std::string& key, const std::string& member) = 0;
  virtual void lset_at(const std::string& database, const std::string& key, std::int64_t index,
                       const std::string& value) = 0;
  virtual void lpush(const std::string& database, const std::string& key, const std::string& value) = 0;
  virtual void rpush(const std::string& database, const std::string& key, const std::string& value) = 0;
  virtual void lpop(const std::string& database, const std::string& key) = 0;
  virtual void rpop(const std::string& database, const std::string& key) = 0;
  virtual void set_string(const std::string& database, const std::string& key, const std::string& value) = 0;
  // Answers the new entry's id.
  virtual std::string xadd(const std::string& database, const std::string& key,
                           const std::vector<RedisFieldPair>& fields) = 0;
  virtual void xdel(const std::string& database, const std::string& key, const std::string& id) = 0;

 protected:
  RedisExtension() = default;
  RedisExtension(const RedisExtension&) = default;
  RedisExtension& operator=(const RedisExtension&) = default;
};

}  // namespace quillmere
