#include "providers/database/mongodb/command/collection_methods.h"

#include <gtest/gtest.h>

#include "mongo_shell_test_util.h"

namespace quillmere {
namespace {

using testing::command_json;
using testing::parse_error;

struct JsonCase {
  std::string_view text;
  std::string_view document;
};

TEST(MongoShellCollectionMethods, CommandDocuments) {
  const JsonCase cases[] = {
      {"db.c.find()", R"({"find": "c", "filter": {}})"},
      {"db.c.find({a: 1}).sort({a: 1}).skip(5).limit(10)",
       R"({"find": "c", "filter": {"a": {"$numberInt": "1"}}, "sort": {"a": {"$numberInt": "1"}},
           "skip": {"$numberLong": "5"}, "limit": {"$numberLong": "10"}})"},
      {"db.c.find({}, {a: 1}).limit(5).limit(10)",
       R"({"find": "c", "filter": {}, "projection": {"a": {"$numberInt": "1"}}, "limit": {"$numberLong": "10"}})"},
      {"db.c.find().limit(5).limit()", R"({"find": "c", "filter": {}})"},
      {"db.c.find({}).limit(3).maxTimeMS(1500)",
       R"({"find": "c", "filter": {}, "limit": {"$numberLong": "3"}, "maxTimeMS": {"$numberLong": "1500"}})"},
      {"db.c.find().sort({a: 1}).sort()", R"({"find": "c", "filter": {}})"},
      {"db.c.find({a: 1}).sort({b: -1}).skip(20).pretty()",
       R"({"find": "c", "filter": {"a": {"$numberInt": "1"}}, "sort": {"b": {"$numberInt": "-1"}},
           "skip": {"$numberLong": "20"}})"},
      {"db.c.find({a: 1}).limit(-1).count()", R"({"count": "c", "query": {"a": {"$numberInt": "1"}}})"},
      {"db.system.profile.find()",
       R"({"find": "system.profile", "filter": {}, "limit": {"$numberLong": "1000"}})"},
      {"db.system.profile.find().limit(5)",
       R"({"find": "system.profile", "filter": {}, "limit": {"$numberLong": "5"}})"},
      {"db.systems.find()", R"({"find": "systems", "filter": {}})"},
      {"db.c.findOne({a: 1})",
       R"({"find": "c", "filter": {"a": {"$numberInt": "1"}}, "limit": {"$numberInt": "1"}, "singleBatch": true})"},
      {"db.c.findOne({a: 1}, {b: 1})",
       R"({"find": "c", "filter": {"a": {"$numberInt": "1"}}, "projection": {"b": {"$numberInt": "1"}},
           "limit": {"$numberLong": "1"}})"},
      {"db.c.count()", R"({"count": "c", "query": {}})"},
      {"db.c.countDocuments({a: 1})", R"({"count": "c", "query": {"a": {"$numberInt": "1"}}})"},
      {"db.c.estimatedDocumentCount(1, 2)", R"({"count": "c"})"},
      {"db.c.distinct('a')", R"({"distinct": "c", "key": "a"})"},
      {"db.c.aggregate([{$match: {}}], {allowDiskUse: true, cursor: {batchSize: 5}})",
       R"({"aggregate": "c", "pipeline": [{"$match": {}}], "cursor": {"batchSize": {"$numberInt": "5"}},
           "allowDiskUse": true})"},
      {"db.c.aggregate([]).toArray()", R"({"aggregate": "c", "pipeline": [], "cursor": {}})"},
      {"db.c.insertMany([])", R"({"insert": "c", "documents": []})"},
      {"db.c.insertMany([{a: 1}, {b: 2}])",
       R"({"insert": "c", "documents": [{"a": {"$numberInt": "1"}}, {"b": {"$numberInt": "2"}}]})"},
      {"db.c.updateOne({a: 1}, {$set: {b: 1}})",
       R"({"update": "c", "updates": [{"q": {"a": {"$numberInt": "1"}}, "u": {"$set": {"b": {"$numberInt": "1"}}},
           "multi": false, "upsert": false}]})"},
      {"db.c.updateMany({}, {$set: {b: 2}}, {upsert: 'yes'})",
       R"({"update": "c", "updates": [{"q": {}, "u": {"$set": {"b": {"$numberInt": "2"}}}, "multi": true,
           "upsert": false}]})"},
      {"db.c.updateOne({}, {$set: {b: 2}}, {upsert: true})",
       R"({"update": "c", "updates": [{"q": {}, "u": {"$set": {"b": {"$numberInt": "2"}}}, "multi": false,
           "upsert": true}]})"},
      {"db.c.replaceOne({a: 1}, {a: 2}, {upsert: true})",
       R"({"update": "c", "updates": [{"q": {"a": {"$numberInt": "1"}}, "u": {"a": {"$numberInt": "2"}},
           "upsert": true}]})"},
      {"db.c.deleteOne({})", R"({"delete": "c", "deletes": [{"q": {}, "limit": {"$numberInt": "1"}}]})"},
      {"db.c.deleteMany()", R"({"delete": "c", "deletes": [{"q": {}, "limit": {"$numberInt": "0"}}]})"},
      {"db.c.findOneAndUpdate({a: 1}, {$inc: {n: 1}}, {returnNewDocument: false, returnDocument: 'after', "
       "upsert: true, projection: {n: 1}, sort: {a: -1}})",
       R"({"findAndModify": "c", "query": {"a": {"$numberInt": "1"}}, "update": {"$inc": {"n": {"$numberInt": "1"}}},
           "new": true, "upsert": true, "fields": {"n": {"$numberInt": "1"}}, "sort": {"a": {"$numberInt": "-1"}}})"},
      {"db.c.findOneAndReplace({a: 1}, {a: 2})",
       R"({"findAndModify": "c", "query": {"a": {"$numberInt": "1"}}, "update": {"a": {"$numberInt": "2"}}})"},
      {"db.c.findOneAndDelete({a: 1}, {sort: {a: 1}})",
       R"({"findAndModify": "c", "query": {"a": {"$numberInt": "1"}}, "remove": true,
           "sort": {"a": {"$numberInt": "1"}}})"},
      {"db.c.createIndex({a: 1, b: -1}, {unique: true})",
       R"({"createIndexes": "c", "indexes": [{"key": {"a": {"$numberInt": "1"}, "b": {"$numberInt": "-1"}},
           "name": "a_1_b_-1", "unique": true}]})"},
      {"db.c.createIndex({a: 1, b: -1}, {name: 'ab', unique: true})",
       R"({"createIndexes": "c", "indexes": [{"key": {"a": {"$numberInt": "1"}, "b": {"$numberInt": "-1"}},
           "name": "ab", "unique": true}]})"},
      {"db.c.createIndex({loc: '2dsphere', x: 1.0, y: -1.0, z: 0.5}, {name: 5})",
       R"({"createIndexes": "c", "indexes": [{"key": {"loc": "2dsphere", "x": {"$numberDouble": "1.0"},
           "y": {"$numberDouble": "-1.0"}, "z": {"$numberDouble": "0.5"}}, "name": "loc_2dsphere_x_1_y_-1_z_0.5"}]})"},
      {"db.c.getIndexes()", R"({"listIndexes": "c"})"},
      {"db.c.dropIndex('a_1')", R"({"dropIndexes": "c", "index": "a_1"})"},
      {"db.c.dropIndex({a: 1})", R"({"dropIndexes": "c", "index": {"a": {"$numberInt": "1"}}})"},
      {"db.c.drop(true)", R"({"drop": "c"})"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(command_json(c.text), Json::parse(c.document)) << c.text;
    } catch (const AppError& error) {
      ADD_FAILURE() << c.text << ": " << error.message();
    }
  }
}

