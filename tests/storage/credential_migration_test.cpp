/*
 * Runs the credential migration against small catalogues of connections and inspects the stored
 * text afterwards. Rows go in with plain or already sealed secrets, the migration seals what is
 * still plain, and encryption_meta receives a verification token and a completion mark. Once the
 * mark is set, later runs leave the rows alone. The failure tests check that sealed rows, token
 * and mark are stored together or not at all.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "storage_test_util.h"
#include "support/error/app_error.h"

namespace quillmere::testing_storage {
namespace {

// One shared instance, so values sealed by a test and values sealed by the migration open with the
// same key.
const AesGcmCredentialCipher& cipher() {
  static const AesGcmCredentialCipher instance(Key32{1, 2, 3});
  return instance;
}

class CredentialMigration : public ::testing::Test {
 protected:
  void SetUp() override { storage_ = open_quietly(dir_.path() / "quillmere.db"); }

  void add_connection(const std::string& id, const std::string& config) {
    auto db = storage_->lock();
    // Parameter 1 fills both id and name. The date columns hold 't', which is no date, so the
    // migration has to manage without decoding them.
    Statement stmt = db.prepare(
        "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
        "VALUES (?1, ?1, 'postgresql', ?2, 't', 't')");
    stmt.bind(1, id).bind(2, config).run();
  }
  std::string config_of(const std::string& id) {
    return scalar(*storage_, "SELECT config FROM connections WHERE id = '" + id + "'");
  }
  // An absent key comes back as the text "<no row>", which the failure tests rely on.
  std::string meta(const std::string& key) {
    return scalar(*storage_, "SELECT value FROM encryption_meta WHERE key = '" + key + "'");
  }

  TempDir dir_;
  std::shared_ptr<Storage> storage_;
};

TEST_F(CredentialMigration, EmptyCatalogueGetsTokenAndMark) {
  storage_->migrate_credentials(cipher());
  EXPECT_EQ(meta("credentials_migrated"), "true");
  EXPECT_TRUE(cipher().verify_token(meta("verification_token")));
  EXPECT_EQ(storage_->verification_token(), meta("verification_token"));
}

TEST_F(CredentialMigration, SealsOnceAndLeavesSealedValuesAlone) {
  // Sealed before the migration runs, to be placed next to a plain connection string in the same
  // config.
  const std::string already = cipher().encrypt("old");
  add_connection("plain", R"({"type":"postgresql","auth":{"type":"password","password":"pw"}})");
  add_connection("mixed", R"({"type":"postgresql","connectionString":"postgres://u:cs@h/db",)"
                          R"("sshTunnel":{"enabled":true,"host":"h","port":22,"username":"s",)"
                          R"("authMethod":"password","password":")" +
                              already + R"("}})");
  add_connection("none", R"({"type":"sqlite","filePath":"/tmp/x.db"})");

  storage_->migrate_credentials(cipher());
  const Json plain = Json::parse(config_of("plain"));
  const Json mixed = Json::parse(config_of("mixed"));
  EXPECT_EQ(plain["auth"]["password"].get<std::string>().rfind("enc:v2:", 0), 0u);
  // The sealed text is checked by its prefix and by decrypting it, not against a fixed ciphertext.
  EXPECT_EQ(cipher().decrypt_config_secrets(connection_config_from_value(plain)).auth->password, "pw");
  // Comparing the exact stored text would also reveal a value that had been sealed twice.
  EXPECT_EQ(mixed["sshTunnel"]["password"], already);
  EXPECT_EQ(cipher().decrypt(mixed["connectionString"].get<std::string>()), "postgres://u:cs@h/db");
  // A config without secrets keeps its text byte for byte.
  EXPECT_EQ(config_of("none"), R"({"type":"sqlite","filePath":"/tmp/x.db"})");

  // The mark makes a second run change nothing, token included.
  const std::string token = meta("verification_token");
  const std::string sealed_plain = config_of("plain");
  // Plants a plain connection string of the kind the first run sealed. It stays plain below only
  // because the second run stops at the mark.
  exec(*storage_,
       "UPDATE connections SET config = '{\"type\":\"mysql\",\"connectionString\":\"x\"}'"
       " WHERE id = 'none'");
  storage_->migrate_credentials(cipher());
  EXPECT_EQ(config_of("plain"), sealed_plain);
  EXPECT_EQ(config_of("none"), "{\"type\":\"mysql\",\"connectionString\":\"x\"}");
  EXPECT_EQ(meta("verification_token"), token);
}

TEST_F(CredentialMigration, UnreadableConfigFailsWithEnc006AndChangesNothing) {
  add_connection("good", R"({"type":"postgresql","auth":{"type":"password","password":"pw"}})");
  // A sealable row stands beside the broken one, so the test can tell a full refusal from a
  // migration that skips what it cannot read.
  add_connection("broken", "{not json");
  try {
    storage_->migrate_credentials(cipher());
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "ENC_006");
    EXPECT_EQ(e.message().rfind("Failed to parse config for connection broken: ", 0), 0u) << e.message();
  }
  EXPECT_EQ(config_of("good"), R"({"type":"postgresql","auth":{"type":"password","password":"pw"}})");
  // With no mark stored, a later start can try the migration again.
  EXPECT_EQ(meta("credentials_migrated"), "<no row>");
  EXPECT_EQ(meta("verification_token"), "<no row>");
}

TEST_F(CredentialMigration, FailingUpdateRollsEverythingBack) {
  for (int i = 1; i <= 5; ++i) {
    add_connection("c" + std::to_string(i), R"({"type":"postgresql","connectionString":"pw"})");
  }
  // Refusing the third of five updates lets the failure strike in the middle of the writes, when
  // other rows may already have been changed inside the transaction.
  exec(*storage_,
       "CREATE TRIGGER refuse BEFORE UPDATE ON connections WHEN OLD.id = 'c3' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  try {
    storage_->migrate_credentials(cipher());
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_004");
    // The message given to RAISE reaches the caller unchanged.
    EXPECT_EQ(e.message(), "refused");
  }
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(config_of("c" + std::to_string(i)), R"({"type":"postgresql","connectionString":"pw"})");
  }
  EXPECT_EQ(meta("credentials_migrated"), "<no row>");
  // The connection is usable again: the transaction did not stay open.
  exec(*storage_, "DROP TRIGGER refuse");
  // With the trigger gone the same call succeeds, so a failed attempt leaves nothing behind that
  // blocks a retry.
  storage_->migrate_credentials(cipher());
  EXPECT_EQ(meta("credentials_migrated"), "true");
}

}  // namespace
}  // namespace quillmere::testing_storage
