/*
 * Runs shell commands through the provider's write, read, paged read and explain calls and checks
 * both the answers and the commands the peer recorded. The fixture's open() starts a peer and
 * connects to it, and write() and read() work on that connection, so open() has to come first.
 * Classification is checked on a separate provider that has not connected, since it works from the
 * text alone. The explain test starts its own peers, because one of them must give a prepared
 * reply.
 */
#include <gtest/gtest.h>

#include "domain/database/explain_result.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Holds one peer and one provider per test, so data and recorded commands do not carry over from
// one test to the next.
class MongoExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps GoogleTest from running the test body, so the tests need no check of
    // their own.
    if (!MongoPeer::available()) GTEST_SKIP() << "the MongoDB peer is not installed";
  }
  // The options, such as seeded collections, are given when the peer is created, so a test passes
  // them here. Until this has run provider_ is null and write() and read() must not be called.
  void open(MongoPeer::Options options = {}) {
    peer_.emplace(options);
    provider_ = connect_mongo(peer_->url("shop"));
  }
  std::uint64_t write(const std::string& text) { return provider_->execute_write(text, {}); }
  QueryResult read(const std::string& text) { return provider_->execute_read(text, {}); }

  // Members are destroyed in reverse order, so provider_ goes first and lets go of its connection
  // while the peer is still there. Swapping the two declarations would reverse that.
  std::optional<MongoPeer> peer_;
  std::unique_ptr<MongoDbProvider> provider_;
};

TEST_F(MongoExecution, WritesAnswerTheirAffectedCounts) {
  open();
  // The cases run in order on one collection, and later counts depend on earlier ones. Two inserts
  // and two upserts make four documents, findOneAndDelete takes one away, and so the first
  // deleteMany reports 3 and the second 0. Moving or adding a case can change the numbers below
  // it.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"db.c.insertMany([{a: 1}, {a: 2}])", 2},
      {"db.c.updateOne({a: 1}, {$set: {a: 1}})", 0},  // matched, unchanged
      {"db.c.updateOne({a: 1}, {$set: {b: 1}})", 1},
      {"db.c.updateOne({a: 9}, {$set: {b: 1}}, {upsert: true})", 1},  // the insert of an upsert counts
      {"db.c.replaceOne({a: 8}, {a: 8}, {upsert: true})", 1},
      {"db.c.findOneAndDelete({a: 2})", 1},
      {"db.c.findOneAndDelete({a: 2})", 0},
      {"db.c.createIndex({a: 1})", 1},
      {"db.runCommand({ping: 1})", 0},
      {"db.c.deleteMany({})", 3},
      {"db.c.deleteMany({})", 0},
      {"db.c.drop()", 1},
  };
  for (const auto& [text, affected] : cases) EXPECT_EQ(write(text), affected) << text;
}

TEST_F(MongoExecution, AVariantAnOperationCannotAnswerIsRefusedBeforeAnythingIsSent) {
  open();
  // Counted after open(), so that commands sent while connecting do not disturb the comparison.
  const std::size_t before = peer_->commands().size();
  expect_app_error([&] { read("db.c.insertOne({a: 1})"); }, AppErrorKind::QUERY_001,
                   "Unexpected command type for query result");
  // The refusal has to come before sending: a drop that reached the server would have taken effect
  // even if its reply were then rejected.
  expect_app_error([&] { read("db.runCommand({drop: 'c'})"); }, AppErrorKind::QUERY_001,
                   "Unexpected command type for query result");
  expect_app_error([&] { write("db.c.find()"); }, AppErrorKind::QUERY_001,
                   "Unexpected command type for affected rows");
  // An unchanged count shows that all three refusals were decided on the parsed command, without a
  // round trip.
  EXPECT_EQ(peer_->commands().size(), before);
  EXPECT_EQ(read("db.c.countDocuments({})").rows.cell(0, 0).int_value, 0);
}

