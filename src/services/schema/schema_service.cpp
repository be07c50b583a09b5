/*
 * Serves schemas through a read-through cache: a lookup tries the map under the shared lock, and a
 * miss borrows a provider, loads with no lock held and stores the result with its time. A refresh
 * is a removal followed by the ordinary lookup, so both use one load path. Entries are keyed by
 * text that begins with the connection id, which is how all databases of one connection are
 * removed together.
 */
#include "services/schema/schema_service.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "domain/database/database_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {
namespace {

// Connection "c1" and database "sales" give "c1:sales". clear_cache builds the prefix "c1:" by
// itself, so the two formats must change together.
std::string cache_key(const std::string& connection_id, const std::string& database) {
  return fmt::format("{}:{}", connection_id, database);
}

}  // namespace

SchemaService::SchemaService(std::shared_ptr<ProviderLookup> providers, std::shared_ptr<const Clock> clock)
    : providers_(std::move(providers)), clock_(std::move(clock)) {}

std::int64_t SchemaService::now_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count();
}

DatabaseSchema SchemaService::get_for_database(const std::string& connection_id,
                                               const std::string& database) {
  const std::string key = cache_key(connection_id, database);
  {
    std::shared_lock lock(mutex_);
    auto found = cache_.find(key);
    // An entry stored at second 1000 is served up to 1299 and loaded anew from 1300; the expired
    // one stays in the map until the new store overwrites it.
    if (found != cache_.end() && now_seconds() - found->second.stored_at < kTimeToLiveSeconds) {
      return found->second.schema;
    }
  }
  ProviderHandle handle;
  try {
    handle = providers_->get_provider(connection_id);
  } catch (const AppError& error) {
    throw AppError(AppErrorKind::CONN_002, "Failed to get connection: " + app_error_fmt(error));
  }
  const DatabaseSchema schema =
      load_from(*lease_provider(handle, {CallClass::CoreRead}), connection_id, database);
  // Callers that miss together each load, and the last store wins. The time is taken after the
  // load, so a slow load does not shorten the entry's life.
  std::unique_lock lock(mutex_);
  cache_[key] = Entry{schema, now_seconds()};
  return schema;
}

DatabaseSchema SchemaService::load_from(DatabaseProvider& provider, const std::string& connection_id,
                                        const std::string& database) {
  DatabaseSchema schema;
  try {
    schema = provider.list_schema_objects(database);
  } catch (const AppError& error) {
    throw AppError(AppErrorKind::SCHEMA_009, "Failed to fetch schema: " + app_error_fmt(error));
  }
  schema.connection_id = connection_id;
  return schema;
}

DatabaseSchema SchemaService::refresh_for_database(const std::string& connection_id,
                                                   const std::string& database) {
  {
    // The scope ends the exclusive lock before get_for_database locks the same mutex, which is not
    // recursive.
    std::unique_lock lock(mutex_);
    cache_.erase(cache_key(connection_id, database));
  }
  return get_for_database(connection_id, database);
}

void SchemaService::clear_cache(const std::optional<std::string>& connection_id,
                                const std::optional<std::string>& database) {
  std::unique_lock lock(mutex_);
  if (!connection_id) {
    cache_.clear();
  } else if (database) {
    cache_.erase(cache_key(*connection_id, *database));
  } else {
    const std::string prefix = fmt::format("{}:", *connection_id);
    // Keys are collected first because erasing the current element would invalidate the loop's
    // iterator. The colon in the prefix keeps "c1" from matching "c10:sales".
    std::vector<std::string> keys;
    for (const auto& [key, entry] : cache_) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    for (const std::string& key : keys) cache_.erase(key);
  }
}

}  // namespace quillmere
