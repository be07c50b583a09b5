/*
 * Pins the exact connection URL that build_connection_url produces from a ConnectionConfig for a
 * range of database types. A table pairs configs with expected strings and one loop compares them,
 * while a second test checks the errors raised for configs that cannot become a URL. The last test
 * hands a PostgreSQL URL to libpq's parser, so the encoding is judged by a real consumer as well
 * as by string comparison. Configs are built in memory and no server is contacted.
 */
#include "providers/database/runtime/url_builder.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/connections/connection_config.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

// The defaults let a case state only what differs. Passing std::nullopt leaves a field unset, and
// the port is not touched here, so expected URLs show the builder's default port for the type.
ConnectionConfig config_of(DatabaseType type, std::optional<std::string> host = "db",
                           std::optional<std::string> database = "app") {
  ConnectionConfig config;
  config.type = type;
  config.host = std::move(host);
  config.database = std::move(database);
  return config;
}

AuthConfig auth(std::optional<std::string> user, std::optional<std::string> password) {
  AuthConfig auth;
  auth.username = std::move(user);
  auth.password = std::move(password);
  return auth;
}

SslConfig ssl(SslMode mode) {
  SslConfig ssl;
  ssl.mode = mode;
  return ssl;
}

struct UrlCase {
  const char* name;
  ConnectionConfig config;
  std::string url;
};

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> cases;
  cases.push_back(
      {"postgres_defaults", config_of(DatabaseType::Postgresql), "postgresql://db:5432/app?sslmode=prefer"});
  cases.push_back(
      {"cockroach_port", config_of(DatabaseType::Cockroachdb), "postgresql://db:26257/app?sslmode=prefer"});
  cases.push_back(
      {"redshift_port", config_of(DatabaseType::Redshift), "postgresql://db:5439/app?sslmode=prefer"});
  {
    auto c = config_of(DatabaseType::Postgresql);
    c.ssl = ssl(SslMode::VerifyFull);
    c.ssl->client_key = "/a b/k.pem";
    // The key password is set but absent from the expected URL, so writing it out would fail this
    // case.
    c.ssl->client_key_password = "never written";
    cases.push_back(
        {"postgres_tls_key", c, "postgresql://db:5432/app?sslmode=verify-full&sslkey=%2Fa%20b%2Fk.pem"});
  }
  {
    auto c = config_of(DatabaseType::Postgresql);
    c.ssl = ssl(SslMode::VerifyCa);
    c.ssl->ca_cert = "/ca.pem";
    c.ssl->client_cert = "/c.pem";
    // Separators inside credentials must be escaped: "p@ss:w/rd" becomes p%40ss%3Aw%2Frd, leaving
    // one raw colon and one raw @ to delimit the userinfo.
    c.auth = auth("a@b", "p@ss:w/rd");
    cases.push_back({"postgres_userinfo_encoded", c,
                     "postgresql://a%40b:p%40ss%3Aw%2Frd@db:5432/"
                     "app?sslmode=verify-ca&sslrootcert=%2Fca.pem&sslcert=%2Fc.pem"});
  }
  {
    // With ?, = and & escaped, the name cannot add parameters, and the only real sslmode is the
    // default prefer.
    auto c = config_of(DatabaseType::Postgresql, "db", "x?host=evil&sslmode=disable");
    cases.push_back({"postgres_database_stays_a_name", c,
                     "postgresql://db:5432/x%3Fhost%3Devil%26sslmode%3Ddisable?sslmode=prefer"});
  }
  {
    auto c = config_of(DatabaseType::Postgresql, "::1");
    // Zero counts as a set port and is printed instead of 5432. The brackets keep the address's
    // colons apart from the port's.
    c.port = 0;
    cases.push_back({"ipv6_bracketed_port_zero", c, "postgresql://[::1]:0/app?sslmode=prefer"});
  }
  {
    auto c = config_of(DatabaseType::Postgresql);
    // A password without a username is dropped along with the whole userinfo part.
    c.auth = auth(std::nullopt, "secret");
    cases.push_back({"no_username_no_userinfo", c, "postgresql://db:5432/app?sslmode=prefer"});
  }
  {
    auto c = config_of(DatabaseType::Postgresql);
    // An empty username differs from an unset one: the @ stays.
    c.auth = auth("", std::nullopt);
    cases.push_back({"empty_username_keeps_at", c, "postgresql://@db:5432/app?sslmode=prefer"});
  }
  {
    auto c = config_of(DatabaseType::Postgresql);
    // The string is returned as typed: neither host "db" nor a default sslmode is merged in.
    c.connection_string = "postgresql://typed/as-is";
    cases.push_back({"postgres_connection_string", c, "postgresql://typed/as-is"});
  }
  {
    auto c = config_of(DatabaseType::Mysql);
    c.ssl = ssl(SslMode::VerifyFull);
    c.ssl->ca_cert = "/ca";
    cases.push_back({"mysql_tls", c, "mysql://db:3306/app?ssl-mode=VERIFY_IDENTITY&ssl-ca=%2Fca"});
  }
  cases.push_back(
      {"mariadb_default", config_of(DatabaseType::Mariadb), "mysql://db:3306/app?ssl-mode=PREFERRED"});
  {
    ConnectionConfig c;
    c.type = DatabaseType::Sqlite;
    // The path is not percent-encoded, so the space survives. The third slash in the URL is the
    // path's own.
    c.file_path = "/tmp/a b.db";
    cases.push_back({"sqlite", c, "sqlite:///tmp/a b.db"});
  }
  cases.push_back({"mssql_default", config_of(DatabaseType::Mssql),
                   "sqlserver://db:1433;database=app?encrypt=required&trustServerCertificate=false"});
  {
    auto c = config_of(DatabaseType::Mssql);
    c.ssl = ssl(SslMode::VerifyCa);
    c.ssl->ca_cert = "/ca";
    cases.push_back({"mssql_verify", c,
                     "sqlserver://db:1433;database=app?encrypt=required&"
                     "trustServerCertificate=false&trustCertCA=%2Fca"});
  }
  {
    auto c = config_of(DatabaseType::Oracle);
    c.ssl = ssl(SslMode::Require);
    c.auth = auth("a@b", std::nullopt);
    cases.push_back({"oracle_tls_no_wallet", c, "oracle+tcps://a%40b@db:1521/app?ssl_server_dn_match=false"});
  }
  cases.push_back({"oracle_plain", config_of(DatabaseType::Oracle), "oracle://db:1521/app"});
  {
    auto c = config_of(DatabaseType::Redis);
    c.ssl = ssl(SslMode::Require);
    // The username is left out, and the # in the password must be escaped because a raw one would
    // start the fragment, which here carries "insecure". The path 3 comes from options, not from
    // the database "app".
    c.auth = auth("ignored", "p#w");
    c.options = Json::parse(R"({"db": 3})");
    cases.push_back({"redis_insecure", c, "rediss://:p%23w@db:6379/3#insecure"});
  }
  {
    auto c = config_of(DatabaseType::Redis);
    c.ssl = ssl(SslMode::VerifyCa);
    cases.push_back({"redis_verified", c, "rediss://db:6379"});
  }
  {
    auto c = config_of(DatabaseType::Mongodb, "db", std::nullopt);
    // A username with no database adds authSource=admin; the next case, without a username, has no
    // query.
    c.auth = auth("u", std::nullopt);
    cases.push_back({"mongodb_auth_source_admin", c, "mongodb://u@db:27017/?authSource=admin"});
  }
  cases.push_back(
      {"mongodb_lone_slash", config_of(DatabaseType::Mongodb, "db", std::nullopt), "mongodb://db:27017/"});
  {
    auto c = config_of(DatabaseType::Mongodb);
    c.ssl = ssl(SslMode::Require);
    // The ssl setting wins over the typed string: tls=false and SSL=true are removed, whatever
    // their letter case, the empty piece between && goes too, and the Require parameters are
    // appended last.
    c.connection_string = "mongodb://h/?retryWrites=true&tls=false&SSL=true&&w=majority";
    cases.push_back({"mongodb_connection_string_tls", c,
                     "mongodb://h/?retryWrites=true&w=majority&tls=true&"
                     "tlsAllowInvalidCertificates=true"});
  }
  cases.push_back({"clickhouse_http", config_of(DatabaseType::Clickhouse, "db", "my db"),
                   "http://db:8123?database=my%20db"});
  {
    auto c = config_of(DatabaseType::Clickhouse, "db", std::nullopt);
    // TLS changes both the scheme and the default port, from 8123 to 8443.
    c.ssl = ssl(SslMode::VerifyFull);
    cases.push_back({"clickhouse_https", c, "https://db:8443"});
  }
  return cases;
}

