#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/provider_connection_config.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/mysql_provider.h"
#include "support/json/json.h"

namespace quillmere::testing {

// The local MariaDB's URL (QM_TEST_MYSQL_URL) and CA file (QM_TEST_MYSQL_CA).
std::optional<std::string> my_test_url();
std::optional<std::string> my_test_ca();
// The shared server's URL with `query` appended ("?..." or "&...").
std::string my_url_with(const std::string& query);
// "ssl-mode=VERIFY_IDENTITY&ssl-ca={the CA, encoded}".
std::string my_verified_query();

// A connected MysqlProvider on the shared MariaDB, TLS verified, with a database of the test's own
// (dropped afterwards) as the current one, so suites running at once never meet.
class MyProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<MysqlProvider> connect(const std::string& url) const;
  std::unique_ptr<MysqlProvider> connect(const std::string& url,
                                         const ProviderConnectionConfig& config) const;
  // A provider in the test's database with these pool settings.
  std::unique_ptr<MysqlProvider> connect_here(const ProviderConnectionConfig& config) const;
  void exec(const std::string& sql) { provider_->execute_write(sql, {}); }
  // The first cell of a one-row answer, as its JSON value.
  static Json scalar(DatabaseProvider& provider, const std::string& sql);
  // The AppError `call` throws; none (and a failure) when it throws nothing.
  static std::optional<AppError> error_of(const std::function<void()>& call);

  std::unique_ptr<MysqlProvider> provider_;
  std::string database_;
};

}  // namespace quillmere::testing
