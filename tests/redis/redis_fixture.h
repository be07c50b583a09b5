#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/json/json.h"

namespace quillmere::testing {

// The suites share the local Redis with other suites: they work in database 11, which this
// suite owns, under a key prefix of each test's own, and never flush a database.
inline constexpr int kOwnDatabase = 11;

// QM_TEST_REDIS_URL with its database path replaced by `database`.
std::string redis_url_in(const std::string& base, int database);
// The stored form of a connection to the server of `url`, in `database`.
Json redis_connection_config(const std::string& url, int database);

// A MONITOR connection: what the server received, as words, for the commands that mention
// `marker` (each test's key prefix).
class RedisMonitor {
 public:
  explicit RedisMonitor(const std::string& url);
  // The commands seen so far and within `wait`, stopping early once `count` are in.
  std::vector<std::vector<std::string>> commands(
      const std::string& marker, std::size_t count,
      std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

 private:
  std::unique_ptr<RedisConnection> connection_;
  std::vector<std::vector<std::string>> seen_;
};

// An ACL user of the test's own on the server of `url` (full rights, a unique name and a password
// with a space), removed again when it goes out of scope.
class RedisAclUser {
 public:
  explicit RedisAclUser(const std::string& url);
  ~RedisAclUser();
  RedisAclUser(const RedisAclUser&) = delete;
  RedisAclUser& operator=(const RedisAclUser&) = delete;

  const std::string name;
  const std::string password = "acl pass";

 private:
  std::unique_ptr<RedisConnection> admin_;
};

class RedisProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<RedisProvider> connect(const std::string& url, ProviderConnectionConfig config = {}) const;
  // A command on a connection of the test's own, beside the provider.
  RespValue direct(const RespCommand& command) const;
  std::string key(const std::string& name) const { return prefix_ + name; }

  std::string base_url_;
  std::string url_;
  std::string prefix_;
  std::unique_ptr<RedisProvider> provider_;
  std::unique_ptr<RedisConnection> side_;
};

}  // namespace quillmere::testing
