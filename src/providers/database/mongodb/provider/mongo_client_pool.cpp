#include <system_error>
#include <utility>

#include "providers/database/mongodb/provider/mongo_checked_stream_internal.h"
#include "providers/database/mongodb/provider/mongo_client_pool_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"
#include "support/sql/redact_secrets.h"

namespace quillmere {

MongoLease::MongoLease(std::shared_ptr<MongoClientPool> pool, mongoc_client_t* client)
    : pool_(std::move(pool)), client_(client) {}

MongoLease::~MongoLease() { give_back(); }

MongoLease::MongoLease(MongoLease&& other) noexcept
    : pool_(std::move(other.pool_)), client_(std::exchange(other.client_, nullptr)) {}

MongoLease& MongoLease::operator=(MongoLease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    client_ = std::exchange(other.client_, nullptr);
  }
  return *this;
}

void MongoLease::give_back() noexcept {
  if (client_ && pool_) mongoc_client_pool_push(pool_->get(), client_);
  client_ = nullptr;
  pool_.reset();
}

std::shared_ptr<MongoClientPool> MongoClientPool::open(MongoUriPtr uri,
                                                       std::chrono::milliseconds acquire_timeout) {
  // The driver waits for a free client only this long (it waits for ever by default).
  mongoc_uri_set_option_as_int32(
      uri.get(), MONGOC_URI_WAITQUEUETIMEOUTMS,
      static_cast<std::int32_t>(std::max<std::int64_t>(1, acquire_timeout.count())));
  bson_error_t error{};
  MongoPoolPtr pool(mongoc_client_pool_new_with_error(uri.get(), &error));
  if (!pool) {
    throw AppError(AppErrorKind::CONN_001,
                   "Failed to create MongoDB client: " + redact_secrets(error.message));
  }
  // Version 2 reports a server's refusal under the server's own code and domain.
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  const bool retry_reads = mongoc_uri_get_option_as_bool(uri.get(), MONGOC_URI_RETRYREADS, true);
  return std::shared_ptr<MongoClientPool>(new MongoClientPool(std::move(pool), retry_reads));
}

MongoClientPool::~MongoClientPool() {
  try {
    start_detached_thread([pool = std::make_shared<MongoPoolPtr>(std::move(pool_))] { pool->reset(); });
  } catch (const std::system_error&) {
    // No thread to spare: the refused body is dropped, which closes the pool here.
  }
}

MongoLease MongoClientPool::lend() {
  mongoc_client_t* client = mongoc_client_pool_pop(pool_.get());
  if (!client) {
    throw AppError(AppErrorKind::QUERY_001,
                   "No MongoDB connection of the pool came free in time; retry, or raise the pool size");
  }
  check_replies_of(client);
  // The driver reads the choice from the client's own copy of the connection string at each read.
  const MongoReadLimits* limits = current_mongo_read_limits();
  mongoc_uri_set_option_as_bool(const_cast<mongoc_uri_t*>(mongoc_client_get_uri(client)),
                                MONGOC_URI_RETRYREADS, retry_reads_ && !(limits && limits->first_byte));
  take_refused_read();  // a refusal of an earlier command that the driver's retry got past
  return MongoLease(shared_from_this(), client);
}

}  // namespace quillmere
