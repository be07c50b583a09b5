#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "providers/database/mongodb/provider/mongo_handles_internal.h"

namespace quillmere {

class MongoClientPool;

// A client lent from the pool, given back when the lease is dropped. Holds the pool alive, so a
// lease (and a session started on its client) outlives a reconnect of the provider. Move-only;
// used by one thread at a time.
class MongoLease {
 public:
  MongoLease(std::shared_ptr<MongoClientPool> pool, mongoc_client_t* client);
  ~MongoLease();
  MongoLease(MongoLease&& other) noexcept;
  MongoLease& operator=(MongoLease&& other) noexcept;
  MongoLease(const MongoLease&) = delete;
  MongoLease& operator=(const MongoLease&) = delete;

  mongoc_client_t* client() const { return client_; }

 private:
  void give_back() noexcept;

  std::shared_ptr<MongoClientPool> pool_;
  mongoc_client_t* client_ = nullptr;
};

// One driver pool per connect, shared by the provider, its clones and every lease. The driver
// makes the pool safe to use from several threads.
class MongoClientPool : public std::enable_shared_from_this<MongoClientPool> {
 public:
  // The driver's pool is closed on a thread of its own: closing it waits for its server checks,
  // which wait on a stalled link until the connect time-out.
  ~MongoClientPool();
  MongoClientPool(const MongoClientPool&) = delete;
  MongoClientPool& operator=(const MongoClientPool&) = delete;

  // Takes the parsed connection string with the pool options already set. Throws CONN_001
  // "Failed to create MongoDB client: {}" when the driver refuses the options.
  static std::shared_ptr<MongoClientPool> open(MongoUriPtr uri, std::chrono::milliseconds acquire_timeout);

  // A client of the pool; waits at most the acquire time-out for one to come free. Throws
  // QUERY_001 when none does. Within a call bounded by the reply deadline (MongoReadLimits) the
  // driver does not retry the client's reads: a retry after a read cut at the deadline waits for
  // the server to be found again, well past it.
  MongoLease lend();

  mongoc_client_pool_t* get() const { return pool_.get(); }

  // A read-only connection's pool carries the connection's name: every command sent through it
  // is then judged before it goes (refuse_sent_write). Set once, before the pool is shared.
  void set_read_only(std::string connection_name) { read_only_name_ = std::move(connection_name); }
  const std::optional<std::string>& read_only_name() const { return read_only_name_; }

 private:
  MongoClientPool(MongoPoolPtr pool, bool retry_reads) : pool_(std::move(pool)), retry_reads_(retry_reads) {}

  MongoPoolPtr pool_;
  bool retry_reads_;  // as the connection string says
  std::optional<std::string> read_only_name_;
};

}  // namespace quillmere
