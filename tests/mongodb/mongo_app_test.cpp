#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mongodb/mongo_fixture.h"
#include "support/delaying_proxy.h"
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

// Names and literals the driver or libbson would silently change are refused as a front end sends
// them: a NUL in a database name (which would name "victim"), a Decimal128 text that is no number.
TEST(MongoApp, NamesHoldingNulAndInvalidDecimalTextAreRefused) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"victim.c:2"}});
  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data",
                              {{"name", "Mongo names"},
                               {"type", "mongodb"},
                               {"config", {{"type", "mongodb"}, {"connectionString", peer.url("shop")}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  const std::string cut_name("victim\0x", 8);
  for (const char* command : {"databases_drop", "databases_create"}) {
    const Json refused = session.request(command, {{"connectionId", id}, {"databaseName", cut_name}});
    ASSERT_TRUE(refused.contains("err")) << command << ": " << refused.dump();
    EXPECT_EQ(refused["err"]["code"], "VALID_001") << command;
  }
  EXPECT_TRUE(peer.commands("dropDatabase").empty());
  EXPECT_TRUE(peer.commands("create").empty());
  for (const char* text :
       {"db.c.insertOne({v: NumberDecimal('abc')})", "db.c.insertOne({v: {$numberDecimal: '1E6145'}})"}) {
    const Json refused = session.request("db_queries_execute", {{"connectionId", id}, {"query", text}});
    ASSERT_TRUE(refused.contains("err")) << text;
    EXPECT_EQ(refused["err"]["code"], "QUERY_001") << text;
    EXPECT_NE(refused["err"]["message"].get<std::string>().find("is not a Decimal128 number"),
              std::string::npos)
        << refused.dump();
  }
  EXPECT_TRUE(peer.commands("insert").empty());
  EXPECT_EQ(session.finish(), 0);
}

// A find the server never answers, as a front end meets it: the cancel answers, the statement
// answers QUERY_002 at once, and the connection serves the next command.
TEST(MongoApp, ACancelledStatementTheServerNeverAnswersEndsAndTheConnectionServesTheNext) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:4"}, .hostile = "silent"});
  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data",
                              {{"name", "Mongo silent"},
                               {"type", "mongodb"},
                               {"config", {{"type", "mongodb"}, {"connectionString", peer.url("shop")}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  const int stuck = session.send(
      "db_queries_execute",
      {{"connectionId", id}, {"query", "db.c.find()"}, {"options", {{"queryId", "stuck-find"}}}});
  bool sent = false;
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = !peer.commands("find").empty();
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(sent);
  const Json cancelled = session.request("db_queries_cancel", {{"queryId", "stuck-find"}}, 20);
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  const Json answer = session.reply(stuck, 20);
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["code"], "QUERY_002");

  const Json next =
      session.request("db_queries_execute", {{"connectionId", id}, {"query", "db.c.countDocuments({})"}}, 20);
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_EQ(next["ok"]["rows"][0][0], 4);
  EXPECT_EQ(session.finish(), 0);
}

// A disconnect or delete while the connect's first exchange waits on a link that answers nothing
// answers at once and ends the connect well before the driver's own 10 s server selection: the
// connect answers that the connection is gone (CONN_008 after a disconnect, RES_001 after a delete).
TEST(MongoApp, ADisconnectOrDeleteEndsAConnectOnAStalledLink) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:1"}});
  DelayingProxy stalled("127.0.0.1", static_cast<std::uint16_t>(peer.port()), std::chrono::milliseconds(0));
  stalled.set_stalled(true);
  const std::string url = "mongodb://127.0.0.1:" + std::to_string(stalled.port()) + "/shop";
  QuillmereSession session;
  for (const auto& [ending, code] :
       {std::pair{"connections_disconnect", "CONN_008"}, std::pair{"connections_delete", "RES_001"}}) {
    SCOPED_TRACE(ending);
    const Json created = session.request("connections_create",
                                         {{"data",
                                           {{"name", std::string("Mongo stalled, ") + ending},
                                            {"type", "mongodb"},
                                            {"config", {{"type", "mongodb"}, {"connectionString", url}}}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];
    const int connecting = session.send("connections_connect", {{"id", id}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the connect waits on the link
    const Json ended = session.request(ending, {{"id", id}}, 5);
    EXPECT_TRUE(ended.contains("ok")) << ended.dump();
    const Json connected = session.reply(connecting, 5);
    ASSERT_TRUE(connected.contains("err")) << connected.dump();
    EXPECT_EQ(connected["err"].value("code", ""), code) << connected.dump();
  }
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
