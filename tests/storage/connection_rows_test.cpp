/*
 * Checks how a stored connection row turns into a Connection, beginning with the spellings
 * accepted for a database type. The fixture opens a fresh database per test, inserts a row that
 * decodes cleanly, bends single columns with an UPDATE, and reads the row back through the lenient
 * getter. Decoding errors are flattened into one line of code and message, so a test can compare
 * both together. The last test also depends on an environment variable, which it sets for one
 * scope at a time.
 */
#include "repositories/connections/connection_rows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "domain/database/database_type_alias.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "storage_test_util.h"
#include "support/error/app_error.h"
#include "support/scoped_env.h"

namespace quillmere::testing_storage {
namespace {

using testing::ScopedEnv;

TEST(DatabaseTypeAlias, AcceptsTheNamesInAnyCase) {
  // The escaped bytes are the UTF-8 form of the Kelvin sign, whose lowercase is a plain k, so case
  // folding has to reach beyond ASCII. Blanks are neither trimmed nor taken for an underscore:
  // "SQL_SERVER" matches but "sql server" gives nullopt.
  const std::pair<const char*, std::optional<DatabaseType>> cases[] = {
      {"PG", DatabaseType::Postgresql},
      {"Postgres", DatabaseType::Postgresql},
      {"SQLITE3", DatabaseType::Sqlite},
      {"SQL_SERVER", DatabaseType::Mssql},
      {"crdb", DatabaseType::Cockroachdb},
      {"ES", DatabaseType::Elasticsearch},
      {"Influx", DatabaseType::Influxdb},
      {"cLiC\xE2\x84\xAAhouse", DatabaseType::Clickhouse},
      {"postgres ", std::nullopt},
      {" pg", std::nullopt},
      {"maria", std::nullopt},
      {"", std::nullopt},
      {"sql server", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(database_type_from_alias(text), expected) << text;
}

class ConnectionRows : public ::testing::Test {
 protected:
  void SetUp() override { storage_ = open_quietly(dir_.path() / "quillmere.db"); }

  // Inserts a row whose columns default to a valid connection; `sets` overrides them after.
  void insert(const std::string& id, const std::string& sets = "") {
    // The id doubles as the name, and names are unique, so an id can be used once per test. The
    // two timestamps differ in form on purpose of coverage: one has a blank and no zone, the other
    // a T, a fraction and an offset.
    exec(*storage_,
         "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
         "VALUES ('" +
             id + "', '" + id +
             "', 'pg', '{\"type\":\"postgresql\",\"host\":\"h\"}', "
             "'2026-03-01 10:00:00', '2026-03-01T10:00:00.5+02:00')");
    // The overrides are pasted in as SQL, so a caller writes its own quotes and can store NULL or
    // a value of the wrong type.
    if (!sets.empty()) exec(*storage_, "UPDATE connections SET " + sets + " WHERE id = '" + id + "'");
  }

  std::optional<Connection> get(const std::string& id,
                                const std::shared_ptr<const CredentialCipher>& cipher = nullptr) {
    return repo_get_connection_lenient(*storage_, cipher, id);
  }

  // Gives "CODE message" for an AppError and "no error" when the row decodes. Another exception
  // type passes through and fails the test.
  std::string failure(const std::string& id) {
    try {
      get(id);
    } catch (const AppError& e) {
      return e.code() + " " + e.message();
    }
    return "no error";
  }

  TempDir dir_;
  std::shared_ptr<Storage> storage_;
};

TEST_F(ConnectionRows, DecodesEveryColumn) {
  insert("c1",
         "database_type = 'SQLITE3', group_id = NULL, color = 'red', notes = 'n', favorite = 1, "
         "read_only = 0, tags = '[\"tag-local\",\"tag-test\"]', status = 'Active', "
         "order_index = -7, last_connected = '2026-03-02 08:00:00.25'");
  const auto c = get("c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "c1");
  EXPECT_EQ(c->type, DatabaseType::Sqlite);
  // The type column and the type inside the config JSON are decoded separately and may disagree:
  // here SQLITE3 in one and postgresql in the other.
  EXPECT_EQ(c->config.type, DatabaseType::Postgresql);
  EXPECT_EQ(c->config.host, "h");
  EXPECT_EQ(c->color, "red");
  EXPECT_FALSE(c->group_id);
  EXPECT_TRUE(c->favorite);
  EXPECT_FALSE(c->read_only);
  EXPECT_EQ(c->tags, (std::vector<std::string>{"tag-local", "tag-test"}));
  // An unrecognised status falls back to Inactive instead of failing the read, unlike an unknown
  // database type.
  EXPECT_EQ(c->status, ConnectionStatus::Inactive) << "status is case-sensitive";
  EXPECT_EQ(c->order_index, -7);
  // Text without a zone is read as UTC. With an offset it is converted: 10:00:00.5+02:00 becomes
  // 08:00:00.500 UTC.
  EXPECT_EQ(utc_datetime_to_rfc3339(c->created_at), "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(c->updated_at), "2026-03-01T08:00:00.500+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(*c->last_connected), "2026-03-02T08:00:00.250+00:00");
}

TEST_F(ConnectionRows, UnknownIdIsNothing) { EXPECT_FALSE(get("missing")); }

TEST_F(ConnectionRows, TagsThatAreNotATextListAreDropped) {
  // The first value is not JSON at all, the second is a JSON list of the wrong element type. Both
  // leave tags unset while the row itself still loads.
  insert("bare", "tags = 'tag-local'");
  insert("numbers", "tags = '[1,2]'");
  EXPECT_FALSE(get("bare")->tags);
  EXPECT_FALSE(get("numbers")->tags);
}

TEST_F(ConnectionRows, DecodingFaultsAreSys004) {
  // The config JSON is stricter than the column: "pg" is a valid alias in database_type but an
  // unknown variant inside config. 4294967296 is 2 to the power 32, too large for any 32-bit
  // integer.
  const std::pair<std::string, std::string> cases[] = {
      {"database_type = 'postgres '", "Unknown database type: postgres "},
      {"database_type = 'maria'", "Unknown database type: maria"},
      {"config = 'not json'", "Failed to parse connection config: "},
      {"config = 'null'", "Failed to parse connection config: "},
      {"config = '{\"host\":\"h\"}'", "Failed to parse connection config: missing field `type`"},
      {"config = '{\"type\":\"pg\"}'", "Failed to parse connection config: unknown variant `pg`"},
      {"favorite = 'yes'", "Invalid column type Text at index: 7"},
      {"order_index = 4294967296", "Integer 4294967296 out of range"},
      {"created_at = 'yesterday'", "invalid date-time text"},
  };
  int n = 0;
  for (const auto& [sets, message] : cases) {
    const std::string id = "bad" + std::to_string(n++);
    insert(id, sets);
    const std::string got = failure(id);
    // The code must be a prefix, while the message only has to occur somewhere, because parser
    // detail may follow it.
    EXPECT_EQ(got.rfind("SYS_004 ", 0), 0u) << sets << " -> " << got;
    EXPECT_NE(got.find(message), std::string::npos) << sets << " -> " << got;
  }
}

TEST_F(ConnectionRows, SecretsUnsealLenientlyOrMeetTheGuard) {
  auto cipher = std::make_shared<const AesGcmCredentialCipher>(Key32{9});
  const AesGcmCredentialCipher other(Key32{8});
  // The password is sealed under a different key from the token, so one read meets both a secret
  // it cannot open and one it can.
  const std::string config = R"({"type":"postgresql","auth":{"type":"password","password":")" +
                             other.encrypt("pw") + R"(","token":")" + cipher->encrypt("tk") + R"("}})";
  insert("sealed", "config = '" + config + "'");
  const auto c = get("sealed", cipher);
  ASSERT_TRUE(c);
  // A secret that does not open is cleared and flagged for re-entry, and the rest of the config
  // survives.
  EXPECT_FALSE(c->config.auth->password);
  EXPECT_EQ(c->config.auth->token, "tk");
  EXPECT_TRUE(c->config.credentials_need_reentry);

  {
    const ScopedEnv refused("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS", std::nullopt);
    EXPECT_EQ(failure("sealed"),
              "ENC_003 credential encryption unavailable; refusing to persist secrets in plaintext");
    // A row without sealed secrets needs no cipher, so it loads even while the guard refuses the
    // sealed one.
    insert("plain");
    EXPECT_TRUE(get("plain"));
  }
  const ScopedEnv allowed("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS", "1");
  EXPECT_TRUE(get("sealed"));
}

}  // namespace
}  // namespace quillmere::testing_storage
