/*
 * Gives the provider a fixed server reply and checks what it makes of it: an error with its code
 * and text, rows with a warning, or a plan tree. A test first requires the scripted peer, then
 * builds it from the reply's JSON, connects a provider and makes the call. The peer's record of
 * commands shows what was sent. The connection's own opening traffic does not count there, so an
 * empty record means the call itself sent nothing.
 */
#include <gtest/gtest.h>

#include "domain/database/explain_result.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// mockupdb gives the exact replies; it runs on Debian's own Python.
bool scripted_peer_available() {
  // The shell returns 0 only if the interpreter starts and the import works. The check runs anew
  // at each use.
  return std::system("/usr/bin/python3 -c 'import mockupdb' 2>/dev/null") == 0;
}

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, so inside a
// helper the test body would simply go on. Under CI a missing package is a failure, because a skip
// could pass unnoticed. The do/while makes it one statement.
#define QM_REQUIRE_SCRIPTED_PEER()                                                \
  do {                                                                            \
    if (!scripted_peer_available()) {                                             \
      if (running_under_ci()) FAIL() << "python3-mockupdb is not installed";      \
      GTEST_SKIP() << "python3-mockupdb is not installed (scripts/install-deps)"; \
    }                                                                             \
  } while (false)

TEST(MongoScriptedReplies, ARefusalWithADoubleOkCarriesTheServersMessage) {
  QM_REQUIRE_SCRIPTED_PEER();
  struct Case {
    const char* reply;
    const char* message;
  };
  // An "ok" of zero is a refusal whatever its numeric type, with a stand-by text when errmsg is
  // absent. An "ok" of 1 is still an error when writeErrors or writeConcernError is present.
  const Case cases[] = {
      {R"({"ok": {"$numberDouble": "0.0"}, "errmsg": "boom"})", "MongoDB command error: boom"},
      {R"({"ok": {"$numberDouble": "0.0"}})", "MongoDB command error: Unknown error"},
      {R"({"ok": {"$numberInt": "0"}, "errmsg": "int zero"})", "MongoDB command error: int zero"},
      {R"({"ok": 1, "n": 0, "writeErrors": [{"index": 0, "code": 11000, "errmsg": "E11000 duplicate key"}]})",
       "MongoDB command error: E11000 duplicate key"},
      {R"({"ok": 1, "n": 1, "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}})",
       "MongoDB command error: waiting for replication timed out"},
      // A reply that does not say whether the command ran is no success either.
      {R"({"ok": "0", "n": 1})",
       "MongoDB command error: the server's reply has an \"ok\" field of type String, not a number"},
      {R"({"ok": "1", "n": 1})",
       "MongoDB command error: the server's reply has an \"ok\" field of type String, not a number"},
      {R"({"ok": null, "n": 1})",
       "MongoDB command error: the server's reply has an \"ok\" field of type Null, not a number"},
  };
  for (const Case& c : cases) {
    // The reply is fixed when the peer is made, so each case needs its own peer and provider.
    MongoPeer peer = MongoPeer::scripted(c.reply);
    auto provider = connect_mongo(peer.url("shop"));
    expect_app_error([&] { provider->execute_write("db.c.insertOne({a: 1})", {}); }, AppErrorKind::QUERY_001,
                     c.message);
  }
}

TEST(MongoScriptedReplies, ABatchOfPlainValuesIsNoRowsAndAWarningSaysSo) {
  QM_REQUIRE_SCRIPTED_PEER();
  // Two of the three batch entries are not documents, which leaves one row and a warning that
  // counts 2. Cursor id 0 tells the client that there is nothing more to fetch.
  MongoPeer peer = MongoPeer::scripted(
      R"({"cursor": {"firstBatch": [1, "two", {"_id": 3}], "id": {"$numberLong": "0"}, "ns": "shop.c"}, "ok": 1})");
  auto provider = connect_mongo(peer.url("shop"));
  const QueryResult result = provider->execute_read("db.c.find()", {});
  EXPECT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{
                "The server's reply held 2 value(s) that are not documents; they are not shown "
                "as rows."}));
  // A streamed read says the same in its chunk.
  std::vector<std::string> streamed;
  provider->execute_read_streaming(
      "db.c.find()", {}, 10, [&](QueryResult chunk) { streamed = chunk.warnings; }, std::nullopt);
  EXPECT_EQ(streamed, result.warnings);
}

TEST(MongoScriptedReplies, ADroppedSocketIsALostConnection) {
  QM_REQUIRE_SCRIPTED_PEER();
  MongoPeer peer = MongoPeer::scripted("");
  auto provider = connect_mongo(peer.url("shop"));
  expect_app_error([&] { provider->execute_read("db.c.find()", {}); }, AppErrorKind::CONN_011,
                   "Connection lost - the database server is unreachable");
}

