/*
 * Checks when check_plaintext_credentials lets a connection configuration through. Each case turns
 * JSON into a configuration, sets or clears one environment variable and expects either a silent
 * return or the ENC_003 error. The variable belongs to the whole process, so passes() clears it
 * after either outcome.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_secrets.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

constexpr const char* kVariable = "QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS";

bool passes(const Json& config, const char* value) {
  if (value) {
    ::setenv(kVariable, value, 1);
  } else {
    ::unsetenv(kVariable);
  }
  try {
    check_plaintext_credentials(connection_config_from_value(config));
    ::unsetenv(kVariable);
    return true;
  } catch (const AppError& e) {
    ::unsetenv(kVariable);
    EXPECT_EQ(e.code(), "ENC_003");
    EXPECT_EQ(e.message(), "credential encryption unavailable; refusing to persist secrets in plaintext");
    return false;
  }
}

TEST(PlaintextGuard, ConfigurationWithoutSecretsAlwaysPasses) {
  // Holds credential settings but no secret: the password is null although hasPassword is true,
  // and both keys are given as paths.
  const Json config = Json::parse(
      R"({"type":"postgresql","auth":{"type":"password","username":"u","password":null,"hasPassword":true},
          "sshTunnel":{"enabled":true,"host":"h","port":22,"username":"u","authMethod":"privateKey",
                       "privateKeyPath":"/k"},"ssl":{"mode":"require","clientKey":"/c"}})");
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "1"}) {
    EXPECT_TRUE(passes(config, value));
  }
}

TEST(PlaintextGuard, SecretsPassOnlyWithTheExactOptIn) {
  const Json config = {{"type", "postgresql"}, {"connectionString", ""}};
  // The value is compared whole, so "1 " and " 1" are refused like "true".
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"0", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"1", true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(passes(config, value), expected) << (value ? value : "(unset)");
  }
  EXPECT_FALSE(
      passes({{"type", "mysql"}, {"ssl", {{"mode", "require"}, {"clientKeyPassword", "x"}}}}, nullptr));
}

}  // namespace
}  // namespace quillmere
