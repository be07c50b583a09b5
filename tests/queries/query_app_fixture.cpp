#include "query_app_fixture.h"

#include "app/host_event_emitter.h"
#include "providers/database/runtime/pool_provider.h"
#include "services/crypto/aes_gcm_credential_cipher.h"

namespace quillmere::testing {

QueryAppTest::QueryAppTest() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
  Key32 key{};
  key.fill(3);
  auto cipher = std::make_shared<AesGcmCredentialCipher>(key);
  pool_ = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string()), clock_);
  pool_->set_emitter(std::make_shared<app::HostEventEmitter>(app_.handle()));
  services_ = std::make_shared<services::Services>(
      services::services_new(storage_, cipher, nullptr, pool_, clock_, dir_.path(),
                             std::make_shared<const DownloadConfig>(DownloadConfig{dir_.path(), {}, {}})));
  app_.handle().manage(services_);
  app_.app().set_channel_sink([this](std::string_view reference, const host::Message& message) {
    std::lock_guard lock(channel_mutex_);
    channel_messages_.emplace_back(std::string(reference), message.to_json());
    return true;
  });
}

std::string QueryAppTest::add_connection(const Json& form, DatabaseType type,
                                         const std::string& connection_string) {
  const std::string id = ok("connections_create", {{"data", form}})["id"];
  StoredConnectionEntry entry;
  entry.connection_string = connection_string;
  entry.database_type = type;
  entry.config.read_only = form.value("readOnly", false);
  pool_build_entry(*pool_, id, entry, nullptr);
  return id;
}

std::string QueryAppTest::add_sqlite(bool read_only, std::string path) {
  ++files_;
  if (path.empty()) path = (dir_.path() / ("db" + std::to_string(files_) + ".sqlite")).string();
  return add_connection({{"name", "Lite " + std::to_string(files_)},
                         {"type", "sqlite"},
                         {"config", {{"type", "sqlite"}, {"filePath", path}}},
                         {"readOnly", read_only}},
                        DatabaseType::Sqlite, "sqlite://" + path);
}

std::string QueryAppTest::add_postgres(const std::string& url, bool read_only) {
  return add_connection(
      {{"name", "Pg " + std::to_string(++files_)},
       {"type", "postgresql"},
       {"config", {{"type", "postgresql"}, {"host", "127.0.0.1"}, {"connectionString", url}}},
       {"readOnly", read_only}},
      DatabaseType::Postgresql, url);
}

std::string QueryAppTest::add_mariadb(const std::string& url, bool read_only) {
  return add_connection({{"name", "Maria " + std::to_string(++files_)},
                         {"type", "mariadb"},
                         {"config", {{"type", "mariadb"}, {"host", "127.0.0.1"}, {"database", "qm"}}},
                         {"readOnly", read_only}},
                        DatabaseType::Mariadb, url);
}

std::string QueryAppTest::add_redis(const std::string& url) {
  return add_connection({{"name", "Redis " + std::to_string(++files_)},
                         {"type", "redis"},
                         {"config", {{"type", "redis"}, {"host", "127.0.0.1"}}}},
                        DatabaseType::Redis, url);
}

std::string QueryAppTest::add_clickhouse(const std::string& url) {
  return add_connection({{"name", "ClickHouse " + std::to_string(++files_)},
                         {"type", "clickhouse"},
                         {"config", {{"type", "clickhouse"}, {"host", "127.0.0.1"}}}},
                        DatabaseType::Clickhouse, url);
}

Json QueryAppTest::ok(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

Json QueryAppTest::failure(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

std::vector<Json> QueryAppTest::events(const std::string& name) {
  std::vector<Json> found;
  for (const RecordedEvent& event : app_.window().events()) {
    if (event.name == name) found.push_back(event.payload);
  }
  return found;
}

std::vector<Json> QueryAppTest::channel(const std::string& reference) const {
  std::lock_guard lock(channel_mutex_);
  std::vector<Json> found;
  for (const auto& [ref, message] : channel_messages_) {
    if (ref == reference) found.push_back(message);
  }
  return found;
}

}  // namespace quillmere::testing
