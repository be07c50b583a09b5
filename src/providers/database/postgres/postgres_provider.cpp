#include "providers/database/postgres/postgres_provider.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_row_estimates.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "support/error/connection_errors.h"
#include "support/sql/table_read_twice.h"

namespace quillmere {

PostgresProvider::PostgresProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::Postgres),
      config_(std::move(config)),
      transaction_(std::make_shared<PgTransactionSlot>()),
      target_(std::make_shared<PgCancelTarget>()),
      canceller_(std::make_shared<PgQueryCanceller>(target_)),
      idle_probe_threshold_ms_(idle_probe_threshold_new()),
      estimates_(std::make_shared<PgRowEstimates>()) {}

void PostgresProvider::set_flavor(PostgresFlavor flavor) { flavor_ = flavor; }

std::shared_ptr<QueryCanceller> PostgresProvider::query_canceller() const { return canceller_; }

PostgresProvider::~PostgresProvider() = default;

std::string_view PostgresProvider::display_name() const {
  switch (flavor_) {
    case PostgresFlavor::CockroachDB:
      return "CockroachDB";
    case PostgresFlavor::Redshift:
      return "Redshift";
    case PostgresFlavor::PostgreSQL:
      break;
  }
  return "PostgreSQL";
}

PgColumnOrigins PostgresProvider::column_origins(const std::string& query) const {
  if (may_read_a_table_twice(query, SqlDialect::Postgres)) return PgColumnOrigins::Ambiguous;
  // Only PostgreSQL is known here to give every table column its table's OID; a flavour that
  // leaves it out would see every column read-only.
  return flavor_ == PostgresFlavor::PostgreSQL ? PgColumnOrigins::Named : PgColumnOrigins::Unknown;
}

PgReadRoad PostgresProvider::read_road(const std::string& query, const ParamList& params) const {
  if (flavor_ != PostgresFlavor::PostgreSQL) return PgReadRoad::RowByRow;
  const PgReadRoad road = pg_read_road(query, params);
  if (road == PgReadRoad::Batched && statement_source_ == StatementSource::CoreRead)
    return PgReadRoad::RowByRow;
  return road;
}

bool PostgresProvider::pinned_import_flag() const { return flavor_ == PostgresFlavor::PostgreSQL; }

std::unique_ptr<DatabaseProvider> PostgresProvider::clone_shared() {
  std::shared_ptr<PgPool> pool = current_pool();
  if (!pool) return nullptr;
  auto copy = std::make_unique<PostgresProvider>(config_);
  copy->set_flavor(flavor_);
  copy->target_->running = target_->running;
  copy->target_->busy = target_->busy;
  copy->target_->pool = std::move(pool);
  copy->idle_probe_threshold_ms_ = idle_probe_threshold_ms_;
  copy->estimates_ = estimates_;
  return copy;
}

PgConnectOptions PostgresProvider::connect_options(std::string_view connection_string) const {
  PgConnectOptions options = build_pg_connect_options(connection_string, config_);
  options.flavor = flavor_;
  return options;
}

std::shared_ptr<PgPool> PostgresProvider::current_pool() const { return target_->current_pool(); }

std::shared_ptr<PgPool> PostgresProvider::require_pool() const {
  std::shared_ptr<PgPool> pool = current_pool();
  if (!pool) throw not_connected_error();
  return pool;
}

void PostgresProvider::connect_with_config(const std::string& connection_string,
                                           ProviderConnectionConfig config) {
  spdlog::debug("connect_with_config provider=postgres");
  // The new settings stay in effect whether or not the connect succeeds.
  config_ = std::move(config);
  const PgConnectOptions options = connect_options(connection_string);
  std::shared_ptr<PgPool> pool;
  try {
    pool = PgPool::open(options, client_pool_settings(config_, idle_probe_threshold_ms_));
  } catch (const PgClientFailure& failure) {
    throw client_connect_error_to_app_error(failure.client(), kCreatePoolFailed);
  }
  try {
    pool->acquire();
  } catch (const PgClientFailure& failure) {
    pool->close();
    throw client_connect_error_to_app_error(failure.client(), "Failed to establish connection");
  }
  {
    // A previous pool is released, not closed: clones may still use it.
    std::lock_guard lock(target_->mutex);
    target_->pool = std::move(pool);
  }
  std::lock_guard lock(state_mutex_);
  connection_string_ = SecretText(connection_string);
}

void PostgresProvider::disconnect() {
  spdlog::debug("disconnect provider=postgres");
  std::shared_ptr<PgPool> pool;
  {
    std::lock_guard lock(target_->mutex);
    pool.swap(target_->pool);
  }
  {
    std::lock_guard lock(state_mutex_);
    connection_string_.reset();
  }
  if (pool) pool->close();
}

bool PostgresProvider::is_connected() const { return current_pool() != nullptr; }

bool PostgresProvider::ping() {
  std::shared_ptr<PgPool> pool = require_pool();
  try {
    PgPooledConnection conn = pool->acquire();
    conn->execute("SELECT 1", {});
    return true;
  } catch (const PgClientFailure&) {
    return false;
  }
}

void PostgresProvider::test_connection() {
  std::shared_ptr<PgPool> pool = require_pool();
  try {
    PgPooledConnection conn = pool->acquire();
    conn->execute("SELECT 1", {});
  } catch (const PgClientFailure& failure) {
    throw connection_test_error(failure.text());
  }
}

}  // namespace quillmere
