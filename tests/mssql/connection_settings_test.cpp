#include <gtest/gtest.h>

#include "providers/database/mssql/mssql_connection_settings.h"
#include "support/error/app_error.h"

using namespace quillmere;

namespace {

struct Case {
  const char* text;
  const char* host;
  std::uint16_t port;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  MssqlEncryptMode encrypt;
  bool trust;
  std::optional<std::string> ca;
};

constexpr auto Req = MssqlEncryptMode::Required;
constexpr auto On = MssqlEncryptMode::On;
constexpr auto Off = MssqlEncryptMode::Off;
const std::nullopt_t none = std::nullopt;

TEST(MssqlConnectionSettings, ParsesTheGrammar) {
  const Case cases[] = {
      {"sqlserver://dbhost", "dbhost", 1433, none, none, none, Req, false, none},
      {"sqlserver://dbhost:1433;database=sales;foo=bar", "dbhost", 1433, "sales", none, none, Req, false,
       none},
      {"sqlserver://dbhost;Database=sales", "dbhost", 1433, none, none, none, Req, false, none},
      {"sqlserver://dbhost?database=sales", "dbhost", 1433, none, none, none, Req, false, none},
      {"sqlserver://dbhost;x=1;database=a;database=b", "dbhost", 1433, "a", none, none, Req, false, none},
      {"sqlserver://dbhost;database=", "dbhost", 1433, "", none, none, Req, false, none},
      {"sqlserver://dbhost:+1433", "dbhost", 1433, none, none, none, Req, false, none},
      {"sqlserver://dbhost:0", "dbhost", 0, none, none, none, Req, false, none},
      {"sqlserver://[::1]:1433", "[::1]", 1433, none, none, none, Req, false, none},
      {"sqlserver://u:p@ss:w@rd@h:1", "h", 1, none, "u", "p@ss:w@rd", Req, false, none},
      {"sqlserver://alone@h", "h", 1433, none, "alone", none, Req, false, none},
      {"sqlserver://a%20b:%zz%4@h", "h", 1433, none, "a b", "%zz%4", Req, false, none},
      {"sqlserver://%FF@h", "h", 1433, none, "\xEF\xBF\xBD", none, Req, false, none},
      {"sqlserver://u+x@h", "h", 1433, none, "u+x", none, Req, false, none},
      // Only "on" keeps the opportunistic level; everything but an "off" word requires TLS.
      {"sqlserver://h?encrypt=on", "h", 1433, none, none, none, On, false, none},
      {"sqlserver://h?encrypt=%20ON%20", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=%20off", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt= OFF ", "h", 1433, none, none, none, Off, false, none},
      {"sqlserver://h?encrypt=", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=strict", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=true", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=yes", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=1", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=ofg", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?encrypt=no", "h", 1433, none, none, none, Off, false, none},
      {"sqlserver://h?encrypt=0", "h", 1433, none, none, none, Off, false, none},
      {"sqlserver://h?encrypt=false", "h", 1433, none, none, none, Off, false, none},
      {"sqlserver://h?encrypt=off&&encrypt=required", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?Encrypt=off", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?trustServerCertificate=YES", "h", 1433, none, none, none, Req, true, none},
      {"sqlserver://h?trustServerCertificate=on", "h", 1433, none, none, none, Req, false, none},
      {"sqlserver://h?trustServerCertificate=true&trustCertCA=%2Ftmp%2Fca.pem", "h", 1433, none, none, none,
       Req, true, "/tmp/ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MssqlConnectionSettings s = parse_mssql_connection_string(c.text);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.database, c.database);
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.password, c.password);
    EXPECT_EQ(s.encrypt, c.encrypt);
    EXPECT_EQ(s.trust_server_certificate, c.trust);
    EXPECT_EQ(s.trust_cert_ca, c.ca);
  }
}

TEST(MssqlConnectionSettings, RefusesWithoutEchoingTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"SQLSERVER://dbhost", "MSSQL connection string must start with sqlserver://"},
      {"postgres://u:secret@h", "MSSQL connection string must start with sqlserver://"},
      {"sqlserver://dbhost:", "MSSQL connection string has an invalid port"},
      {"sqlserver://dbhost:+", "MSSQL connection string has an invalid port"},
      {"sqlserver://dbhost:-1", "MSSQL connection string has an invalid port"},
      {"sqlserver://dbhost:65536", "MSSQL connection string has an invalid port"},
      {"sqlserver://dbhost:1433/sales", "MSSQL connection string has an invalid port"},
      {"sqlserver://[::1]", "MSSQL connection string has an invalid port"},
      {"sqlserver://:x", "MSSQL connection string has an invalid port"},
      {"sqlserver://:1433", "MSSQL connection string is missing a host"},
      {"sqlserver://", "MSSQL connection string is missing a host"},
      {"sqlserver://u:secret@", "MSSQL connection string is missing a host"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_mssql_connection_string(text);
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "CONN_001");
      EXPECT_EQ(e.message(), message);
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
}

TEST(MssqlConnectionSettings, BuildsTheClientConfiguration) {
  using morvath::TdsEncryptionLevel;
  const std::chrono::milliseconds timeout(2500);
  struct TdsCase {
    const char* text;
    const char* host;
    TdsEncryptionLevel level;
    bool trust_any;
    std::optional<std::string> ca;
  };
  const TdsCase cases[] = {
      {"sqlserver://h", "h", TdsEncryptionLevel::Required, false, none},
      {"sqlserver://h?encrypt=on", "h", TdsEncryptionLevel::On, false, none},
      // Off still protects the login whenever the server can encrypt.
      {"sqlserver://h?encrypt=off", "h", TdsEncryptionLevel::LoginOnly, false, none},
      {"sqlserver://h?trustServerCertificate=true", "h", TdsEncryptionLevel::Required, true, none},
      // The CA file wins over the trust flag.
      {"sqlserver://h?trustServerCertificate=true&trustCertCA=%2Fca.pem", "h", TdsEncryptionLevel::Required,
       false, "/ca.pem"},
      // A bracketed IPv6 host resolves and verifies unbracketed.
      {"sqlserver://[::1]:1433", "::1", TdsEncryptionLevel::Required, false, none},
  };
  for (const TdsCase& c : cases) {
    SCOPED_TRACE(c.text);
    const morvath::TdsClientConfig t =
        mssql_build_tds_config(parse_mssql_connection_string(c.text), timeout, std::chrono::seconds(30));
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.encryption, c.level);
    EXPECT_EQ(t.trust_any_certificate, c.trust_any);
    EXPECT_EQ(t.trust_ca_file, c.ca);
    EXPECT_EQ(t.handshake_timeout, timeout);
    EXPECT_EQ(t.read_timeout, std::chrono::seconds(30));
  }
  const morvath::TdsClientConfig t =
      mssql_build_tds_config(parse_mssql_connection_string("sqlserver://bob@h:1500;database=d"), timeout);
  EXPECT_EQ(t.port, 1500);
  EXPECT_EQ(t.database, "d");
  ASSERT_TRUE(t.authentication);
  EXPECT_EQ(t.authentication->user, "bob");
  EXPECT_EQ(t.authentication->password, "");
  EXPECT_FALSE(t.instance_name);
}

}  // namespace
