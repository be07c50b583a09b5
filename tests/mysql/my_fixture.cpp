/*
 * Gives each MySQL test a database of its own on a shared server whose URL and CA file come from
 * test variables. SetUp opens the main provider over verified TLS, creates the database through it
 * and makes it current; TearDown drops it and disconnects. The helpers open further providers on
 * the same server, read single values and catch expected errors.
 */
#include "my_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "providers/database/runtime/url_builder.h"
#include "support/test_servers.h"

namespace quillmere::testing {

std::optional<std::string> my_test_url() { return test_server_variable("QM_TEST_MYSQL_URL"); }
std::optional<std::string> my_test_ca() { return test_server_variable("QM_TEST_MYSQL_CA"); }

// Needs QM_TEST_MYSQL_URL to be set, as the optional is dereferenced unchecked; SetUp requires the
// variable before it connects.
std::string my_url_with(const std::string& query) { return *my_test_url() + query; }

std::string my_verified_query() {
  return "?ssl-mode=VERIFY_IDENTITY&ssl-ca=" + percent_encode_component(my_test_ca().value_or(""));
}

std::unique_ptr<MysqlProvider> MyProviderTest::connect(const std::string& url) const {
  return connect(url, ProviderConnectionConfig{});
}

std::unique_ptr<MysqlProvider> MyProviderTest::connect(const std::string& url,
                                                       const ProviderConnectionConfig& config) const {
  auto provider = std::make_unique<MysqlProvider>(config);
  provider->set_mariadb(true);
  provider->connect_with_config(url, config);
  return provider;
}

std::unique_ptr<MysqlProvider> MyProviderTest::connect_here(const ProviderConnectionConfig& config) const {
  // The shared URL does not carry the test's database, so it is selected after connecting;
  // database_ must already be set.
  auto provider = connect(my_url_with(my_verified_query()), config);
  provider->switch_database(database_);
  return provider;
}

std::optional<AppError> MyProviderTest::error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& error) {
    // Only an AppError is caught; another exception type passes through to the caller.
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

Json MyProviderTest::scalar(DatabaseProvider& provider, const std::string& sql) {
  const QueryResult result = provider.execute_read(sql, {});
  // No rows gives a default Json, so a comparison with an expected number fails instead of reading
  // a missing cell.
  if (result.rows.empty()) return Json();
  return result.rows.cell_json(0, 0);
}

void MyProviderTest::SetUp() {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
  static std::atomic<int> counter{0};
  // The process id separates suites running at once, the counter separates tests within one
  // process, and the clock remainder (0 to 99999) makes a clash with a leftover database unlikely
  // when a process id is reused.
  database_ = "qm_my_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
  provider_ = connect(my_url_with(my_verified_query()));
  exec("CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4");
  provider_->switch_database(database_);
}

void MyProviderTest::TearDown() {
  // GoogleTest calls TearDown even after SetUp was skipped or failed, when there may be no
  // provider to use.
  if (!provider_ || database_.empty()) return;
  // A failed drop is swallowed so that the disconnect below still runs.
  try {
    exec("DROP DATABASE IF EXISTS " + database_);
  } catch (...) {
  }
  provider_->disconnect();
}

}  // namespace quillmere::testing
