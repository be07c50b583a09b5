/*
 * Pins the exact shell text the MongoDB provider builds for table reads, cell updates, truncates
 * and drops, along with the errors for input it refuses. The string comparisons use a provider
 * that has not connected, so they run without a peer. The last test connects to a peer and feeds
 * built statements back into execute_read and execute_write, which shows that the text parses and
 * has its effect as well as matching a string.
 */
#include <gtest/gtest.h>

#include "domain/database/cancel_report.h"
#include "domain/database/filter_condition.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/truncate_options.h"
#include "domain/database/update_cell_statement.h"
#include "mongodb/mongo_fixture.h"
#include "providers/database/mongodb/provider/mongo_filter.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Leaving out columns gives a find with no projection argument; passing them adds a second
// argument.
std::string select_of(const std::vector<FilterCondition>& filters,
                      const std::optional<std::vector<std::string>>& columns = std::nullopt) {
  return MongoDbProvider().build_table_select(std::nullopt, "c", filters, columns, std::nullopt);
}

TEST(MongoBuilders, TableFiltersBecomeOneFilterDocument) {
  // The comparison is on whole strings, so the order of keys, the spacing and the escaping are all
  // part of what is pinned. Two conditions on one field need $and because a single object would
  // hold the key "a" twice. For LIKE, "a%b_c" becomes "^a.*b.c$": % turns into .*, _ into a dot,
  // and the anchors make it match the whole value. The number 1.5 is first made text, then its dot
  // is escaped, and JSON doubles that backslash.
  const std::pair<std::vector<FilterCondition>, const char*> cases[] = {
      {{}, R"(db.getCollection("c").find({}))"},
      {{{"a", "=", 5}, {"b", "!=", "x"}}, R"(db.getCollection("c").find({"a":5,"b":{"$ne":"x"}}))"},
      {{{"a", "IN", 3}, {"b", "NOT IN", Json::array({1, 2})}},
       R"(db.getCollection("c").find({"a":{"$in":[3]},"b":{"$nin":[1,2]}}))"},
      {{{"a", "LIKE", "a%b_c"}}, R"(db.getCollection("c").find({"a":{"$regex":"^a.*b.c$","$options":"i"}}))"},
      {{{"a", "NOT LIKE", 1.5}},
       R"(db.getCollection("c").find({"a":{"$not":{"$regex":"^1\\.5$","$options":"i"}}}))"},
      {{{"a", "IS NULL", std::nullopt}, {"b", "exists", std::nullopt}, {"c", "not exists", std::nullopt}},
       R"(db.getCollection("c").find({"a":{"$eq":null},"b":{"$exists":true},"c":{"$exists":false}}))"},
      // Operators are matched exactly; a needed operand may not be missing.
      {{{"a", "like", "x"}, {"b", "EXISTS", std::nullopt}, {"c", "<", std::nullopt}},
       R"(db.getCollection("c").find({}))"},
      // Every condition on one field is kept.
      {{{"a", ">", 5}, {"a", "<", 10}},
       R"(db.getCollection("c").find({"$and":[{"a":{"$gt":5}},{"a":{"$lt":10}}]}))"},
      // An object operand of "=" is a value, never operators.
      {{{"a", "=", Json::parse(R"({"$gt":0})")}}, R"(db.getCollection("c").find({"a":{"$eq":{"$gt":0}}}))"},
      {{{"name", "=", "é\"q"}}, R"(db.getCollection("c").find({"name":"é\"q"}))"},
  };
  for (const auto& [filters, expected] : cases) EXPECT_EQ(select_of(filters), expected);
  // Here the column name would become a top-level key of the filter document, where MongoDB takes
  // $where as JavaScript to run. The builder therefore throws instead of leaving the condition out
  // as it does for an unknown operator.
  expect_app_error(
      [] {
        select_of({{"$where", "=", "sleep(1)"}});
      },
      AppErrorKind::VALID_001,
      "The filter column '$where' starts with '$', which MongoDB reads as an operator; filter on a field "
      "name instead");
}

