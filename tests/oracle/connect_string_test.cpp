#include <gtest/gtest.h>

#include "providers/database/oracle/oracle_connect_string.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

TEST(OracleConnectionString, ReadsTheFiveFieldsAndBuildsThePlainConnectString) {
  const auto parsed = parse_oracle_connection_string("oracle://scott:t%40ger@dbhost:1522/svc");
  EXPECT_EQ(parsed.user, "scott");
  EXPECT_EQ(parsed.password, "t@ger");
  EXPECT_EQ(parsed.host, "dbhost");
  EXPECT_EQ(parsed.port, 1522);
  EXPECT_EQ(parsed.service, "svc");
  EXPECT_FALSE(parsed.tcps);
  EXPECT_EQ(build_oracle_connect_string(parsed), "//dbhost:1522/svc");
}

TEST(OracleConnectionString, FieldsAndConnectStrings) {
  struct Case {
    std::string text;
    std::string user, password, host, service;
    std::uint16_t port;
    std::string connect;
  };
  const std::vector<Case> cases = {
      {"oracle://dbhost:1521/svc", "", "", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://dbhost/svc", "", "", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://dbhost:+1521/svc", "", "", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://dbhost/a/b", "", "", "dbhost", "a/b", 1521, "//dbhost:1521/a/b"},
      {"oracle://[::1]:1521/svc", "", "", "[::1]", "svc", 1521, "//[::1]:1521/svc"},
      // The last "@" ends the user information; an unencoded ":" in the user moves the rest on.
      {"oracle://u:p@ss@dbhost/svc", "u", "p@ss", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://u:x:y@dbhost/svc", "u", "x:y", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://%zz%41@dbhost/svc", "%zzA", "", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle://dbhost/svc?wallet=x", "", "", "dbhost", "svc", 1521, "//dbhost:1521/svc"},
      {"oracle+tcps://dbhost:2484/svc?wallet=/opt/w&ssl_server_dn_match=TRUE", "", "", "dbhost", "svc", 2484,
       "tcps://dbhost:2484/svc?wallet_location=/opt/w&ssl_server_dn_match=true"},
      {"oracle+tcps://dbhost:2484/svc?ssl_server_dn_match=yes", "", "", "dbhost", "svc", 2484,
       "tcps://dbhost:2484/svc?ssl_server_dn_match=false"},
      {"oracle+tcps://dbhost/svc", "", "", "dbhost", "svc", 1521, "tcps://dbhost:1521/svc"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_oracle_connection_string(c.text);
    EXPECT_EQ(parsed.user, c.user) << c.text;
    EXPECT_EQ(parsed.password, c.password) << c.text;
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.service, c.service) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
    EXPECT_EQ(build_oracle_connect_string(parsed), c.connect) << c.text;
  }
}

TEST(OracleConnectionString, FaultsInTheOrderSchemeServicePortHost) {
  const std::string scheme = "Oracle connection string must start with oracle://";
  const std::string service = "Oracle connection string is missing a service name";
  const std::string port = "Oracle connection string has an invalid port";
  const std::string host = "Oracle connection string is missing a host";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgres://dbhost/svc", scheme},      {"oracle:/", scheme},
      {"oracle://dbhost", service},           {"oracle://dbhost/", service},
      {"oracle://dbhost:/svc", port},         {"oracle://dbhost:+/svc", port},
      {"oracle://dbhost:-1/svc", port},       {"oracle://dbhost:70000/svc", port},
      {"oracle://[::1]/svc", port},           {"oracle://:1521/svc", host},
      {"oracle://secret:pw@:99999", service},
  };
  for (const auto& [text, message] : cases) {
    const auto error =
        expect_app_error([&] { parse_oracle_connection_string(text); }, AppErrorKind::CONN_001, message);
    if (error) {
      EXPECT_EQ(error->message().find("pw"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillmere::testing