TEST_F(MongoExecution, AnOutputAggregationRunsThroughTheWritePathAndAnswersZero) {
  open();
  write("db.c.insertMany([{a: 1}, {a: 2}])");
  // $out makes the aggregation a write, but it has no affected count to report, so 0 does not mean
  // that nothing happened. The count on the copy below is what shows that the stage ran.
  EXPECT_EQ(write("db.c.aggregate([{$match: {}}, {$out: 'copy'}])"), 0u);
  EXPECT_EQ(read("db.copy.countDocuments({})").rows.cell(0, 0).int_value, 2);
}

TEST_F(MongoExecution, DocumentsBecomeColumnsInByteOrderWithTheIdFirstAndCanonicalCells) {
  open();
  // The documents share no field but _id, and the first gets a generated ObjectId, so the result
  // must merge two different shapes into one set of columns.
  write(
      "db.c.insertMany([{b: 1}, {_id: 1, a: 2.5, Zeta: 'z', when: ISODate('1970-01-01T00:00:00Z'), nested: "
      "{x: 5}}])");
  const QueryResult result = read("db.c.find().sort({_id: 1})");
  std::vector<std::string> names;
  for (const ResultColumn& column : result.columns) names.push_back(column.name);
  // Byte order puts capitals before small letters, so "Zeta" comes ahead of "a". _id is placed
  // first regardless of that order.
  EXPECT_EQ(names, (std::vector<std::string>{"_id", "Zeta", "a", "b", "nested", "when"}));
  EXPECT_TRUE(result.columns[0].primary_key);
  // MongoDB does not let an update change the _id of an existing document, so the column is not
  // offered for editing.
  EXPECT_EQ(result.columns[0].editability, Editability::Readonly);
  EXPECT_EQ(result.columns[1].type, "VARIANT");
  EXPECT_FALSE(result.columns[1].kind.has_value());
  ASSERT_EQ(result.rows.size(), 2u);
  // The document with the number _id sorts first (numbers before ObjectIds).
  EXPECT_EQ(result.rows.cell_json(0, 0), Json::parse(R"({"$numberInt":"1"})"));
  EXPECT_EQ(result.rows.cell_json(0, 1), "z");
  EXPECT_EQ(result.rows.cell_json(0, 2), Json::parse(R"({"$numberDouble":"2.5"})"));
  // This document has no field b, and the gap is filled with null so that the row keeps the same
  // width as the others.
  EXPECT_EQ(result.rows.cell_json(0, 3), nullptr);
  EXPECT_EQ(result.rows.cell_json(0, 4), Json::parse(R"({"x":{"$numberInt":"5"}})"));
  EXPECT_EQ(result.rows.cell_json(0, 5), Json::parse(R"({"$date":{"$numberLong":"0"}})"));
  // The row key is the _id as canonical JSON text, which keeps its type: the number 1 and the
  // string "1" give different keys.
  EXPECT_EQ(result.row_keys.key(0), R"({"$numberInt":"1"})");
  EXPECT_EQ(result.total_rows, 2u);
  EXPECT_EQ(result.page, 1u);
}

TEST_F(MongoExecution, CountsDistinctValuesAndListingsHaveOneColumn) {
  open();
  write("db.c.insertMany([{tag: 7}, {tag: 7}, {tag: 'x'}])");
  const QueryResult count = read("db.c.countDocuments({})");
  EXPECT_EQ(count.columns[0].name, "count");
  // A count has a known type, so the column carries a kind, unlike the document columns above,
  // whose kind is left unset.
  EXPECT_EQ(count.columns[0].kind, ParamKind::Int64);
  EXPECT_EQ(count.rows.cell(0, 0).int_value, 3);
  const QueryResult distinct = read("db.c.distinct('tag')");
  EXPECT_EQ(distinct.columns[0].name, "tag");
  EXPECT_TRUE(distinct.columns[0].unique);
  // Three documents give two rows because the value 7 occurs twice.
  ASSERT_EQ(distinct.rows.size(), 2u);
  EXPECT_EQ(distinct.rows.cell_json(0, 0), Json::parse(R"({"$numberInt":"7"})"));
  const QueryResult databases = read("show dbs");
  EXPECT_EQ(databases.columns[0].name, "database");
  EXPECT_EQ(databases.rows.cell_json(0, 0), "shop");
  // MongoDB accepts listDatabases only on the admin database, so it must go there although the
  // connection is on "shop".
  EXPECT_EQ(peer_->commands("listDatabases").at(0)["db"], "admin");
  const QueryResult collections = read("show collections");
  EXPECT_EQ(collections.columns[0].name, "collection");
  EXPECT_EQ(collections.rows.cell_json(0, 0), "c");
}