TEST(MongoBuilders, ProjectionsCollectionNamesAndTheOtherStatements) {
  // The repeated "name" appears once in the projection. MongoDB returns _id unless told otherwise,
  // so "_id":0 is added when the caller did not ask for it.
  EXPECT_EQ(select_of({}, std::vector<std::string>{"name", "age", "name"}),
            R"(db.getCollection("c").find({}, {"name":1,"age":1,"_id":0}))");
  EXPECT_EQ(select_of({}, std::vector<std::string>{"name", "_id"}),
            R"(db.getCollection("c").find({}, {"name":1,"_id":1}))");
  MongoDbProvider provider;
  // The collection name goes into a quoted JSON string, so its quotes are escaped while the dot,
  // brackets and slash stay as they are. Truncating is a deleteMany with an empty filter, which
  // leaves the collection and its indexes in place.
  EXPECT_EQ(provider.truncate_table("", "a.b[\"c\"]/d", {}),
            (std::vector<std::string>{R"(db.getCollection("a.b[\"c\"]/d").deleteMany({}))"}));
  EXPECT_EQ(provider.drop_object("", "c", DropObjectType::Collection, std::nullopt),
            (std::vector<std::string>{R"(db.getCollection("c").drop())"}));
  expect_app_error([&] { provider.drop_object("", "v", DropObjectType::View, std::nullopt); },
                   AppErrorKind::VALID_001, "MongoDB can only drop collections, not 'view'");
  // A plain string key is compared directly, but an object key such as an ObjectId is wrapped in
  // $eq, the same rule the table filters follow for object operands.
  EXPECT_EQ(provider.build_update_cell_sql("c", {"_id"}, "k\"1", "f", 2).sql,
            R"(db.getCollection("c").updateOne({"_id":"k\"1"}, {"$set":{"f":2}}))");
  EXPECT_EQ(
      provider
          .build_update_cell_sql("c", {"_id"}, Json::parse(R"({"$oid":"65a1b2c3d4e5f60718293a4b"})"), "f", 2)
          .sql,
      R"(db.getCollection("c").updateOne({"_id":{"$eq":{"$oid":"65a1b2c3d4e5f60718293a4b"}}}, {"$set":{"f":2}}))");
  // Parentheses are regex syntax and must be escaped to match literally: "(50%)" becomes an
  // escaped bracket, 50, then .* for the percent sign, then the closing escaped bracket.
  EXPECT_EQ(like_to_regex("(50%)"), R"(^\(50.*\)$)");
}

TEST(MongoBuilders, TheProvidersConstantAnswers) {
  MongoDbProvider provider;
  EXPECT_EQ(provider.display_name(), "MongoDB");
  EXPECT_FALSE(provider.is_sql());
  EXPECT_TRUE(provider.supports_open_table_streaming());
  const MetadataQueries queries = provider.metadata_queries();
  // These are fixed texts that hold whether or not the provider is connected. The database size
  // has no query at all, so a caller must check the optional before using it.
  EXPECT_EQ(queries.table_count, "SELECT 0 as count");
  EXPECT_EQ(queries.server_version, "SELECT 'unknown' as version");
  EXPECT_FALSE(queries.database_size.has_value());
  EXPECT_EQ(provider.structure_log_labels("", "c"),
            (StructureLogLabels{"-- COLLECTION STRUCTURE: c", "-- COLLSTATS: c"}));
  // No operation runs under that id (a running one is stopped: see the stall tests).
  EXPECT_EQ(provider.cancel_query("q1"), (CancelReport{CancelOutcome::NotTracked, false, false}));
}

TEST(MongoBuilders, BuiltStatementsRunAgainstTheServer) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  // The two rows cover both key forms of the update builder: an ObjectId, which is an object in
  // JSON, and a string that holds a quote.
  std::vector<Json> rows = {Json::parse(R"({"_id":{"$oid":"65a1b2c3d4e5f60718293a4b"},"n":1})"),
                            Json::parse(R"({"_id":"k\"1","n":2,"s":"✓"})")};
  EXPECT_EQ(provider->insert_rows(std::nullopt, "odd.name", rows, std::nullopt), 2u);
  const Json oid = Json::parse(R"({"$oid":"65a1b2c3d4e5f60718293a4b"})");
  // A count of 1 shows that the key in the built text found its document and changed it; a key
  // that lost its type or its escaping would match nothing and give 0.
  EXPECT_EQ(
      provider->execute_write(provider->build_update_cell_sql("odd.name", {"_id"}, oid, "n", 10).sql, {}),
      1u);
  EXPECT_EQ(
      provider->execute_write(provider->build_update_cell_sql("odd.name", {"_id"}, "k\"1", "n", 20).sql, {}),
      1u);
  // The rows started with n at 1 and 2, so n >= 10 finds both only if the two updates took effect.
  const std::string select = provider->build_table_select(
      std::nullopt, "odd.name", std::vector<FilterCondition>{{"n", ">=", 10}}, std::nullopt, std::nullopt);
  const QueryResult result = provider->execute_read(select, {});
  ASSERT_EQ(result.rows.size(), 2u);
  // Columns are _id, n and s, so index 2 is the non-ASCII text of the second row, which must come
  // back unchanged.
  EXPECT_EQ(result.rows.cell_json(1, 2), "✓");
  EXPECT_EQ(provider->execute_write(provider->truncate_table("", "odd.name", {}).at(0), {}), 2u);
}

}  // namespace
}  // namespace quillmere::testing
