/*
 * Checks how a RedisProvider connects: the database and password taken from the URL, the user
 * name, timeout and TLS files taken from the config, and the error each failure gives. Connections
 * that should succeed mostly go through the fixture's connect, while those that should fail use a
 * bare provider, so that the thrown AppError can be examined. Messages that end in text from the
 * server or the TLS library are often compared by their beginning only.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "redis_fixture.h"
#include "support/expect_app_error.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using std::chrono::steady_clock;

std::string with_password(const std::string& url, const std::string& userinfo) {
  const std::size_t at = url.find('@');
  const std::size_t scheme = url.find("://") + 3;
  return url.substr(0, scheme) + userinfo + url.substr(at);
}

// The values are file paths, not certificate text. Verification stays on; a test that wants it off
// sets the flag afterwards.
ProviderConnectionConfig tls_config(std::optional<std::string> ca,
                                    std::optional<std::string> cert = std::nullopt,
                                    std::optional<std::string> key = std::nullopt) {
  ProviderConnectionConfig config;
  config.tls = ProviderTlsConfig{std::move(ca), std::move(cert), std::move(key), false};
  return config;
}

TEST_F(RedisProviderTest, ConnectsToTheUrlsDatabaseAndReportsIt) {
  const auto provider = connect(redis_url_in(base_url_, 2));
  EXPECT_EQ(provider->current_database(), "2");
  EXPECT_TRUE(provider->ping());
  provider->disconnect();
  // After a disconnect, ping answers false instead of throwing, and the database number is still
  // remembered; only running a command raises CONN_008.
  EXPECT_FALSE(provider->ping());
  EXPECT_FALSE(provider->is_connected());
  EXPECT_EQ(provider->current_database(), "2");
  expect_app_error([&] { provider->execute_read("GET k", {}); }, AppErrorKind::CONN_008,
                   "Not connected to Redis");
}

TEST_F(RedisProviderTest, TellsAMissingPasswordFromAWrongOne) {
  // Redis starts a connection in database 0, so only the other database needs a SELECT. The
  // missing password has to be reported the same way in both cases.
  for (int database : {0, kOwnDatabase}) {
    SCOPED_TRACE(database);
    RedisProvider provider;
    try {
      provider.connect_with_config(with_password(redis_url_in(base_url_, database), ""), {});
      ADD_FAILURE() << "connected without a password";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "CONN_012");
      EXPECT_TRUE(error.message().starts_with("Redis authentication failed: NOAUTH")) << error.message();
    }
  }
  RedisProvider provider;
  try {
    provider.connect_with_config(with_password(url_, ":wrong@"), {});
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "CONN_001");
    EXPECT_TRUE(error.message().starts_with("Failed to connect to Redis: WRONGPASS")) << error.message();
    // The rejected password must not appear in the error text.
    EXPECT_EQ(error.message().find("wrong@"), std::string::npos);
  }
}

// The URL carries the password alone; the user name from the settings makes the login that user's,
// over RESP2 (AUTH) and RESP3 (HELLO) alike.
TEST_F(RedisProviderTest, LogsInAsTheConnectionsUser) {
  const RedisAclUser user(url_);
  // %20 is an encoded space: the login works only if the password is decoded to "acl pass" first.
  const std::string url = with_password(url_, ":acl%20pass");
  ProviderConnectionConfig config;
  config.username = user.name;
  for (const char* suffix : {"", "?protocol=resp3"}) {
    SCOPED_TRACE(suffix);
    const auto provider = connect(url + suffix, config);
    EXPECT_EQ(provider->execute_read("ACL WHOAMI", {}).rows.cell_json(0, 0), user.name);
  }
  // Without the user name the same password is the default user's, which it is not.
  RedisProvider provider;
  expect_app_error(
      [&] { provider.connect_with_config(url, {}); }, AppErrorKind::CONN_001,
      "Failed to connect to Redis: WRONGPASS invalid username-password pair or user is disabled.");
}

TEST_F(RedisProviderTest, FailsAtTheConfiguredTimeoutOnASilentListener) {
  // Listens but never answers: the connect succeeds through the backlog, AUTH waits forever.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname reads
  // it back for the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "redis://:pw@127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  ProviderConnectionConfig config;
  config.acquire_timeout = std::chrono::seconds(3);
  RedisProvider provider;
  const auto started = steady_clock::now();
  expect_app_error([&] { provider.connect_with_config(url, config); }, AppErrorKind::CONN_001,
                   "Redis connection timeout after 3 seconds");
  const auto took = steady_clock::now() - started;
  // Allows 100 ms below the three seconds and 1.5 s above, so neither an early failure nor a
  // second full wait would pass.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  ::close(listener);
}

TEST_F(RedisProviderTest, VerifiesTheServerCertificate) {
  std::string tls_url;
  std::string ca;
  QM_REQUIRE_TEST_SERVER(tls_url, "QM_TEST_REDIS_TLS_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_REDIS_CA");
  const auto trusted = connect(tls_url, tls_config(ca));
  EXPECT_EQ(trusted->execute_read("PING", {}).rows.cell_json(0, 0), "PONG");

  // Another self-signed certificate is not this server's CA.
  const auto other_ca = test_server_variable("QM_TEST_PG_CA");
  // This part runs only where a second CA is configured; the checks around it do not depend on it.
  if (other_ca) {
    RedisProvider provider;
    try {
      provider.connect_with_config(tls_url, tls_config(*other_ca));
      ADD_FAILURE() << "connected with the wrong CA";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "CONN_001");
      EXPECT_TRUE(error.message().starts_with("Failed to connect to Redis: TLS handshake failed"))
          << error.message();
    }
  }
  // The system store does not hold the test CA either; "#insecure" skips the check.
  RedisProvider unverified;
  EXPECT_THROW(unverified.connect_with_config(tls_url, {}), AppError);
  const auto insecure = connect(tls_url + "#insecure");
  EXPECT_TRUE(insecure->ping());
}

TEST_F(RedisProviderTest, PresentsAClientCertificate) {
  std::string url;
  std::string ca;
  std::string cert;
  std::string client_key;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_MTLS_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_REDIS_MTLS_CA");
  QM_REQUIRE_TEST_SERVER(cert, "QM_TEST_REDIS_CLIENT_CERT");
  QM_REQUIRE_TEST_SERVER(client_key, "QM_TEST_REDIS_CLIENT_KEY");
  const auto provider = connect(url, tls_config(ca, cert, client_key));
  EXPECT_TRUE(provider->ping());
  RedisProvider anonymous;
  try {
    anonymous.connect_with_config(url, tls_config(ca));
    ADD_FAILURE() << "connected without a client certificate";
  } catch (const AppError& error) {
    // Only the code is checked. Under TLS 1.3 a client can finish its side of the handshake before
    // the server rejects the missing certificate, so the failure may surface at a later step.
    EXPECT_EQ(error.code(), "CONN_001") << error.message();
  }
  // The key file in place of the certificate does not parse as one.
  expect_app_error(
      [&] { anonymous.connect_with_config(url, tls_config(ca, client_key, client_key)); },
      AppErrorKind::CONN_001,
      "Failed to create Redis TLS client: Unable to parse client certificate chain PEM: PEM lib");
}

// The pairing of certificate and key is checked before any file is opened: the paths in the first
// two cases do not exist, yet the error is VALID_007 and not SYS_001. One provider serves every
// attempt, so a failed connect must leave it fit for the next.
TEST_F(RedisProviderTest, ChecksTlsMaterialBeforeReadingIt) {
  RedisProvider provider;
  expect_app_error(
      [&] { provider.connect_with_config(url_, tls_config(std::nullopt, std::nullopt, "/nonexistent/key")); },
      AppErrorKind::VALID_007, "Redis client key requires a client certificate");
  expect_app_error([&] { provider.connect_with_config(url_, tls_config(std::nullopt, "/nonexistent/cert")); },
                   AppErrorKind::VALID_007, "Redis client certificate requires a client key");
  expect_app_error([&] { provider.connect_with_config(url_, tls_config("/nonexistent/ca")); },
                   AppErrorKind::SYS_001,
                   "Failed to read TLS certificate '/nonexistent/ca': No such file or directory");
  std::string ca;
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_REDIS_CA");
  // The CA file is real, so reading it succeeds and the refusal comes from the URL, whose scheme
  // is not the TLS one.
  expect_app_error(
      [&] { provider.connect_with_config(url_, tls_config(ca)); }, AppErrorKind::CONN_001,
      "Failed to create Redis TLS client: Constructing a TLS client requires a URL with the `rediss://` "
      "scheme");
  // The skip flag reads no CA file: the connection goes as without TLS settings.
  ProviderConnectionConfig skipping = tls_config("/nonexistent/ca");
  // Reading the missing file would fail with SYS_001 as above, so a successful connect shows that
  // it was not opened.
  skipping.tls->skip_verification = true;
  provider.connect_with_config(url_, skipping);
  EXPECT_TRUE(provider.ping());
}

}  // namespace
}  // namespace quillmere::testing
