#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "domain/database/typed_param.h"
#include "providers/database/mysql/mysql_provider.h"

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
  void exec(const std::string& sql) { provider_->execute_write(sql, {}); }

  std::unique_ptr<MysqlProvider> provider_;
  std::string database_;
};

}  // namespace quillmere::testing
