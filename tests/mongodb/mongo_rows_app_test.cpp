/*
 * Browses and edits a MongoDB collection through the application's row commands, the way a front
 * end would. Every test gets its own peer with ten documents and two connections to it, one
 * writable and one read-only. Requests go through the session, and their effect is checked in the
 * replies and, for refused writes, in the peer's command log.
 */
#include <gtest/gtest.h>

#include "mongodb/mongo_fixture.h"
#include "support/process_session.h"

namespace quillmere::testing {
namespace {

// Builds the Extended JSON form in which the integer _id cells are compared: int32(9) is
// {"$numberInt": "9"}.
Json int32(int n) { return Json{{"$numberInt", std::to_string(n)}}; }

class MongoRowsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MongoPeer::available()) GTEST_SKIP() << "the MongoDB peer is not installed";
    peer_ = std::make_unique<MongoPeer>(MongoPeer::Options{.seeds = {"shop.c:10"}});
    id_ = connect("Mongo rows", false);
    read_only_ = connect("Mongo rows read-only", true);
  }

  // Creates and opens a connection and returns its id. The checks are EXPECT because ASSERT
  // returns without a value and so does not compile in a function that returns a string.
  std::string connect(const std::string& name, bool read_only) {
    const Json created =
        session_.request("connections_create",
                         {{"data",
                           {{"name", name},
                            {"type", "mongodb"},
                            {"readOnly", read_only},
                            {"config", {{"type", "mongodb"}, {"connectionString", peer_->url("shop")}}}}}});
    EXPECT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];
    EXPECT_TRUE(session_.request("connections_connect", {{"id", id}}).contains("ok"));
    return id;
  }

  // Fills in the target shared by all row commands, which each caller therefore leaves out of
  // args; an empty id selects the writable connection.
  Json rows(const std::string& command, Json args, const std::string& id = "") {
    args["connectionId"] = id.empty() ? id_ : id;
    args["databaseName"] = "shop";
    args["table"] = "c";
    return session_.request(command, args);
  }

  // The first column (_id) of each row of a page.
  std::vector<Json> ids(const Json& page) {
    std::vector<Json> out;
    for (const Json& row : page["ok"]["rows"]) out.push_back(row[0]);
    return out;
  }

  // Members are destroyed in reverse order, so the session goes before the peer its connections
  // point to.
  std::unique_ptr<MongoPeer> peer_;
  QuillmereSession session_;
  std::string id_;
  std::string read_only_;
};

TEST_F(MongoRowsApp, ACollectionIsBrowsedSortedAndPaged) {
  struct Case {
    Json sorts;
    int page;
    std::vector<Json> ids;
  };
  // With three rows to a page, descending n gives 9, 8, 7 and then 6, 5, 4 on page 2. In the
  // two-column sort 7 and 0 share the first tag, and 8 opens the next one, since n falls only
  // within a tag. An empty direction sorts ascending, and lower case is accepted.
  const Case cases[] = {
      {Json::parse(R"([["n", "DESC"]])"), 1, {int32(9), int32(8), int32(7)}},
      {Json::parse(R"([["n", "desc"]])"), 2, {int32(6), int32(5), int32(4)}},
      {Json::parse(R"([{"column": "tag", "direction": "ASC"}, {"column": "n", "direction": "DESC"}])"),
       1,
       {int32(7), int32(0), int32(8)}},
      {Json::parse(R"([["n", ""]])"), 1, {int32(0), int32(1), int32(2)}},
  };
  for (const Case& c : cases) {
    const Json page = rows("rows_list", {{"sorts", c.sorts}, {"page", c.page}, {"pageSize", 3}});
    ASSERT_TRUE(page.contains("ok")) << page.dump();
    EXPECT_EQ(ids(page), c.ids) << c.sorts.dump();
  }
}

TEST_F(MongoRowsApp, RowsAreInsertedUpdatedAndDeletedLikeATablesRows) {
  const Json inserted = rows("rows_insert", {{"data", {{"_id", 100}, {"n", 100}, {"tag", "new"}}}});
  ASSERT_TRUE(inserted.contains("ok")) << inserted.dump();
  EXPECT_EQ(inserted["ok"]["rowsAffected"], 1);
  const Json updated = rows("rows_update", {{"primaryKey", {{"_id", 100}}}, {"data", {{"tag", "renamed"}}}});
  ASSERT_TRUE(updated.contains("ok")) << updated.dump();
  // Update and delete answer with the bare count, while insert wraps it in rowsAffected.
  EXPECT_EQ(updated["ok"], 1);
  const Json found = rows("rows_list", {{"filters", Json::parse(R"([["_id", "=", 100]])")}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  ASSERT_EQ(found["ok"]["rows"].size(), 1u);
  // The cells follow the column order _id, n, tag, so index 2 is the tag.
  EXPECT_EQ(found["ok"]["rows"][0][2], "renamed");
  const Json deleted = rows("rows_delete", {{"primaryKey", {{"_id", 100}}}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  EXPECT_EQ(deleted["ok"], 1);
  // A page of 50 holds the whole collection, so 10 rows means just the inserted one is gone.
  EXPECT_EQ(rows("rows_list", {{"pageSize", 50}})["ok"]["rows"].size(), 10u);

  // A key that is an operator is no key; no data is no change.
  EXPECT_EQ(rows("rows_delete", {{"primaryKey", {{"$where", "1"}}}})["err"]["code"], "VALID_001");
  EXPECT_EQ(rows("rows_update", {{"primaryKey", {{"_id", 1}}}, {"data", Json::object()}})["err"]["message"],
            "No data provided for update");
  // An empty MongoDB filter matches every document, so an empty key must be refused rather than
  // passed on as one.
  EXPECT_EQ(rows("rows_delete", {{"primaryKey", Json::object()}})["err"]["message"],
            "No primary key provided for deletion");

  // A read-only connection refuses every change before the server sees it.
  const std::size_t writes =
      peer_->commands("insert").size() + peer_->commands("update").size() + peer_->commands("delete").size();
  EXPECT_EQ(rows("rows_insert", {{"data", {{"_id", 200}}}}, read_only_)["err"]["code"], "QUERY_010");
  EXPECT_EQ(
      rows("rows_update", {{"primaryKey", {{"_id", 1}}}, {"data", {{"n", 5}}}}, read_only_)["err"]["code"],
      "QUERY_010");
  EXPECT_EQ(rows("rows_delete", {{"primaryKey", {{"_id", 1}}}}, read_only_)["err"]["code"], "QUERY_010");
  // The writes made earlier in this test are in the log too, so the total is compared with the one
  // taken before the refusals, not with zero.
  EXPECT_EQ(
      peer_->commands("insert").size() + peer_->commands("update").size() + peer_->commands("delete").size(),
      writes);
}

}  // namespace
}  // namespace quillmere::testing
