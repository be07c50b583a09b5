#include "providers/database/runtime/ssh/mongodb_tunnel_uri.h"

#include <gtest/gtest.h>

#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

TEST(MongodbTunnelUri, TargetsTheFirstHostAndRewritesToTheLocalEnd) {
  struct Case {
    std::string uri, host;
    std::uint16_t port;
    std::string rewritten;
  };
  const Case cases[] = {
      {"mongodb://db1:27018,db2/app?replicaSet=rs0&directConnection=false&tls=true", "db1", 27018,
       "mongodb://127.0.0.1:50000/app?directConnection=true&tls=true"},
      {"mongodb://user:p%40ss@db1:27018/app", "db1", 27018,
       "mongodb://user:p%40ss@127.0.0.1:50000/app?directConnection=true"},
      {"mongodb://[::1]/", "::1", 27017, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://[::1]:27019", "::1", 27019, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://dbhost", "dbhost", 27017, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://h:notaport", "h:notaport", 27017, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://h:+27020", "h", 27020, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://h:70000", "h:70000", 27017, "mongodb://127.0.0.1:50000/?directConnection=true"},
      {"mongodb://h/?ReplicaSet=rs0&directconnection=false", "h", 27017,
       "mongodb://127.0.0.1:50000/?ReplicaSet=rs0&directconnection=false&directConnection=true"},
      {"mongodb://@h/db", "h", 27017, "mongodb://127.0.0.1:50000/db?directConnection=true"},
  };
  for (const auto& c : cases) {
    const MongoUriParts parts = split_mongodb_uri(c.uri);
    const MongoTunnelTarget target = mongodb_tunnel_target(parts);
    EXPECT_EQ(target.host, c.host) << c.uri;
    EXPECT_EQ(target.port, c.port) << c.uri;
    EXPECT_EQ(rewrite_mongodb_uri(parts, "127.0.0.1", 50000), c.rewritten) << c.uri;
  }
}

TEST(MongodbTunnelUri, RefusalsNameWhatIsWrong) {
  expect_app_error(
      [] { split_mongodb_uri("mongodb+srv://cluster.example/db"); }, AppErrorKind::SSH_001,
      "SSH tunnel does not support mongodb+srv:// URIs - use mongodb:// with an explicit host:port");
  expect_app_error([] { split_mongodb_uri("postgres://h/db"); }, AppErrorKind::SSH_001,
                   "not a mongodb:// connection string");
  expect_app_error([] { mongodb_tunnel_target(split_mongodb_uri("mongodb:// ,h/db")); },
                   AppErrorKind::SSH_001, "mongodb:// URI has no host");
}

}  // namespace
}  // namespace quillmere::testing