TEST_F(MongoExecution, AReadStopsAtTenThousandDocumentsKillsTheCursorAndSaysSo) {
  open({.seeds = {"shop.big:25000"}});
  const QueryResult result = read("db.big.find()");
  // The collection holds 25000 documents, so the cursor still has more when the read reaches
  // 10000. That is why it must be killed, or it would stay open on the server until it timed out,
  // and why the result carries a warning.
  EXPECT_EQ(result.rows.size(), 10000u);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("10000"), std::string::npos);
  EXPECT_EQ(peer_->commands("killCursors").size(), 1u);
  for (const Json& get_more : peer_->commands("getMore")) EXPECT_EQ(get_more["cmd"]["batchSize"], 1000);
  // A cursor that ends exactly at the ceiling is neither killed nor reported.
  EXPECT_TRUE(read("db.big.find().limit(10000)").warnings.empty());
  // Still 1, the kill from the first read: the limited read also returns 10000 documents, but its
  // cursor has ended by itself.
  EXPECT_EQ(peer_->commands("killCursors").size(), 1u);
}

TEST_F(MongoExecution, ThePageWindowIsAddedToTheCommandsOwnSkip) {
  open({.seeds = {"shop.c:500"}});
  // The last two arguments are the page size and the offset. The offset counts from where the
  // command's own skip ends, so the server is sent a skip of 5 + 100 = 105 and a limit of 50.
  const QueryResult page = provider_->execute_read_with_pagination("db.c.find().skip(5)", {}, 50, 100);
  EXPECT_EQ(page.rows.size(), 50u);
  const Json find = peer_->commands("find").back()["cmd"];
  EXPECT_EQ(find["skip"], 105);
  EXPECT_EQ(find["limit"], 50);
  // An own limit keeps the command as written.
  EXPECT_EQ(provider_->execute_read_with_pagination("db.c.find().limit(10)", {}, 50, 100).rows.size(), 10u);
  const QueryResult aggregated =
      provider_->execute_read_with_pagination("db.c.aggregate([{$match: {}}])", {}, 20, 490);
  // Of the 500 seeded documents only 10 lie past offset 490, so the page of 20 comes back short.
  EXPECT_EQ(aggregated.rows.size(), 10u);
}

