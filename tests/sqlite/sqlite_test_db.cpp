/*
 * Builds the fixture's provider through the factory on a file in the test's own temporary
 * directory, and runs single statements on it, taking the provider's lock anew for each.
 */
#include "sqlite_test_db.h"

#include "providers/database/factory.h"

namespace quillmere::testing {

// path_ can use dir_ because the class declares dir_ first; connection_string() reads path_, so it
// waits for the body.
SqliteTest::SqliteTest() : path_(dir_.path() / "test.db") {
  ProviderRequest request;
  request.database_type = DatabaseType::Sqlite;
  request.connection_string = connection_string();
  request.driver_root = dir_.path().string();
  handle = create_provider(std::move(request));
}

ProviderHandle SqliteTest::open_second() const {
  ProviderRequest request;
  request.database_type = DatabaseType::Sqlite;
  request.connection_string = connection_string();
  request.driver_root = dir_.path().string();
  return create_provider(std::move(request));
}

std::string SqliteTest::connection_string() const { return "sqlite://" + path_.string(); }

QueryResult SqliteTest::read(const std::string& sql, ParamList params) const {
  return handle->lock()->execute_read(sql, std::move(params));
}

std::uint64_t SqliteTest::write(const std::string& sql, ParamList params) const {
  return handle->lock()->execute_write(sql, std::move(params));
}

}  // namespace quillmere::testing
