#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

TEST(MongoConnection, WithoutADatabasePathTheDatabaseIsTestAndAPathNamesIt) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  EXPECT_EQ(connect_mongo(peer.url())->current_database(), "test");
  EXPECT_EQ(connect_mongo(peer.url("shop"))->current_database(), "shop");
}

TEST(MongoConnection, ConnectionStringsOfOtherSchemesAndBadSettingsFailBeforeAnythingIsSent) {
  struct Case {
    std::string url;
    ProviderConnectionConfig config;
    std::string message;
  };
  ProviderConnectionConfig no_pool;
  no_pool.max_connections = 0;
  const Case cases[] = {
      {"postgresql://x",
       {},
       "Failed to parse MongoDB connection string: unsupported connection string scheme: postgresql"},
      {"127.0.0.1:27017",
       {},
       "Failed to parse MongoDB connection string: connection string contains no scheme"},
      {"mongodb://127.0.0.1:1/", no_pool,
       "Failed to create MongoDB client: the maximum pool size is 0; allow at least 1 connection"},
  };
  for (const Case& c : cases) {
    MongoDbProvider provider;
    expect_app_error([&] { provider.connect_with_config(c.url, c.config); }, AppErrorKind::CONN_001,
                     c.message);
    EXPECT_FALSE(provider.is_connected());
    // The configuration of the failed attempt is kept.
    EXPECT_EQ(provider.config(), c.config);
  }
}

// A loopback port bound but not listening: every connect to it is refused at once.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(MongoConnection, ADeadHostIsGivenUpAfterTheConnectTimeOutOrTheLimitsTheUrlNames) {
  RefusingPort refusing;
  const std::string base = "mongodb://127.0.0.1:" + std::to_string(refusing.port()) + "/shop";
  struct Case {
    std::string url;
    std::chrono::seconds connect_timeout;
  };
  // The driver's own default would wait 30 s for a server; each case has a limit of at most 1 s
  // and is allowed several times that.
  const Case cases[] = {
      {base, std::chrono::seconds(1)},
      {base + "?serverSelectionTimeoutMS=300&connectTimeoutMS=300", std::chrono::seconds(120)},
  };
  for (const Case& c : cases) {
    ProviderConnectionConfig config;
    config.acquire_timeout = c.connect_timeout;
    MongoDbProvider provider;
    const auto started = std::chrono::steady_clock::now();
    try {
      provider.connect_with_config(c.url, config);
      ADD_FAILURE() << "connected to a refusing port: " << c.url;
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "CONN_001") << error.message();
      EXPECT_TRUE(error.message().starts_with("Failed to establish connection: ")) << error.message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.url;
  }
}

TEST(MongoConnection, ScramLoginsSucceedWithTheRightPasswordOnly) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.user = "qm", .password = "s3cret"});
  auto provider = connect_mongo(peer.url("", "qm:s3cret"));
  EXPECT_TRUE(provider->ping());

  MongoDbProvider wrong;
  const auto error =
      expect_app_error([&] { wrong.connect_with_config(peer.url("", "qm:wrong"), {}); },
                       AppErrorKind::CONN_001, "Failed to establish connection: Authentication failed.");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message().find("wrong"), std::string::npos);
}

// The passwords are taken out of the text and given to the driver as options of their own: a
// percent-encoded password logs in decoded, and a TLS key's password goes with the TLS settings
// (here to a key file that cannot be read, which is what fails), never into a message.
TEST(MongoConnection, PasswordsReachTheDriverAsTheirOwnOptions) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.user = "qm", .password = "s@c&ret"});
  EXPECT_TRUE(connect_mongo(peer.url("", "qm:s%40c%26ret"))->ping());

  MongoDbProvider tls;
  try {
    tls.connect_with_config(peer.url("shop") + "?tls=true&tlsCertificateKeyFile=/nonexistent/qm-key.pem" +
                                "&tlsCertificateKeyFilePassword=k3yS3cret",
                            {});
    ADD_FAILURE() << "connected without its key file";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::CONN_001)) << error.code() << ": " << error.message();
    EXPECT_EQ(error.message().find("k3yS3cret"), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find("UTF-8"), std::string::npos) << error.message();
  }
}

TEST(MongoConnection, PingBeforeAConnectAndAfterADisconnectSendsNothing) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  MongoDbProvider provider;
  EXPECT_FALSE(provider.ping());
  EXPECT_EQ(provider.clone_shared(), nullptr);
  provider.disconnect();  // never connected: nothing to do
  provider.connect_with_config(peer.url("shop"), {});
  EXPECT_TRUE(provider.ping());
  ASSERT_EQ(peer.commands("ping").size(), 1u);
  provider.disconnect();
  EXPECT_FALSE(provider.ping());
  EXPECT_EQ(peer.commands("ping").size(), 1u);
  // The name stays after a disconnect; commands need a connection again.
  EXPECT_EQ(provider.current_database(), "shop");
  expect_app_error([&] { provider.execute_read("show dbs", {}); }, AppErrorKind::CONN_008,
                   "No database selected");
}

TEST(MongoConnection, AFailedReconnectKeepsThePreviousConnection) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  EXPECT_THROW(provider->connect_with_config("postgresql://elsewhere", {}), AppError);
  EXPECT_TRUE(provider->ping());
  EXPECT_EQ(provider->current_database(), "shop");
}

TEST(MongoConnection, TheDeploymentKindDecidesTransactionSupport) {
  QM_REQUIRE_MONGO_PEER();
  for (const auto& [mode, supported] :
       {std::pair{"standalone", false}, {"replset", true}, {"router", true}}) {
    MongoPeer peer(MongoPeer::Options{.mode = mode});
    EXPECT_EQ(connect_mongo(peer.url())->supports_transactions(), supported) << mode;
  }
}

TEST(MongoConnection, ACloneSharesThePoolButNotTheTransaction) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset"});
  auto provider = connect_mongo(peer.url("shop"));
  provider->begin_transaction();
  auto clone = provider->clone_shared();
  ASSERT_NE(clone, nullptr);
  EXPECT_FALSE(clone->is_in_transaction());
  EXPECT_EQ(clone->current_database(), "shop");
  EXPECT_TRUE(clone->supports_transactions());
  provider->rollback_transaction();
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

// The peer is checked against a second real client, so the suites do not test it only against
// the driver they test.
TEST(MongoPeerCheck, PymongoGetsTheAnswersOfAServer) {
  QM_REQUIRE_MONGO_PEER();
  if (std::system("/usr/bin/python3 -c 'import pymongo' 2>/dev/null") != 0) {
    if (running_under_ci()) FAIL() << "python3-pymongo is not installed";
    GTEST_SKIP() << "python3-pymongo is not installed";
  }
  MongoPeer peer(MongoPeer::Options{.mode = "replset", .user = "qm", .password = "pw"});
  const std::string command = std::string("/usr/bin/python3 ") + QM_SOURCE_DIR +
                              "/tests/peers/mongo/check_pymongo.py " + std::to_string(peer.port()) + " qm pw";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace quillmere::testing