TEST(UrlBuilder, BuildsEachKindsUrl) {
  for (const UrlCase& c : url_cases()) {
    EXPECT_EQ(build_connection_url(c.config), c.url) << c.name;
  }
}

TEST(UrlBuilder, Failures) {
  using testing::expect_app_error;
  // Host and database are both missing, which fixes the order: the host is reported first.
  expect_app_error(
      [] { build_connection_url(config_of(DatabaseType::Postgresql, std::nullopt, std::nullopt)); },
      AppErrorKind::VALID_007, "Host is required");
  expect_app_error([] { build_connection_url(config_of(DatabaseType::Mysql, "h", std::nullopt)); },
                   AppErrorKind::VALID_007, "Database is required");
  ConnectionConfig sqlite;
  sqlite.type = DatabaseType::Sqlite;
  expect_app_error([&] { build_connection_url(sqlite); }, AppErrorKind::VALID_007,
                   "SQLite file path is required");
  expect_app_error([] { build_connection_url(config_of(DatabaseType::Cassandra)); }, AppErrorKind::RES_003,
                   "Connection string not implemented for Cassandra");
  // Delimiters in a host are rejected, whereas those in a database name are escaped. ADD_FAILURE
  // runs only if nothing was thrown.
  for (const char* host : {"evil.com/x", "h?sslmode=disable", "h#frag", "user@h"}) {
    try {
      build_connection_url(config_of(DatabaseType::Postgresql, host));
      ADD_FAILURE() << host;
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::VALID_006)) << host;
    }
  }
  try {
    build_connection_url(config_of(DatabaseType::Oracle, "h", std::nullopt));
    ADD_FAILURE();
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "INVALID_CONFIG");
    EXPECT_EQ(error.message(), "Service name is required");
    EXPECT_FALSE(error.category().has_value());
  }
}

