#include <gtest/gtest.h>

#include "mongodb/mongo_fixture.h"
#include "support/process_session.h"

namespace quillmere::testing {
namespace {

// The executable as a front end drives it: a MongoDB connection, queries (several in flight at
// once), a collection's structure, and text that is not a command.
TEST(MongoApp, TheExecutableRunsShellCommandsAndDescribesCollections) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset", .seeds = {"shop.c:200"}});
  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data",
                              {{"name", "Mongo"},
                               {"type", "mongodb"},
                               {"config", {{"type", "mongodb"}, {"connectionString", peer.url("shop")}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  const Json found =
      session.request("db_queries_execute", {{"connectionId", id}, {"query", "db.c.find({n: {$lt: 3}})"}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["totalRows"], 3);
  EXPECT_EQ(found["ok"]["columns"][0]["name"], "_id");
  EXPECT_EQ(found["ok"]["rows"][1][1], Json::parse(R"({"$numberInt":"1"})"));

  std::vector<int> ids;
  for (int n = 0; n < 8; ++n) {
    ids.push_back(
        session.send("db_queries_execute",
                     {{"connectionId", id},
                      {"query", "db.c.countDocuments({n: {$gte: " + std::to_string(n * 25) + "}})"}}));
  }
  for (int n = 0; n < 8; ++n) {
    const Json reply = session.reply(ids[n]);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["rows"][0][0], 200 - n * 25);
  }

  const Json structure = session.request("structures_get_table",
                                         {{"connectionId", id}, {"databaseName", "shop"}, {"table", "c"}});
  ASSERT_TRUE(structure.contains("ok")) << structure.dump();
  EXPECT_EQ(structure["ok"]["type"], "Document");
  EXPECT_EQ(structure["ok"]["data"]["fields"][0]["path"], "_id");
  EXPECT_EQ(structure["ok"]["data"]["sampleSize"], 100);

  for (const char* hostile :
       {"SELECT * FROM c", "db.c.find({$where: 'x'}", "db.c.find(" /* unterminated */}) {
    const Json refused = session.request("db_queries_execute", {{"connectionId", id}, {"query", hostile}});
    ASSERT_TRUE(refused.contains("err")) << hostile;
    EXPECT_EQ(refused["err"]["code"], "QUERY_001");
  }
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
