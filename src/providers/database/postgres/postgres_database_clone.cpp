// A provider for statements in another database of the same server: libpq's sessions belong to
// the database they were opened on, so the clone has connections of its own there.

#include "domain/database/provider_connection_config.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_database_address.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/schema_errors.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> PostgresProvider::clone_in_database(const std::string& database) {
  SecretText connection_string;
  {
    std::lock_guard lock(state_mutex_);
    if (!connection_string_) throw not_connected_error();
    connection_string = connection_string_->copy();
  }
  const PgConnectOptions options = connect_options(connection_string.view());
  const std::string* current = options.find("dbname");
  if (current && *current == database) return nullptr;
  // The transaction a tool runs in opens its connection from the string, the rest use the pool.
  SecretText there = pg_connection_string_in(connection_string.view(), database);
  std::shared_ptr<PgPool> pool;
  try {
    pool =
        PgPool::open(connect_options(there.view()), client_pool_settings(config_, idle_probe_threshold_ms_));
  } catch (const PgClientFailure& failure) {
    throw database_switch_error(database, failure.text());
  }
  auto copy = std::make_unique<PostgresProvider>(config_);
  copy->set_flavor(flavor_);
  copy->target_->running = target_->running;
  copy->target_->pool = std::move(pool);
  copy->idle_probe_threshold_ms_ = idle_probe_threshold_ms_;
  copy->connection_string_ = std::move(there);
  return copy;
}

}  // namespace quillmere