// libpq decodes what the builder encodes: every value arrives as itself.
TEST(UrlBuilder, EncodedValuesSurviveLibpqParsing) {
  auto c = config_of(DatabaseType::Postgresql, "::1", "x?host=evil&sslmode=disable");
  // The % must itself be escaped, since libpq would reject "%a&" as a malformed escape.
  c.auth = auth("us@er:x", "p%a&ss=w/rd?#");
  c.ssl = ssl(SslMode::VerifyFull);
  c.ssl->ca_cert = "/path with/spaces&amp.pem";
  const std::string url = build_connection_url(c);

  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url.c_str(), &error),
                                                                       PQconninfoFree);
  // Parsing returns null on failure, so the assertion must stop the test before the loop
  // dereferences the result.
  ASSERT_TRUE(options) << (error ? error : "");
  std::map<std::string, std::string> values;
  // The array ends at a null keyword, and options without a value have a null val, which must not
  // be assigned to a std::string.
  for (auto* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val != nullptr) values[o->keyword] = o->val;
  }
  EXPECT_EQ(values["host"], "::1");
  EXPECT_EQ(values["user"], "us@er:x");
  EXPECT_EQ(values["password"], "p%a&ss=w/rd?#");
  EXPECT_EQ(values["dbname"], "x?host=evil&sslmode=disable");
  EXPECT_EQ(values["sslmode"], "verify-full");
  EXPECT_EQ(values["sslrootcert"], "/path with/spaces&amp.pem");
}

}  // namespace
}  // namespace quillmere
