/*
 * Gives each test a schema of its own: SetUp names it, connects with it on the search path and
 * creates it, and TearDown drops it with all it holds.
 */
#include "pg_fixture.h"

#include <unistd.h>

#include <atomic>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"

namespace quillmere::testing {

void PgProviderTest::SetUp() {
  if (!pg_test_url()) {
    if (ci_requires_servers()) FAIL() << "QM_TEST_PG_URL is not set";
    GTEST_SKIP() << "QM_TEST_PG_URL is not set";
  }
  static std::atomic<int> counter{0};
  schema_ = "qm_pg_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  // schema_ has to be set by now, because connect() writes it into the search path; the schema
  // itself need not exist yet.
  provider_ = connect();
  provider_->execute_write("CREATE SCHEMA " + schema_, {});
}

void PgProviderTest::TearDown() {
  // Null when SetUp skipped or failed before connecting, as TearDown still runs then.
  if (!provider_) return;
  if (provider_->is_in_transaction()) provider_->rollback_transaction();
  provider_->execute_write("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
}

std::unique_ptr<PostgresProvider> PgProviderTest::connect(ProviderConnectionConfig config) const {
  auto provider = std::make_unique<PostgresProvider>(ProviderConnectionConfig{});
  // Unqualified names land in the test's schema on every pooled and transaction connection.
  const std::string options = schema_.empty() ? "" : "&options=-csearch_path%3D" + schema_;
  provider->connect_with_config(*pg_test_url() + "?sslmode=require" + options, std::move(config));
  return provider;
}

}  // namespace quillmere::testing
