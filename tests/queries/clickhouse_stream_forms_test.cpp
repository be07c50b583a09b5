#include <unistd.h>

#include "queries/query_stream_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The open-table stream sends a column's form once, with the first chunk: a ClickHouse string
// column that holds bytes that are not UTF-8 only after it went out as text ends the stream with
// an error naming it, never with Base64 cells under a text header; one that holds them from the
// first chunk on is bytes throughout. Against the local ClickHouse 18.16, in a database of its own.
class ClickHouseStreamForms : public QueryStreamTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_CLICKHOUSE_URL");
    id_ = add_clickhouse(url_);
    database_ = "qm_ch_forms_" + std::to_string(::getpid());
    run("DROP DATABASE IF EXISTS " + database_);
    run("CREATE DATABASE " + database_);
  }
  void TearDown() override {
    if (!id_.empty()) run("DROP DATABASE IF EXISTS " + database_);
  }
  std::string url_, database_;
};

TEST_F(ClickHouseStreamForms, AStringColumnKeepsTheFormItsHeaderGave) {
  const std::string table = database_ + ".b";
  run("CREATE TABLE " + table + " (id UInt32, s String) ENGINE = MergeTree ORDER BY id");
  run("INSERT INTO " + table + " SELECT toUInt32(number), concat('t', toString(number)) FROM numbers(400)");
  run("INSERT INTO " + table + " SELECT 6000, unhex('FF00C3')");

  const std::vector<Json> late =
      stream("SELECT id, s FROM " + table + " ORDER BY id LIMIT 1000", 1, {{"queryId", "s"}});
  ASSERT_GE(late.size(), 2u);
  EXPECT_EQ(late.front()["type"], "meta");
  EXPECT_EQ(late.front()["data"]["columns"][1]["kind"]["kind"], "string") << late.front().dump();
  std::vector<std::string> cells;
  for (std::size_t i = 1; i + 1 < late.size(); ++i) {
    ASSERT_EQ(late[i]["type"], "rows") << late[i].dump().substr(0, 300);
    for (const Json& row : late[i]["data"]["rows"]) cells.push_back(row[1]);
  }
  ASSERT_EQ(late.back()["type"], "error") << late.back().dump();
  EXPECT_EQ(late.back()["data"]["code"], "QUERY_001");
  EXPECT_NE(late.back()["data"]["message"].get<std::string>().find(
                "Column \"s\" holds bytes that are not UTF-8 after its first 125 rows were sent as text"),
            std::string::npos)
      << late.back().dump();
  ASSERT_EQ(cells.size(), 125u);
  EXPECT_EQ(cells.back(), "t124");

  const std::vector<Json> early =
      stream("SELECT id, s FROM " + table + " ORDER BY id DESC LIMIT 1000", 2, {{"queryId", "s"}});
  ASSERT_GE(early.size(), 3u);
  EXPECT_EQ(early.front()["data"]["columns"][1]["kind"]["kind"], "bytes") << early.front().dump();
  EXPECT_EQ(early.back()["type"], "done") << early.back().dump();
  std::vector<std::string> shown;
  for (std::size_t i = 1; i + 1 < early.size(); ++i) {
    for (const Json& row : early[i]["data"]["rows"]) shown.push_back(row[1]);
  }
  ASSERT_EQ(shown.size(), 401u);
  EXPECT_EQ(shown.front(), "/wDD");
  EXPECT_EQ(shown[400 - 125], "dDEyNQ==");
  EXPECT_EQ(shown.back(), "dDA=");
}

}  // namespace
}  // namespace quillmere::testing
