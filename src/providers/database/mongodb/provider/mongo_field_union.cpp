/*
 * Finds the field names that occur in the documents a find would return, by having the server
 * collect them. field_union_command rewrites the find as an aggregation that repeats its filter,
 * sort and skip, applies a limit and then reduces the documents to one set of keys.
 * run_field_union sends that command and reads the set from the single result document.
 */
#include <unordered_set>

#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_field_union_internal.h"
#include "providers/database/mongodb/provider/mongo_results_internal.h"

namespace quillmere {
namespace {

// Each document as the list of its keys, then the distinct keys of all of them in one document.
constexpr std::string_view kCollectStages =
    R"({"0": {"$project": {"fields": {"$map": {"input": {"$objectToArray": "$$ROOT"}, "as": "kv", "in": "$$kv.k"}}}},)"
    R"( "1": {"$unwind": "$fields"},)"
    R"( "2": {"$group": {"_id": null, "fields": {"$addToSet": "$fields"}}}})";

// Appends {name: value} as the next array element. BSON arrays are documents keyed "0", "1", "2"
// and so on, so `index` is shared by reference with everything that adds to the pipeline. The
// nested document must be ended before the array is appended to again.
void append_stage(bson_t* array, std::size_t& index, const char* name, const bson_t* value) {
  const std::string key = std::to_string(index++);
  bson_t stage;
  bson_append_document_begin(array, key.c_str(), -1, &stage);
  bson_append_document(&stage, name, -1, value);
  bson_append_document_end(array, &stage);
}

// Same as append_stage, for stages whose value is a number, such as {"$skip": 20}.
void append_int_stage(bson_t* array, std::size_t& index, const char* name, std::int64_t value) {
  const std::string key = std::to_string(index++);
  bson_t stage;
  bson_append_document_begin(array, key.c_str(), -1, &stage);
  bson_append_int64(&stage, name, -1, value);
  bson_append_document_end(array, &stage);
}

}  // namespace

// The order of stages matters: sort, skip and limit must run before the keys are collected, so
// that only the documents of the wanted window contribute names.
BsonDocument field_union_command(const mongo_command::Find& find, std::uint64_t limit) {
  BsonDocument command;
  bson_t* doc = bson_of(command);
  bson_append_utf8(doc, "aggregate", -1, find.collection.data(), static_cast<int>(find.collection.size()));
  bson_t pipeline;
  bson_append_array_begin(doc, "pipeline", -1, &pipeline);
  std::size_t index = 0;
  append_stage(&pipeline, index, "$match", bson_of(find.filter));
  if (find.sort) append_stage(&pipeline, index, "$sort", bson_of(*find.sort));
  if (find.skip) append_int_stage(&pipeline, index, "$skip", static_cast<std::int64_t>(*find.skip));
  append_int_stage(&pipeline, index, "$limit", static_cast<std::int64_t>(limit));
  bson_error_t error{};
  const BsonPtr fixed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(kCollectStages.data()),
                                         static_cast<ssize_t>(kCollectStages.size()), &error));
  bson_iter_t stage;
  if (fixed && bson_iter_init(&stage, fixed.get())) {
    // The fixed stages carry their own keys "0" to "2" and are renumbered to follow on. With a
    // sort and no skip, $match, $sort and $limit take "0" to "2", so these become "3" to "5".
    while (bson_iter_next(&stage)) {
      const std::string key = std::to_string(index++);
      bson_append_iter(&pipeline, key.c_str(), -1, &stage);
    }
  }
  bson_append_array_end(doc, &pipeline);
  // The aggregate command requires a cursor field; an empty document accepts the server's default
  // batch size.
  bson_t cursor = BSON_INITIALIZER;
  bson_append_document(doc, "cursor", -1, &cursor);
  return command;
}

// A reply without a cursor or a firstBatch array is an error, while an empty batch just means no
// names.
std::vector<std::string> run_field_union(const MongoLink& link, const std::string& database,
                                         MongoReadChannel* channel, const BsonDocument& command) {
  const BsonDocument reply = run_mongo_command(link, database, command, channel);
  bson_t cursor;
  if (!bson_sub_document(bson_of(reply), "cursor", &cursor)) {
    throw AppError(AppErrorKind::QUERY_001, "Missing cursor in field-union response");
  }
  bson_iter_t batch;
  if (!bson_iter_init_find(&batch, &cursor, "firstBatch") || !BSON_ITER_HOLDS_ARRAY(&batch)) {
    throw AppError(AppErrorKind::QUERY_001, "Missing firstBatch in field-union response");
  }
  std::vector<std::string> names;
  bson_iter_t first;
  bson_iter_t fields;
  bson_iter_t name;
  // Grouping on a null _id yields at most one document, so the first of the batch is the whole
  // answer and no further batch is fetched. When no document matched there is none, and `names`
  // stays empty.
  if (bson_iter_recurse(&batch, &first) && bson_iter_next(&first) && BSON_ITER_HOLDS_DOCUMENT(&first) &&
      bson_iter_recurse(&first, &fields) && bson_iter_find(&fields, "fields") &&
      BSON_ITER_HOLDS_ARRAY(&fields) && bson_iter_recurse(&fields, &name)) {
    while (bson_iter_next(&name)) {
      if (!BSON_ITER_HOLDS_UTF8(&name)) continue;
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(&name, &length);
      names.emplace_back(text, length);
    }
  }
  // $addToSet promises no order, so the names are arranged here before they are returned.
  return ordered_field_names(std::move(names));
}

}  // namespace quillmere