TEST(MongoScriptedReplies, AWriteGivenToTheReadPathSendsNothing) {
  QM_REQUIRE_SCRIPTED_PEER();
  // This peer would answer the insert with success, so the exception below can only come from the
  // provider's own check of the statement.
  MongoPeer peer = MongoPeer::scripted(R"({"ok": 1, "n": 1})");
  auto provider = connect_mongo(peer.url("shop"));
  EXPECT_THROW(provider->execute_read("db.c.insertOne({a: 1})", {}), AppError);
  EXPECT_TRUE(peer.commands().empty());
}

TEST(MongoScriptedReplies, AnExplainOfAFetchOverAnIndexScanBecomesItsPlanTree) {
  QM_REQUIRE_SCRIPTED_PEER();
  // Numbers come as $numberInt, $numberDouble, $numberLong and plain JSON, and all must be read.
  // Only executionStats carries the counts expected below; queryPlanner has bare stage names.
  MongoPeer peer = MongoPeer::scripted(R"({
    "queryPlanner": {"winningPlan": {"stage": "FETCH", "inputStage": {"stage": "IXSCAN", "indexName": "a_1"}}},
    "executionStats": {"executionStages": {
      "stage": "FETCH", "nReturned": {"$numberInt": "3"}, "executionTimeMillisEstimate": {"$numberDouble": "12.7"},
      "docsExamined": {"$numberLong": "3"},
      "inputStage": {"stage": "IXSCAN", "indexName": "a_1", "direction": "forward", "nReturned": 3,
                     "executionTimeMillisEstimate": 0, "keysExamined": 3}}},
    "ok": 1})");
  auto provider = connect_mongo(peer.url("shop"));
  const ExplainResult plan = provider->explain_analyze("db.c.find({a: 1})");
  EXPECT_EQ(plan.format, ExplainFormat::Json);
  EXPECT_EQ(plan.query, "db.c.find({a: 1})");
  ASSERT_TRUE(plan.tree);
  EXPECT_EQ(plan.tree->label, "FETCH");
  // The estimate of 12.7 ms loses its fraction and is not rounded up to 13. A metric appears only
  // if its stage reports it: FETCH has docs but no keys, IXSCAN the reverse.
  EXPECT_EQ(plan.tree->metrics, (std::vector<PlanMetric>{{"returned", "3"}, {"ms", "12"}, {"docs", "3"}}));
  ASSERT_EQ(plan.tree->children.size(), 1u);
  const PlanNode& scan = plan.tree->children[0];
  EXPECT_EQ(scan.label, "IXSCAN");
  // The escaped bytes are the UTF-8 form of the middle dot that separates the parts of the detail.
  EXPECT_EQ(scan.detail, "index: a_1 \xC2\xB7 forward");
  EXPECT_EQ(scan.metrics, (std::vector<PlanMetric>{{"returned", "3"}, {"ms", "0"}, {"keys", "3"}}));
  // The raw reply is compact relaxed Extended JSON.
  EXPECT_NE(plan.raw.find(R"("nReturned":3)"), std::string::npos);
  const std::vector<Json> sent = peer.commands("explain");
  ASSERT_EQ(sent.size(), 1u);
  // At this verbosity the server really runs the query to measure it, which is why explain_analyze
  // refuses a pipeline that ends in $out.
  EXPECT_EQ(sent[0]["cmd"]["verbosity"], "executionStats");
  EXPECT_EQ(sent[0]["cmd"]["explain"]["find"], "c");
}

TEST(MongoScriptedReplies, ExplainRefusesWhatItCannotExplainBeforeSending) {
  QM_REQUIRE_SCRIPTED_PEER();
  MongoPeer peer = MongoPeer::scripted(R"({"ok": 1})");
  auto provider = connect_mongo(peer.url("shop"));
  expect_app_error([&] { provider->explain("db.c.estimatedDocumentCount()"); }, AppErrorKind::RES_003,
                   "Only find/aggregate/count/distinct queries can be explained");
  expect_app_error([&] { provider->explain_analyze("db.c.aggregate([{$match: {}}, {$out: 'copy'}])"); },
                   AppErrorKind::RES_003,
                   "Aggregations with a $out/$merge stage write data and cannot be measured");
  // This must come before the next call, which does send a command.
  EXPECT_TRUE(peer.commands().empty());
  // A plain explain does not run the pipeline, so $out is allowed here. The reply holds no plan,
  // which gives an empty tree and no error.
  EXPECT_FALSE(provider->explain("db.c.aggregate([{$match: {}}, {$out: 'copy'}])").tree.has_value());
}

}  // namespace
}  // namespace quillmere::testing
