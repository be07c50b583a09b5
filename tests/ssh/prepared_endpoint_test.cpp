#include "providers/database/runtime/prepared_endpoint.h"

#include <gtest/gtest.h>

#include "domain/connections/connection.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

Connection postgres(std::optional<std::uint16_t> port) {
  Connection c;
  c.config.type = DatabaseType::Postgresql;
  c.config.host = "db.example";
  c.config.port = port;
  c.config.database = "app";
  c.config.auth = AuthConfig{};
  c.config.auth->username = "app";
  return c;
}

TEST(PreparedEndpoint, IamTokenBecomesThePasswordAndTlsIsRequired) {
  Connection c = postgres(5432);
  c.config.auth->type = AuthType::Iam;
  c.config.auth->region = " eu-west-1 ";
  c.config.auth->access_key_id = "AKID";
  c.config.auth->secret_access_key = "secret";
  c.config.ssl = SslConfig{SslMode::Prefer};
  const PreparedEndpoint endpoint = prepare_connection_endpoint(c, nullptr);
  EXPECT_FALSE(endpoint.tunnel);
  EXPECT_EQ(endpoint.url.rfind(
                "postgresql://app:db.example%3A5432%2F%3FAction%3Dconnect%26DBUser%3Dapp%26X-Amz-", 0),
            0u)
      << endpoint.url;
  EXPECT_NE(endpoint.url.find("sslmode=require"), std::string::npos) << endpoint.url;
  EXPECT_NE(endpoint.url.find("X-Amz-Expires%3D900"), std::string::npos);
}

TEST(PreparedEndpoint, InputErrorsComeInTheirOrderBeforeAnyNetworkUse) {
  Connection tunnelled = postgres(std::nullopt);
  tunnelled.config.ssh_tunnel = SSHTunnelConfig{};
  tunnelled.config.ssh_tunnel->enabled = true;
  tunnelled.config.ssh_tunnel->host = "127.0.0.1";
  tunnelled.config.ssh_tunnel->port = 1;
  expect_app_error([&] { prepare_connection_endpoint(tunnelled, nullptr); }, AppErrorKind::SSH_001,
                   "SSH tunnel requires a database host:port (or a mongodb:// connection string)");
  tunnelled.config.auth->type = AuthType::Iam;
  expect_app_error([&] { prepare_connection_endpoint(tunnelled, nullptr); }, AppErrorKind::IAM_001,
                   "AWS region is required for IAM authentication");

  struct Case {
    std::function<void(Connection&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](Connection& c) { c.config.auth->region = "EU"; },
       "invalid AWS region for IAM authentication: expected lowercase letters, digits and hyphens (1-64 "
       "chars)"},
      {[](Connection& c) { c.config.auth->username = "  "; },
       "a database username is required for IAM authentication"},
      {[](Connection& c) { c.config.host.reset(); }, "a database host is required for IAM authentication"},
      {[](Connection& c) { c.config.port.reset(); }, "a database port is required for IAM authentication"},
  };
  for (const auto& c : cases) {
    Connection iam = postgres(5432);
    iam.config.auth->type = AuthType::Iam;
    iam.config.auth->region = "eu-west-1";
    c.change(iam);
    expect_app_error([&] { prepare_connection_endpoint(iam, nullptr); }, AppErrorKind::IAM_001, c.message);
  }

  Connection srv;
  srv.config.type = DatabaseType::Mongodb;
  srv.config.connection_string = "mongodb+srv://cluster.example/db";
  srv.config.ssh_tunnel = tunnelled.config.ssh_tunnel;
  expect_app_error(
      [&] { prepare_connection_endpoint(srv, nullptr); }, AppErrorKind::SSH_001,
      "SSH tunnel does not support mongodb+srv:// URIs - use mongodb:// with an explicit host:port");
}

}  // namespace
}  // namespace quillmere::testing