TEST(MongoShellCollectionMethods, RefusedCalls) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"db.c.find({}, {a: 1}, {})", "find() accepts at most 2 arguments (filter, projection)"},
      {"db.c.findOne({}, {}, {})", "findOne() accepts at most 2 arguments (filter, projection)"},
      {"db.c.find().limit(-1)", "limit() argument must be a non-negative integer"},
      {"db.c.find().skip(5.0)", "skip() argument must be a non-negative integer"},
      {"db.c.find().limit('5')", "limit() argument must be a number"},
      {"db.c.count({}, {})", "count() accepts at most 1 argument"},
      {"db.c.deleteOne({}, {})", "deleteOne() accepts at most 1 argument"},
      {"db.c.insertOne()", "insertOne() expects a single document"},
      {"db.c.insertOne(5)", "Expected a document, got Int32"},
      {"db.c.insertMany({a: 1})", "insertMany() expects an array of documents"},
      {"db.c.insertMany([{a: 1}, 'x'])", "Expected a document, got String"},
      {"db.c.distinct(a)", "distinct() expects a single field name string"},
      {"db.c.aggregate()", "aggregate() expects (pipeline) or (pipeline, options)"},
      {"db.c.aggregate({$match: {}})", "Aggregation pipeline must be an array"},
      {"db.c.aggregate([{$match: {}}, 5])", "Pipeline stage must be a document, got Int32"},
      {"db.c.aggregate([5], 7)", "Pipeline stage must be a document, got Int32"},
      {"db.c.updateOne({a: 1})", "update() expects (filter, update)"},
      {"db.c.replaceOne({a: 1})", "replaceOne() expects (filter, replacement)"},
      {"db.c.findOneAndUpdate({})", "findOneAndUpdate() / findOneAndReplace() expects (filter, update)"},
      {"db.c.findOneAndDelete()", "findOneAndDelete() expects (filter)"},
      {"db.c.createIndex()", "createIndex() expects (keys) or (keys, options)"},
      {"db.c.dropIndex()", "dropIndex() expects an index name or key spec"},
      {"db.c.insert({a: 1})", "unsupported method: db.c.insert()"},
      {"db.c.limit(5)", "unsupported method: db.c.limit()"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

TEST(MongoShellCollectionMethods, DocumentIntField) {
  const BsonDocument document = build_command_document(
      parse_mongo_shell_command("db.runCommand({n: 3, m: NumberLong(4), d: 3.0, s: '5'})"));
  EXPECT_EQ(document_int_field(document, "n"), 3);
  EXPECT_EQ(document_int_field(document, "m"), 4);
  EXPECT_EQ(document_int_field(document, "d"), 0);
  EXPECT_EQ(document_int_field(document, "s"), 0);
  EXPECT_EQ(document_int_field(document, "absent"), 0);
}

}  // namespace
}  // namespace quillmere
