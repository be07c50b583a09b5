/*
 * Supplies tests that talk to a live Redis server with their own keys, users and view of the
 * traffic. SetUp picks the database and a random key prefix, then opens the provider under test
 * and a second plain connection beside it; TearDown uses that second connection to delete what
 * carries the prefix. The monitor and the ACL user each hold a further connection, so neither
 * disturbs the provider's.
 */
#include "redis_fixture.h"

#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/resp/redis_client_error.h"
#include "providers/database/redis/resp/redis_url.h"
#include "support/crypto/uuid.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// MONITOR writes each argument in double quotes with C-style escapes.
std::vector<std::string> monitor_words(const std::string& line) {
  std::vector<std::string> words;
  // The arguments start after the bracketed database and client address. A line without that
  // header gives no words.
  std::size_t pos = line.find("] ");
  if (pos == std::string::npos) return words;
  pos += 2;
  while (pos < line.size()) {
    if (line[pos] != '"') {
      ++pos;
      continue;
    }
    std::string word;
    // An escaped quote is consumed inside the body together with its backslash, so the loop
    // condition sees just the closing one.
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
      if (line[pos] == '\\' && pos + 1 < line.size()) {
        const char next = line[++pos];
        // Two hex digits must follow, as in \x41 for A. The index is left on the second digit and
        // the loop steps past it.
        if (next == 'x' && pos + 2 < line.size()) {
          word += static_cast<char>(std::stoi(line.substr(pos + 1, 2), nullptr, 16));
          pos += 2;
        } else {
          word += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        }
      } else {
        word += line[pos];
      }
    }
    // Skips the closing quote, which would otherwise open another word.
    ++pos;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string redis_url_in(const std::string& base, int database) {
  return base.substr(0, base.rfind('/')) + "/" + std::to_string(database);
}

Json redis_connection_config(const std::string& url, int database) {
  const RedisEndpoint parsed = parse_redis_url(url);
  Json config = {
      {"type", "redis"}, {"host", parsed.host}, {"port", parsed.port}, {"options", {{"db", database}}}};
  if (parsed.password) config["auth"] = {{"type", "password"}, {"password", *parsed.password}};
  return config;
}

RedisMonitor::RedisMonitor(const std::string& url) {
  connection_ =
      RedisClient(url, std::nullopt).connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  connection_->command({"MONITOR"});
}

std::vector<std::vector<std::string>> RedisMonitor::commands(const std::string& marker, std::size_t count,
                                                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Searches everything seen so far, so lines read by an earlier call count again. The break adds
  // a command once even if several of its words hold the marker.
  auto matching = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& words : seen_) {
      for (const auto& word : words) {
        if (word.find(marker) != std::string::npos) {
          out.push_back(words);
          break;
        }
      }
    }
    return out;
  };
  while (matching().size() < count && std::chrono::steady_clock::now() < deadline) {
    // Short reads bring the loop back to its deadline check on a quiet server; the wait can
    // overrun by about one such read.
    if (auto reply = connection_->read(std::chrono::milliseconds(50)))
      seen_.push_back(monitor_words(reply->text));
  }
  return matching();
}

RedisAclUser::RedisAclUser(const std::string& url)
    : name("qm_acl_" + random_uuid_v4().substr(0, 8)),
      admin_(RedisClient(url, std::nullopt)
                 .connect(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
  // The reset must come first, since it would wipe the rules that follow it.
  admin_->command({"ACL", "SETUSER", name, "reset", "on", ">" + password, "~*", "&*", "+@all"});
}

RedisAclUser::~RedisAclUser() {
  // An exception leaving a destructor would end the whole test program, so a failed removal is
  // recorded as a test failure instead.
  try {
    admin_->command({"ACL", "DELUSER", name}, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  } catch (const RedisClientError& error) {
    ADD_FAILURE() << "could not remove the ACL user " << name << ": " << error.what();
  }
}

void RedisProviderTest::SetUp() {
  QM_REQUIRE_TEST_SERVER(base_url_, "QM_TEST_REDIS_URL");
  url_ = redis_url_in(base_url_, kOwnDatabase);
  prefix_ = "qm-test:" + random_uuid_v4().substr(0, 8) + ":";
  provider_ = connect(url_);
  side_ = RedisClient(url_, std::nullopt).connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void RedisProviderTest::TearDown() {
  // Opened last in SetUp, so it is null when SetUp stopped early and there is nothing to remove.
  if (!side_) return;
  std::uint64_t cursor = 0;
  // Cursor 0 both starts and ends a SCAN, hence the check after the call. A page may be empty
  // before the end, so the cursor decides, not the number of keys.
  do {
    auto [next, keys] =
        reply_scan(side_->command({"SCAN", std::to_string(cursor), "MATCH", prefix_ + "*", "COUNT", "1000"}));
    for (const RespValue& name : keys) side_->command({"DEL", name.text});
    cursor = next;
  } while (cursor != 0);
}

std::unique_ptr<RedisProvider> RedisProviderTest::connect(const std::string& url,
                                                          ProviderConnectionConfig config) const {
  auto provider = std::make_unique<RedisProvider>();
  provider->connect_with_config(url, std::move(config));
  return provider;
}

RespValue RedisProviderTest::direct(const RespCommand& command) const { return side_->command(command); }

}  // namespace quillmere::testing