TEST_F(MongoExecution, StatementsAreClassifiedFromTheParsedCommand) {
  MongoDbProvider provider;
  struct Case {
    const char* text;
    // The four expectations are separate answers. A limit of 0 means no limit to MongoDB, so
    // limited is false, yet the command still names a limit and is not paged. HasOwnLimit is also
    // the answer for commands that cannot be paged at all, such as writes, listings and text that
    // does not parse.
    StatementKind kind;
    bool read_only;
    bool limited;
    PagingEligibility paging;
  };
  // When in doubt the answer is Write: runCommand counts as one even for a ping, and so does a
  // pipeline option that is not a list of stages. A pipeline option that only reads makes the
  // command a Read but keeps it from being paged, while other options leave paging open.
  const Case cases[] = {
      {"db.users.find({})", StatementKind::Read, true, false, PagingEligibility::Eligible},
      {"db.c.find().limit(5)", StatementKind::Read, true, true, PagingEligibility::HasOwnLimit},
      {"db.c.find().limit(0)", StatementKind::Read, true, false, PagingEligibility::HasOwnLimit},
      {"db.c.findOne()", StatementKind::Read, true, false, PagingEligibility::HasOwnLimit},
      {"db.users.insertOne({a: 1})", StatementKind::Write, false, false, PagingEligibility::HasOwnLimit},
      {"db.users.drop()", StatementKind::Ddl, false, false, PagingEligibility::HasOwnLimit},
      {"show dbs", StatementKind::Read, true, false, PagingEligibility::HasOwnLimit},
      {"db.runCommand({ping: 1})", StatementKind::Write, false, false, PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([{$match: {}}, {$merge: 'x'}])", StatementKind::Write, false, false,
       PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([{$match: {}}])", StatementKind::Read, true, false, PagingEligibility::Eligible},
      // What counts is the command that is sent: an option replaces the first argument's stages.
      {"db.c.aggregate([{$match: {}}], {pipeline: [{$out: 'evil'}]})", StatementKind::Write, false, false,
       PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([{$match: {}}], {pipeline: [{$match: {}}, {$merge: {into: 'evil'}}]})",
       StatementKind::Write, false, false, PagingEligibility::HasOwnLimit},
      {"db.getCollection('c').aggregate([], {pipeline: [{$out: 'evil'}]})", StatementKind::Write, false,
       false, PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([{$out: 'evil'}], {pipeline: [{$match: {}}]})", StatementKind::Read, true, false,
       PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([], {pipeline: {$out: 'evil'}})", StatementKind::Write, false, false,
       PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([], {pipeline: [5]})", StatementKind::Write, false, false,
       PagingEligibility::HasOwnLimit},
      {"db.c.aggregate([{$match: {}}], {aggregate: 'other', allowDiskUse: true})", StatementKind::Read, true,
       false, PagingEligibility::Eligible},
      {"db.runCommand({aggregate: 'c', pipeline: [], cursor: {}})", StatementKind::Write, false, false,
       PagingEligibility::HasOwnLimit},
      {"SELECT 1", StatementKind::Unknown, false, false, PagingEligibility::HasOwnLimit},
  };
  for (const Case& c : cases) {
    const StatementClassification classification = provider.classify_statement(c.text);
    EXPECT_EQ(classification.kind, c.kind) << c.text;
    EXPECT_EQ(classification.is_read_only, c.read_only) << c.text;
    EXPECT_EQ(provider.has_row_limit(c.text), c.limited) << c.text;
    EXPECT_EQ(provider.paging_eligibility(c.text), c.paging) << c.text;
  }
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST(MongoExplain, APlannerReplyAndAnAggregationsStageListBecomeTrees) {
  QM_REQUIRE_MONGO_PEER();
  {
    MongoPeer peer(MongoPeer::Options{});
    auto provider = connect_mongo(peer.url("shop"));
    const ExplainResult plan = provider->explain("db.c.find({a: 1})");
    ASSERT_TRUE(plan.tree);
    EXPECT_EQ(plan.tree->label, "COLLSCAN");
    EXPECT_EQ(plan.tree->detail, "forward");
    // The queryPlanner verbosity asks for the chosen plan without running the query.
    EXPECT_EQ(peer.commands("explain").at(0)["cmd"]["verbosity"], "queryPlanner");
  }
  // The prepared reply has a list of stages instead of a single plan, and its last entry, 7, is
  // not an object, to check that an odd entry does not break the tree.
  MongoPeer peer(
      MongoPeer::Options{.explain_reply = R"({"stages": [{"$cursor": {}}, {"$group": {"_id": null}}, 7],
                                                       "ok": 1})"});
  auto provider = connect_mongo(peer.url("shop"));
  const ExplainResult plan = provider->explain("db.c.aggregate([{$group: {_id: null}}])");
  ASSERT_TRUE(plan.tree);
  // A stage list has no root of its own, so the tree gets a "Pipeline" node with one child per
  // entry. A child is labelled with its stage's key, and the entry 7, which has none, falls back
  // to "stage".
  EXPECT_EQ(plan.tree->label, "Pipeline");
  ASSERT_EQ(plan.tree->children.size(), 3u);
  EXPECT_EQ(plan.tree->children[0].label, "$cursor");
  EXPECT_EQ(plan.tree->children[1].label, "$group");
  EXPECT_EQ(plan.tree->children[2].label, "stage");
  // The raw text keeps the whole reply in its original key order with plain numbers, including the
  // entry the tree could not name.
  EXPECT_EQ(plan.raw, R"({"stages":[{"$cursor":{}},{"$group":{"_id":null}},7],"ok":1})");
}

}  // namespace
}  // namespace quillmere::testing
