#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_redaction.h"
#include "domain/connections/connection_secrets_merge.h"
#include "domain/connections/connection_uri_password.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

ConnectionConfig config(const std::string& json) { return connection_config_from_value(Json::parse(json)); }

class MergeTest : public ::testing::Test {
 protected:
  static Key32 key() {
    Key32 k{};
    k.fill(3);
    return k;
  }
  AesGcmCredentialCipher cipher_{key()};
  std::string sealed_ = cipher_.encrypt("stored");
  ConnectionConfig stored_ =
      config(R"({"type":"postgresql","auth":{"type":"password","password":")" + sealed_ +
             R"(","apiKey":"enc:v1:old"},"sshTunnel":{"enabled":true,"host":"b","port":22,)"
             R"("username":"u","authMethod":"password","password":")" +
             sealed_ + R"("},"ssl":{"mode":"require","clientKeyPassword":")" + sealed_ + R"("}})");
};

TEST_F(MergeTest, EachSecretKeepsClearsOrReplaces) {
  auto merged = merge_stored_secrets(
      &cipher_,
      config(
          R"({"type":"postgresql","auth":{"type":"password","hasPassword":true},"credentialsNeedReentry":true})"),
      stored_, std::nullopt);
  EXPECT_EQ(merged.auth->password, sealed_);  // byte for byte, not opened
  EXPECT_FALSE(merged.auth->has_password);
  EXPECT_FALSE(merged.auth->api_key);  // sealed under an unsupported scheme: dropped
  EXPECT_FALSE(merged.credentials_need_reentry);
  EXPECT_TRUE(merged.ssh_tunnel);  // carried over
  EXPECT_FALSE(merged.ssl);        // TLS settings are not

  merged = merge_stored_secrets(&cipher_,
                                config(R"({"type":"postgresql","auth":{"type":"password","password":""}})"),
                                stored_, std::nullopt);
  EXPECT_FALSE(merged.auth->password);

  merged = merge_stored_secrets(
      &cipher_,
      config(R"({"type":"postgresql","auth":{"type":"password","password":"n3w","credentials":{"k":1}}})"),
      stored_, std::nullopt);
  ASSERT_EQ(merged.auth->password->rfind("enc:v2:", 0), 0u);
  EXPECT_EQ(cipher_.decrypt(*merged.auth->password), "n3w");
  ASSERT_TRUE(merged.auth->credentials->is_string());
  EXPECT_EQ(cipher_.decrypt(merged.auth->credentials->get<std::string>()), R"({"k":1})");

  auto redacted = merged;
  redact_connection_config(redacted);
  EXPECT_TRUE(redacted.auth->has_credentials);
  EXPECT_FALSE(redacted.auth->credentials);
}

TEST_F(MergeTest, ConnectionStrings) {
  const auto incoming = [](const std::string& text) {
    return config(R"({"type":"postgresql","connectionString":")" + text + R"("})");
  };
  const std::string plain = "postgresql://app:pw@db:5432/x?sslmode=require";
  auto stored = config(R"({"type":"postgresql","connectionString":")" + cipher_.encrypt(plain) + R"("})");
  auto opened = [&](const ConnectionConfig& c) { return cipher_.decrypt(*c.connection_string); };

  EXPECT_EQ(opened(merge_stored_secrets(&cipher_, incoming("postgresql://app:***@other:1/y"), stored, plain)),
            "postgresql://app:pw@other:1/y");
  EXPECT_EQ(opened(merge_stored_secrets(&cipher_, incoming("postgresql://***@db/x"), stored, plain)),
            "postgresql://:pw@db/x");
  EXPECT_FALSE(
      merge_stored_secrets(&cipher_, incoming("postgresql://app:***@db/x"), ConnectionConfig{}, std::nullopt)
          .connection_string);
  testing::expect_app_error(
      [&] {
        merge_stored_secrets(&cipher_, incoming("postgresql://app:***@db/x"), stored,
                             std::string("postgresql://db/x"));
      },
      AppErrorKind::VALID_007, "stored connection string has no password to restore into the redacted URI");
  EXPECT_FALSE(merge_stored_secrets(&cipher_, incoming(""), stored, plain).connection_string);
}

TEST(UriPassword, RecognisesOnlyTheMaskedUserinfo) {
  struct Case {
    const char* text;
    bool redacted;
  };
  const Case cases[] = {
      {"postgresql://u:***@h/db", true}, {"redis://***@h", true},           {"no scheme u:***@h", false},
      {"postgresql://u:***", false},     {"postgresql://h/x:***@y", false}, {"postgresql://u:****@h", false},
      {"postgresql://u:pw@h", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_redacted_uri_password(c.text), c.redacted) << c.text;
  EXPECT_TRUE(is_unsupported_sealed_secret("enc:"));
  EXPECT_TRUE(is_unsupported_sealed_secret("enc:v2"));
  EXPECT_FALSE(is_unsupported_sealed_secret("enc:v2:"));
  EXPECT_FALSE(is_unsupported_sealed_secret("plain"));
  // The mask covers the value up to "&", "#" or white space, so the stored value comes back whole.
  EXPECT_EQ(restore_masked_password_parameters("Server=h;Password=***", "Server=h;password=pw;Db=x"),
            "Server=h;Password=pw;Db=x");
  EXPECT_EQ(restore_masked_password_parameters("h/x?password=***", "h/x"), "h/x?password=***");
}

TEST(Redaction, RemovesEverySecretAndSetsItsFlag) {
  auto c =
      config(R"({"type":"postgresql","auth":{"type":"password","password":"","token":"t","hasApiKey":true},)"
             R"("sshTunnel":{"enabled":false,"host":"b","port":22,"username":"u","authMethod":"privateKey",)"
             R"("privateKey":"k","privateKeyPath":"~/.ssh/id"},"connectionString":"mysql://u:pw@h/db"})");
  redact_connection_config(c);
  EXPECT_EQ(
      connection_config_to_json(c),
      R"({"type":"postgresql","connectionString":"mysql://u:***@h/db","auth":{"type":"password","hasToken":true},)"
      R"("sshTunnel":{"enabled":false,"host":"b","port":22,"username":"u","authMethod":"privateKey",)"
      R"("privateKeyPath":"~/.ssh/id","hasPrivateKey":true}})");
}

}  // namespace
}  // namespace quillmere
