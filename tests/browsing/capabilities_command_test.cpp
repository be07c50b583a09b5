/*
 * Sends commands by name through an in-process app and checks the JSON answers: capabilities
 * looked up from a stored connection, and the errors for an unknown id, a wrongly typed id and a
 * command that is not implemented. The fixture wires storage, pool and connection service together
 * and hands them to the app, after which the tests work through invoke alone. A capability lookup
 * needs the id that create() returns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "repositories/sqlite/storage.h"
#include "services/connections/connection_service.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// The commands that need no live connection, over a real catalogue whose connections point at
// servers that do not exist.
class OfflineCommandsTest : public ::testing::Test {
 protected:
  OfflineCommandsTest() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
    auto pool = std::make_shared<ConnectionPool>(factory_provider_builder("/nonexistent"),
                                                 std::make_shared<ManualClock>());
    auto services = std::make_shared<services::Services>();
    // No cipher: stored secrets stay as given, which these commands never read.
    services->connections =
        std::make_shared<ConnectionService>(storage_, nullptr, pool, std::make_shared<PubSubManager>());
    services->storage = storage_;
    app_.handle().manage(services);
  }

  // The type is used three times, so create("redis") sends "redis" as the name, the type and
  // config.type. It is spliced into the JSON text unescaped, so pass plain words without quotes or
  // backslashes. A failed create is recorded but does not end the test.
  std::string create(const std::string& type) {
    const Answer answer =
        app_.invoke("connections_create", Json::parse(R"({"data":{"name":")" + type + R"(","type":")" + type +
                                                      R"(","config":{"type":")" + type +
                                                      R"(","host":"127.0.0.1","port":1,"database":"x"}}})"));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value.value("id", "");
  }

  // Keep dir_ first: members are built in this order and destroyed in reverse, so the directory
  // exists before the storage opens its file in it and outlasts the fixture's hold on that
  // storage.
  TempDir dir_;
  std::shared_ptr<Storage> storage_;
  InProcessApp app_;
};

TEST_F(OfflineCommandsTest, CapabilitiesComeFromTheStoredKindAlone) {
  const Answer pg = app_.invoke("structures_get_capabilities", {{"connectionId", create("postgresql")}});
  ASSERT_TRUE(pg.ok) << pg.value.dump();
  // size() counts the keys of the answer, so adding or removing a capability means changing this
  // number.
  EXPECT_EQ(pg.value.size(), 13u);
  EXPECT_EQ(pg.value["canEditTriggers"], true);
  const Answer redis = app_.invoke("structures_get_capabilities", {{"connectionId", create("redis")}});
  ASSERT_TRUE(redis.ok) << redis.value.dump();
  EXPECT_EQ(redis.value["hasStructure"], true);
  EXPECT_EQ(redis.value["hasColumns"], false);

  const Answer unknown = app_.invoke("structures_get_capabilities", {{"connectionId", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value["code"], "CONN_002");
  EXPECT_EQ(unknown.value["message"], "Connection not found");
  EXPECT_FALSE(app_.invoke("structures_get_capabilities", {{"connectionId", 5}}).ok);
}

TEST_F(OfflineCommandsTest, StatisticsAlwaysFailAfterReadingArguments) {
  const Answer answer =
      app_.invoke("tables_get_statistics", {{"connectionId", "x"}, {"databaseName", "d"}, {"table", "t"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "RES_002");
  EXPECT_EQ(answer.value["message"], "get_table_statistics not yet implemented");
  // Without the table argument the error is a bare string instead of an object with a code, which
  // shows that arguments are read before the RES_002 answer is made.
  const Answer missing = app_.invoke("tables_get_statistics", {{"connectionId", "x"}, {"databaseName", "d"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string()) << missing.value.dump();
}

}  // namespace
}  // namespace quillmere::testing
