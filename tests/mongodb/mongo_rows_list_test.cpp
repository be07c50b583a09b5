/*
 * Asks for pages of a seeded collection with rows_list requests and checks two sides of each
 * answer: the rows in the reply, and the find commands the peer recorded. SetUp starts the peer,
 * creates a connection to it and connects, and the tests reuse that connection's id through args.
 * A reply holds either "ok" with columns and rows or "err" with a code. Seeded documents carry n
 * counting from 0, so a page can be checked by its numbers alone.
 */
#include <gtest/gtest.h>

#include <optional>

#include "mongodb/mongo_fixture.h"
#include "support/process_session.h"

namespace quillmere::testing {
namespace {

// The data grid's pages of a collection, through the executable: the collection's own find,
// paged by skip and limit, with the grid's filters as a filter document.
class MongoRowsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_MONGO_PEER();
    peer_.emplace(MongoPeer::Options{.seeds = {"shop.c:200"}});
    const Json created =
        session_.request("connections_create",
                         {{"data",
                           {{"name", "Mongo"},
                            {"type", "mongodb"},
                            {"config", {{"type", "mongodb"}, {"connectionString", peer_->url("shop")}}}}}});
    // A fatal failure in SetUp keeps the test body from running, so a test that runs has a usable
    // id_.
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    id_ = created["ok"]["id"];
    ASSERT_TRUE(session_.request("connections_connect", {{"id", id_}}).contains("ok"));
  }

  // Fields in extra replace the defaults of the same name, which is how a case below swaps "shop"
  // for another database.
  Json args(const Json& extra) const {
    Json out = {{"connectionId", id_}, {"databaseName", "shop"}, {"table", "c"}};
    out.update(extra);
    return out;
  }

  // The "n" field of every row of a page.
  static std::vector<int> numbers(const Json& page) {
    // Rows are arrays, so the position of "n" is looked up once in the page's columns. Without
    // such a column, at() throws on the first row; a page with no rows gives an empty vector
    // either way.
    std::size_t at = 0;
    while (at < page["columns"].size() && page["columns"][at]["name"] != "n") ++at;
    std::vector<int> out;
    for (const Json& row : page["rows"])
      out.push_back(std::stoi(row.at(at).at("$numberInt").get<std::string>()));
    return out;
  }

  // Optional, so that no peer is started before SetUp has made its check. It is declared ahead of
  // session_ and therefore destroyed after it, so the peer outlives the session that talks to it.
  std::optional<MongoPeer> peer_;
  QuillmereSession session_;
  std::string id_;
};

std::vector<int> range(int from, int count, int step = 1) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(from + i * step);
  return out;
}

TEST_F(MongoRowsListTest, PagesAreReadBySkipAndLimit) {
  // Pages count from 1: page 3 of 50 skips (3 - 1) * 50 = 100 rows and gives 100 to 149.
  const Json third = session_.request("rows_list", args({{"page", 3}, {"pageSize", 50}}));
  ASSERT_TRUE(third.contains("ok")) << third.dump();
  EXPECT_EQ(numbers(third["ok"]), range(100, 50));
  const std::vector<Json> finds = peer_->commands("find");
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0]["cmd"]["find"], "c");
  EXPECT_EQ(finds[0]["cmd"]["filter"], Json::object());
  EXPECT_EQ(finds[0]["cmd"]["skip"], 100);
  EXPECT_EQ(finds[0]["cmd"]["limit"], 50);

  // The default page is the first 100; a page past the end is empty.
  const Json first =
      session_.request("rows_list", {{"connectionId", id_}, {"databaseName", ""}, {"table", "c"}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(numbers(first["ok"]), range(0, 100));
  // Page 5 of 50 skips 200, exactly the number seeded, and is still a success.
  const Json past = session_.request("rows_list", args({{"page", 5}, {"pageSize", 50}}));
  ASSERT_TRUE(past.contains("ok")) << past.dump();
  EXPECT_TRUE(past["ok"]["rows"].empty());
  EXPECT_EQ(session_.finish(), 0);
}

TEST_F(MongoRowsListTest, FiltersBecomeTheFilterDocument) {
  // tag "t3" holds 3, 10, 17, ...; its second page of five starts at 38.
  const Json filters = Json::parse(R"([{"column": "tag", "operator": "=", "value": "t3"},
                                       ["n", "<", 60], ["n", "IS NOT NULL"]])");
  // Nine documents pass the filters: 3, 10, 17, 24, 31, 38, 45, 52 and 59. Page 2 skips five, so
  // only four are left for it.
  const Json page = session_.request("rows_list", args({{"page", 2}, {"pageSize", 5}, {"filters", filters}}));
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(numbers(page["ok"]), (std::vector<int>{38, 45, 52, 59}));
  const std::vector<Json> finds = peer_->commands("find");
  ASSERT_EQ(finds.size(), 1u);
  // Filters given as objects and as arrays may be mixed, and they keep their order inside $and.
  EXPECT_EQ(finds[0]["cmd"]["filter"],
            Json::parse(R"({"$and": [{"tag": "t3"}, {"n": {"$lt": 60}}, {"n": {"$ne": null}}]})"));
  EXPECT_EQ(finds[0]["cmd"]["skip"], 5);
  EXPECT_EQ(finds[0]["cmd"]["limit"], 5);
  EXPECT_EQ(session_.finish(), 0);
}

// Requests the grid cannot have answered right fail before anything is sent.
TEST_F(MongoRowsListTest, RefusalsSendNothing) {
  struct Case {
    Json extra;
    const char* code;
  };
  for (const Case& refused : {
           // Unusable values (a direction, a page, a page size) give VALID_002; a $where column or
           // a database other than the connection's gives VALID_001.
           Case{{{"sorts", Json::parse(R"([["n", "SIDEWAYS"]])")}}, "VALID_002"},
           Case{{{"sorts", Json::parse(R"([["$where", "ASC"]])")}}, "VALID_001"},
           Case{{{"databaseName", "other"}}, "VALID_001"},
           Case{{{"page", 0}}, "VALID_002"},
           Case{{{"pageSize", -1}}, "VALID_002"},
           Case{{{"filters", Json::parse(R"([["$where", "=", "1"]])")}}, "VALID_001"},
       }) {
    const Json reply = session_.request("rows_list", args(refused.extra));
    ASSERT_TRUE(reply.contains("err")) << refused.extra.dump() << reply.dump();
    EXPECT_EQ(reply["err"]["code"], refused.code) << refused.extra.dump() << reply.dump();
  }
  // One check covers all the cases, since they share the peer.
  EXPECT_TRUE(peer_->commands("find").empty());
  EXPECT_EQ(session_.finish(), 0);
}

TEST_F(MongoRowsListTest, PagesInFlightTogetherEachGetTheirOwnRows) {
  // All eight requests are sent before any reply is read, and replies are matched by id. 8 * 25 =
  // 200 covers the seeded documents exactly, so a swapped or repeated page would show.
  std::vector<int> ids;
  for (int page = 1; page <= 8; ++page)
    ids.push_back(session_.send("rows_list", args({{"page", page}, {"pageSize", 25}})));
  for (int page = 1; page <= 8; ++page) {
    const Json reply = session_.reply(ids[page - 1]);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(numbers(reply["ok"]), range((page - 1) * 25, 25));
  }
  EXPECT_EQ(session_.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
