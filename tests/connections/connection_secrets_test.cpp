#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "domain/connections/connection_json.h"
#include "domain/connections/connection_redaction.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using SecretsTest = CatalogueTest;

TEST_F(SecretsTest, StoredConfigNeverHoldsASecretInTheClear) {
  auto f = pg_form(
      "Prod",
      R"(,"sshTunnel":{"enabled":true,"host":"b","port":22,"username":"me","authMethod":"password","password":"tunnelpw"},"ssl":{"mode":"require","clientKeyPassword":"keypw"})");
  f.config.auth->credentials = Json::parse(R"({"token":"credjson"})");
  Connection created = service_.create(f);
  redact_connection(created);
  const std::string reply = connection_to_value(created).dump();
  EXPECT_NE(reply.find(R"("hasPassword":true)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("hasCredentials":true)"), std::string::npos) << reply;
  for (const char* secret : {"s3cret", "tunnelpw", "keypw", "credjson"}) {
    EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
  }

  const std::string column = sqlite3_cli("SELECT config FROM connections");
  ASSERT_NE(column.find("enc:v2:"), std::string::npos) << column;
  for (const char* secret : {"s3cret", "tunnelpw", "keypw", "credjson"}) {
    EXPECT_EQ(column.find(secret), std::string::npos) << secret << " in " << column;
  }
  const auto opened = service_.get_for_secret_use(created.id);
  EXPECT_EQ(opened->config.auth->password, "s3cret");
  EXPECT_EQ(opened->config.auth->credentials, Json::parse(R"({"token":"credjson"})"));
}

TEST_F(SecretsTest, RedactedConnectionStringSentBackKeepsTheStoredSecret) {
  auto f = form(
      R"({"name":"Mongo","type":"mongodb","config":{"type":"mongodb","connectionString":"mongodb://u:pw%40x@h:27017/db?tls=true&password=p2"}})");
  const Connection created = service_.create(f);
  const auto shown = service_.get_redacted(created.id);
  ASSERT_TRUE(shown->config.connection_string);
  EXPECT_EQ(*shown->config.connection_string, "mongodb://u:***@h:27017/db?tls=true&password=***");

  f.config = shown->config;
  f.name = "Mongo 2";
  const Connection updated = service_.update(created.id, f);
  EXPECT_EQ(updated.name, "Mongo 2");
  EXPECT_EQ(service_.get_for_secret_use(created.id)->config.connection_string,
            "mongodb://u:pw%40x@h:27017/db?tls=true&password=p2");
  EXPECT_EQ(sqlite3_cli("SELECT config FROM connections").find("pw%40x"), std::string::npos);
}

TEST_F(SecretsTest, CreateRefusesAMaskedConnectionString) {
  auto f = form(
      R"({"name":"Mongo","type":"mongodb","config":{"type":"mongodb","connectionString":"mongodb://u:***@h/db"}})");
  expect_app_error([&] { service_.create(f); }, AppErrorKind::VALID_007,
                   "connection string is redacted; re-enter the password");
}

TEST_F(SecretsTest, UpdateKeepsClearsOrReplacesEachSecret) {
  const Connection created = service_.create(pg_form("Prod"));
  const std::string sealed = [&] {
    auto row = sqlite3_cli("SELECT json_extract(config, '$.auth.password') FROM connections");
    return row.substr(0, row.find('\n'));
  }();
  ASSERT_EQ(sealed.rfind("enc:v2:", 0), 0u);

  auto f = pg_form("Prod");
  f.config.auth->password.reset();
  f.config.auth->has_password = true;
  service_.update(created.id, f);
  EXPECT_EQ(sqlite3_cli("SELECT json_extract(config, '$.auth.password') FROM connections"), sealed + "\n");
  EXPECT_EQ(sqlite3_cli("SELECT json_extract(config, '$.auth.hasPassword') FROM connections"), "\n");

  f.config.auth->password = "";
  service_.update(created.id, f);
  EXPECT_FALSE(service_.get(created.id)->config.auth->password);

  f.config.auth->password = "n3w";
  service_.update(created.id, f);
  EXPECT_EQ(service_.get(created.id)->config.auth->password, "n3w");
}

TEST_F(SecretsTest, AnUnopenableSecretIsDroppedAndMarked) {
  const Connection created = service_.create(pg_form("Prod"));
  ConnectionService other_key(storage_, std::make_shared<AesGcmCredentialCipher>(Key32{}), pool_,
                              std::make_shared<PubSubManager>());
  const auto seen = other_key.get_redacted(created.id);
  EXPECT_FALSE(seen->config.auth->has_password);
  EXPECT_TRUE(seen->config.credentials_need_reentry);
  EXPECT_THROW(other_key.get_for_secret_use(created.id), AppError);
}

TEST_F(SecretsTest, WithoutACipherSecretsNeedThePlaintextGuard) {
  ConnectionService plain(storage_, nullptr, pool_, std::make_shared<PubSubManager>());
  ::unsetenv("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS");
  expect_app_error([&] { plain.create(pg_form("Prod")); }, AppErrorKind::ENC_003,
                   "credential encryption unavailable; refusing to persist secrets in plaintext");
  EXPECT_NO_THROW(
      plain.create(form(R"({"name":"File","type":"sqlite","config":{"type":"sqlite","filePath":"/a.db"}})")));
  service_.create(pg_form("Sealed"));
  EXPECT_THROW(plain.list_redacted(), AppError);  // a stored secret without a cipher
}

}  // namespace
}  // namespace quillmere::testing
