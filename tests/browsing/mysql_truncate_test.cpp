#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/host_event_emitter.h"
#include "domain/database/statement_builders.h"
#include "domain/download_config.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "repositories/sqlite/storage.h"
#include "services/services.h"
#include "support/fake_provider.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// A scripted MySQL-style engine (there is no MySQL provider to run against yet): it builds the
// shared MySQL truncate statements and can refuse the TRUNCATE itself.
class MySqlTruncateProvider : public FakeProvider {
 public:
  MySqlTruncateProvider(std::shared_ptr<FakeProviderScript> script, bool truncate_fails)
      : FakeProvider(std::move(script), ProviderEngine::MySql), truncate_fails_(truncate_fails) {}

  std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                          const TruncateOptions& options) override {
    return build_truncate_sql(SqlStyle::MySql, schema, table, options);
  }
  std::uint64_t execute_write(const std::string& query, ParamList params) override {
    const std::uint64_t count = FakeProvider::execute_write(query, std::move(params));
    if (truncate_fails_ && query.starts_with("TRUNCATE")) {
      throw AppError(AppErrorKind::QUERY_001,
                     "Cannot truncate a table referenced in a foreign key constraint");
    }
    return count;
  }

 private:
  bool truncate_fails_;
};

class MySqlTruncateTest : public ::testing::TestWithParam<bool> {
 protected:
  MySqlTruncateTest() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
    const bool fails = GetParam();
    auto pool = std::make_shared<ConnectionPool>(
        [script = script_, fails](const StoredConnectionEntry& entry, const std::string& url) {
          auto provider = std::make_unique<MySqlTruncateProvider>(script, fails);
          provider->connect_with_config(url, entry.config);
          return std::make_shared<LockedProvider>(std::move(provider));
        },
        std::make_shared<ManualClock>());
    pool->set_emitter(std::make_shared<app::HostEventEmitter>(app_.handle()));
    app_.handle().manage(std::make_shared<services::Services>(
        services::services_new(storage_, nullptr, nullptr, pool, std::make_shared<ManualClock>(), dir_.path(),
                               std::make_shared<const DownloadConfig>(DownloadConfig{dir_.path(), {}, {}}))));
    const Answer created = app_.invoke(
        "connections_create",
        {{"data",
          {{"name", "my"}, {"type", "mysql"}, {"config", {{"type", "mysql"}, {"host", "127.0.0.1"}}}}}});
    id_ = created.value.value("id", "");
    StoredConnectionEntry entry;
    entry.connection_string = "mysql://127.0.0.1:3306/shop";
    entry.database_type = DatabaseType::Mysql;
    pool_build_entry(*pool, id_, entry, nullptr);
  }

  std::vector<std::string> statement_calls() {
    std::vector<std::string> out;
    for (const std::string& call : script_->calls_snapshot()) {
      if (call.starts_with("write") || call == "begin" || call == "commit" || call == "rollback")
        out.push_back(call);
    }
    return out;
  }

  TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  InProcessApp app_;
  std::string id_;
};

TEST_P(MySqlTruncateTest, ChecksAreTurnedBackOnInTheSameSession) {
  const bool fails = GetParam();
  const Answer answer = app_.invoke("tables_truncate", {{"connectionId", id_},
                                                        {"databaseName", "shop"},
                                                        {"table", "orders"},
                                                        {"options", {{"disableFkChecks", true}}}});
  EXPECT_EQ(answer.ok, !fails) << answer.value.dump();
  // One held transaction keeps the three statements on one session, and the checks come back
  // on whether or not the TRUNCATE went through.
  EXPECT_EQ(statement_calls(),
            (std::vector<std::string>{"begin", "write SET FOREIGN_KEY_CHECKS=0",
                                      "write TRUNCATE TABLE `shop`.`orders`",
                                      "write SET FOREIGN_KEY_CHECKS=1", fails ? "rollback" : "commit"}));
  std::vector<std::string> logged;
  for (const RecordedEvent& event : app_.window().events()) {
    if (event.name == "execution-log") logged.push_back(event.payload["statement"]);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"SET FOREIGN_KEY_CHECKS=0", "TRUNCATE TABLE `shop`.`orders`",
                                              "SET FOREIGN_KEY_CHECKS=1"}));
  if (fails) {
    EXPECT_EQ(answer.value["code"], "QUERY_001");
  }
}

INSTANTIATE_TEST_SUITE_P(TruncateOutcome, MySqlTruncateTest, ::testing::Bool());

}  // namespace
}  // namespace quillmere::testing
