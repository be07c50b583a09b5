#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/database/provider_connection_config.h"
#include "pg_test_env.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere::testing {

// A provider connected to the local server, in a schema of the test's own that is dropped
// afterwards (so tests can create tables without meeting each other).
class PgProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<PostgresProvider> connect(ProviderConnectionConfig config = {}) const;
  // The test's schema name; unqualified names resolve in it first.
  const std::string& schema() const { return schema_; }

  std::unique_ptr<PostgresProvider> provider_;

 private:
  std::string schema_;
};

}  // namespace quillmere::testing
