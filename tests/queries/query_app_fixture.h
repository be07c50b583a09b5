#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/download_config.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The program's command set over real services: an application database in a temporary
// directory, the real provider factory, and connections made live as a connect would.
class QueryAppTest : public ::testing::Test {
 protected:
  QueryAppTest();

  // A stored SQLite connection on `path`, or on a fresh file, live in the pool; answers its id.
  std::string add_sqlite(bool read_only = false, std::string path = {});
  // A stored PostgreSQL connection on `url`, live in the pool; answers its id.
  std::string add_postgres(const std::string& url, bool read_only = false);
  // A stored MariaDB connection on `url` (mysql://...), live in the pool; answers its id.
  std::string add_mariadb(const std::string& url, bool read_only = false);
  // A stored Redis connection on `url` (redis://...), live in the pool; answers its id.
  std::string add_redis(const std::string& url);
  // A stored ClickHouse connection on `url` (http://...), live in the pool; answers its id.
  std::string add_clickhouse(const std::string& url);

  Json ok(const std::string& command, Json args);
  Json failure(const std::string& command, Json args);
  // Events of one name the window received so far.
  std::vector<Json> events(const std::string& name);
  // The messages sent on one channel so far.
  std::vector<Json> channel(const std::string& reference) const;

  TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<services::Services> services_;
  InProcessApp app_;
  mutable std::mutex channel_mutex_;
  std::vector<std::pair<std::string, Json>> channel_messages_;  // guarded by channel_mutex_

 private:
  std::string add_connection(const Json& form, DatabaseType type, const std::string& connection_string);
  int files_ = 0;
};

}  // namespace quillmere::testing
