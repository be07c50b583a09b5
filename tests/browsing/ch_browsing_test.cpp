// Browsing a ClickHouse table on the oldest server the program supports (the local 18.16): its
// page filtered on numbers and its structure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "browsing_app.h"
#include "support/clickhouse_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

class ChBrowsingTest : public BrowsingApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
    const std::optional<Json> config = clickhouse_connection_config(url);
    ASSERT_TRUE(config) << url;
    db_ = "qm_ch_browse_" + std::to_string(::getpid());
    id_ = connect({{"name", db_}, {"type", "clickhouse"}, {"config", *config}});
    execute(id_, "DROP DATABASE IF EXISTS " + db_);
    execute(id_, "CREATE DATABASE " + db_);
    execute(id_,
            "CREATE TABLE " + db_ +
                ".items (id Int32, price Float64, qty Int64, name String) ENGINE = MergeTree ORDER BY id");
    execute(id_,
            "INSERT INTO " + db_ + ".items VALUES (1, 1.5, -3, 'a'), (2, 2.5, 7, '7'), (3, 3.5, 7, 'c')");
    ok("connections_switch_database", {{"connectionId", id_}, {"databaseName", db_}});
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + db_);
  }

  std::string db_, id_;
};

// A number given as text for a number column is written as a number (18.16 refuses to compare a
// number with a string); a text column keeps its texts.
TEST_F(ChBrowsingTest, APageFilteredOnNumbersGivenAsTextReadsTheirRows) {
  const auto ids = [&](const char* filters) {
    return column_of(ok("rows_list", {{"connectionId", id_},
                                      {"databaseName", db_},
                                      {"table", "items"},
                                      {"filters", Json::parse(filters)}}),
                     "id");
  };
  EXPECT_EQ(ids(R"([["qty", "=", "7"]])"), (std::vector<Json>{2, 3}));
  EXPECT_EQ(ids(R"([["price", ">", "2"], ["id", "IN", "1, 3"]])"), (std::vector<Json>{3}));
  EXPECT_EQ(ids(R"([["qty", "<", -1]])"), (std::vector<Json>{1}));
  EXPECT_EQ(ids(R"([["name", "=", "7"]])"), (std::vector<Json>{2}));
}

// The structure and the table's size come from what the server has: 18.16's system.tables has no
// total_rows, its parts tell the rows.
TEST_F(ChBrowsingTest, TheStructureOfATableReadsOnTheOldestServer) {
  const Json structure =
      ok("structures_get_table", {{"connectionId", id_}, {"databaseName", db_}, {"table", "items"}});
  EXPECT_EQ(structure["data"]["columns"].size(), 4u) << structure.dump();
  EXPECT_EQ(structure["data"]["columns"][0]["name"], "id") << structure.dump();
  const Json info = ok("tables_get_info", {{"connectionId", id_}, {"schema", db_}, {"table", "items"}});
  EXPECT_EQ(info["rowCount"], 3) << info.dump();
  const Json estimate =
      ok("tables_get_estimated_count", {{"connectionId", id_}, {"schema", db_}, {"table", "items"}});
  EXPECT_EQ(estimate, 3) << estimate.dump();
}

}  // namespace
}  // namespace quillmere::testing
