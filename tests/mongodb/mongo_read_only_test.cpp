#include <gtest/gtest.h>

#include "mongodb/mongo_fixture.h"
#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// A read-only connection as a front end drives it: every form whose sent command writes is
// refused before the server sees it, whichever way the writing stage reaches the command.
TEST(MongoReadOnly, EveryFormThatWritesIsRefusedBeforeTheServerSeesIt) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:5"}});
  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data",
                              {{"name", "Mongo RO"},
                               {"type", "mongodb"},
                               {"readOnly", true},
                               {"config", {{"type", "mongodb"}, {"connectionString", peer.url("shop")}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  const char* refused[] = {
      "db.c.aggregate([{$match: {}}], {pipeline: [{$out: 'evil'}]})",
      "db.c.aggregate([{$match: {}}], {pipeline: [{$merge: {into: 'evil'}}]})",
      "db.getCollection('c').aggregate([{$match: {}}], {pipeline: [{$out: 'evil'}]})",
      "db.c.aggregate([{$match: {}}, {$out: 'evil'}])",
      "db.runCommand({aggregate: 'c', pipeline: [{$out: 'evil'}], cursor: {}})",
      "db.runCommand({ping: 1, comment: 'typed in the editor'})",
      "db.c.insertOne({a: 1})",
  };
  for (const char* text : refused) {
    const Json reply = session.request("db_queries_execute", {{"connectionId", id}, {"query", text}});
    ASSERT_TRUE(reply.contains("err")) << text << ": " << reply.dump();
    EXPECT_EQ(reply["err"]["code"], "QUERY_010") << text;
  }
  // Measuring runs the statement: the same forms are refused there too.
  for (const char* text : {refused[0], refused[2]}) {
    const Json reply = session.request("db_queries_explain_analyze", {{"connectionId", id}, {"query", text}});
    ASSERT_TRUE(reply.contains("err")) << text << ": " << reply.dump();
  }
  EXPECT_TRUE(peer.commands("aggregate").empty());
  EXPECT_TRUE(peer.commands("insert").empty());
  // The provider pings the server itself (the heartbeat may come at any time): only the typed
  // one, known by its comment, must not have reached the server.
  for (const Json& ping : peer.commands("ping")) EXPECT_FALSE(ping["cmd"].contains("comment")) << ping.dump();
  for (const Json& explain : peer.commands("explain")) {
    EXPECT_EQ(explain["cmd"]["verbosity"], "queryPlanner") << explain.dump();
  }

  // A read stays a read, also when an option names another collection.
  const Json read =
      session.request("db_queries_execute",
                      {{"connectionId", id},
                       {"query", "db.x.aggregate([{$match: {}}], {aggregate: 'c', allowDiskUse: true})"}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["totalRows"], 5);
  EXPECT_EQ(session.finish(), 0);
}

// The export's read sends the user's text too: a pipeline that writes its output is refused there
// with the editor's refusal, and the peer never receives it; a plain read still exports.
TEST(MongoReadOnly, TheExportsReadRefusesAPipelineThatWrites) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}});
  TempDir dir;
  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data",
                              {{"name", "Mongo RO export"},
                               {"type", "mongodb"},
                               {"readOnly", true},
                               {"config", {{"type", "mongodb"}, {"connectionString", peer.url("shop")}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  const auto export_of = [&](const std::string& query) {
    return session.request("exports_query",
                           {{"connectionId", id},
                            {"query", query},
                            {"databaseName", "shop"},
                            {"format", "json"},
                            {"options", {{"filePath", (dir.path() / "out.json").string()}}}});
  };
  for (const char* text : {"db.c.aggregate([{$match: {}}, {$out: 'evil'}])",
                           "db.c.aggregate([{$match: {}}, {$merge: {into: 'evil'}}])",
                           "db.c.aggregate([{$match: {}}], {pipeline: [{$out: 'evil'}]})"}) {
    SCOPED_TRACE(text);
    const Json reply = export_of(text);
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    EXPECT_EQ(reply["err"]["code"], "QUERY_010");
    EXPECT_EQ(reply["err"]["message"],
              "Connection 'Mongo RO export' is in read-only mode. Write queries are not allowed.");
  }
  EXPECT_TRUE(peer.commands("aggregate").empty());
  const Json read = export_of("db.c.aggregate([{$match: {}}])");
  EXPECT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(peer.commands("aggregate").size(), 1u);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
