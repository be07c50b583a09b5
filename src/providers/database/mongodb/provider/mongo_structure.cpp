/*
 * Infers the structure of a collection that has no declared schema. get_table_structure reads the
 * index sizes, the index definitions, an estimated document count and a sample of documents, in
 * that order. The sample is folded into a tree of FieldStats, which build_document_fields turns
 * into fields with types and frequencies, marking those named by an index. Index sizes, index
 * definitions and the count are optional: a failure there leaves gaps in the result, unless it
 * means a lost connection, which ends the read.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "domain/database/table_structure.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongo_name_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"

namespace quillmere {
namespace {

// Upper bound of the sample, used by both the $sample stage and the plain find that stands in for
// it.
constexpr std::int64_t kSampleSize = 100;

std::string_view type_name(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
      return "double";
    case BSON_TYPE_UTF8:
      return "string";
    case BSON_TYPE_ARRAY:
      return "array";
    case BSON_TYPE_DOCUMENT:
      return "object";
    case BSON_TYPE_BOOL:
      return "boolean";
    case BSON_TYPE_NULL:
      return "null";
    case BSON_TYPE_REGEX:
      return "regex";
    case BSON_TYPE_CODE:
    case BSON_TYPE_CODEWSCOPE:
      return "javascript";
    case BSON_TYPE_INT32:
      return "int32";
    case BSON_TYPE_INT64:
      return "int64";
    case BSON_TYPE_TIMESTAMP:
      return "timestamp";
    case BSON_TYPE_BINARY:
      return "binary";
    case BSON_TYPE_OID:
      return "ObjectId";
    case BSON_TYPE_DATE_TIME:
      return "date";
    case BSON_TYPE_SYMBOL:
      return "symbol";
    case BSON_TYPE_DECIMAL128:
      return "decimal128";
    case BSON_TYPE_UNDEFINED:
      return "undefined";
    case BSON_TYPE_MAXKEY:
      return "maxKey";
    case BSON_TYPE_MINKEY:
      return "minKey";
    case BSON_TYPE_DBPOINTER:
      return "dbPointer";
    default:
      return "unknown";
  }
}

// One node of the field tree, gathered over the sample. `types` is a set, so a type met many times
// is listed once and the names come out sorted; a field holding null still counts as present.
struct FieldStats {
  std::string name;
  std::uint64_t count = 0;
  std::set<std::string> types;
  bool is_object = false;
  bool is_array = false;
  std::map<std::string, FieldStats> children;  // by full path
};

// Walks one document and calls itself for embedded documents and for documents inside arrays, with
// `level` being the map of the current depth. Array elements of other types, nested arrays
// included, are not descended into.
void accumulate_field_stats(bson_iter_t* iter, const std::string& prefix,
                            std::map<std::string, FieldStats>& level) {
  while (bson_iter_next(iter)) {
    const std::string key(bson_iter_key(iter), bson_iter_key_len(iter));
    // {address: {city: "x"}} gives the paths "address" and "address.city". Index keys name nested
    // fields in the same dotted form, which is what makes the later lookup in `indexed` work.
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    FieldStats& stats = level[path];
    stats.name = key;
    ++stats.count;
    stats.types.emplace(type_name(bson_iter_type(iter)));
    bson_iter_t inner;
    if (BSON_ITER_HOLDS_ARRAY(iter)) {
      stats.is_array = true;
      if (bson_iter_recurse(iter, &inner)) {
        while (bson_iter_next(&inner)) {
          bson_iter_t element;
          if (BSON_ITER_HOLDS_DOCUMENT(&inner) && bson_iter_recurse(&inner, &element)) {
            accumulate_field_stats(&element, path, stats.children);
          }
        }
      }
    } else if (BSON_ITER_HOLDS_DOCUMENT(iter)) {
      stats.is_object = true;
      if (bson_iter_recurse(iter, &inner)) accumulate_field_stats(&inner, path, stats.children);
    }
  }
}

// "_id" first, then byte order of the path. A std::map keyed by path already gives the byte order.
std::vector<InferredField> build_document_fields(const std::map<std::string, FieldStats>& level,
                                                 std::uint64_t divisor,
                                                 const std::set<std::string>& indexed) {
  std::vector<InferredField> fields;
  for (const auto& [path, stats] : level) {
    InferredField field;
    field.name = stats.name;
    field.path = path;
    field.field_types.assign(stats.types.begin(), stats.types.end());
    // The divisor is the sample size at the top level and the parent's count below it. With
    // address in 40 of 100 documents and city in 30 of those, address gets 0.4 and city 30 / 40 =
    // 0.75.
    field.frequency = divisor == 0 ? 0.0 : static_cast<double>(stats.count) / static_cast<double>(divisor);
    field.is_object = stats.is_object;
    field.is_array = stats.is_array;
    field.children = build_document_fields(stats.children, stats.count, indexed);
    field.is_indexed = indexed.contains(path);
    // Compares the full path, so an "_id" inside an embedded document is not taken for the primary
    // key.
    field.is_primary_key = path == "_id";
    fields.push_back(std::move(field));
  }
  // Byte order puts names starting with a capital before "_id"; the stable partition moves it to
  // the front without disturbing the rest.
  std::stable_partition(fields.begin(), fields.end(), [](const InferredField& f) { return f.path == "_id"; });
  return fields;
}

// Numbers become a 32-bit direction and leave `index_type` alone. Strings are returned as they
// are, and four known ones also set `index_type`, so {a: 1, loc: "2dsphere"} ends as a "2dsphere"
// index. Values of other types count as ascending.
std::variant<std::int32_t, std::string> key_direction(const bson_iter_t* iter, std::string& index_type) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_INT32:
      return bson_iter_int32(iter);
    case BSON_TYPE_INT64:
      // Keeps the low 32 bits, so 1 stays 1 and -1 stays -1.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(bson_iter_int64(iter)));
    case BSON_TYPE_DOUBLE: {
      const double value = bson_iter_double(iter);
      // Has to come before the cast: clamp lets NaN through, and converting NaN to an integer is
      // undefined. Other doubles are truncated and clamped, so 1.0 gives 1 and 1e10 gives
      // 2147483647.
      if (std::isnan(value)) return 0;
      return static_cast<std::int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
    }
    case BSON_TYPE_UTF8: {
      std::uint32_t length = 0;
      std::string text(bson_iter_utf8(iter, &length), length);
      if (text == "2d") index_type = "2d";
      if (text == "2dsphere") index_type = "2dsphere";
      if (text == "text") index_type = "Text";
      if (text == "hashed") index_type = "Hashed";
      return text;
    }
    default:
      return 1;
  }
}

std::optional<Json> sub_document_json(const bson_t* definition, const char* key) {
  bson_t view;
  if (!bson_sub_document(definition, key, &view)) return std::nullopt;
  // The last argument turns off exceptions, so text that does not parse comes back as a discarded
  // value and the caller gets nullopt.
  const Json parsed = Json::parse(bson_relaxed_compact_json(&view), nullptr, false);
  return parsed.is_discarded() ? std::nullopt : std::optional<Json>(parsed);
}

std::optional<Json> collation_json(const bson_t* definition) {
  const auto collation = sub_document_json(definition, "collation");
  if (!collation || !collation->is_object()) return std::nullopt;
  Json out = Json::object();
  // Copies just the options named here, and only those present in the definition; other entries of
  // the collation are left out.
  for (const char* key : {"locale", "strength", "caseLevel", "caseFirst", "numericOrdering", "alternate",
                          "maxVariable", "normalization", "backwards"}) {
    if (const auto found = collation->find(key); found != collation->end()) out[key] = *found;
  }
  return out;
}

DocumentIndexInfo index_from_definition(const bson_t* definition,
                                        const std::map<std::string, std::int64_t>& sizes) {
  DocumentIndexInfo index;
  index.name = bson_utf8_field(definition, "name").value_or("unknown");
  index.index_type = "B-tree";
  bson_t keys;
  bson_iter_t key;
  bool text_keys = false;
  if (bson_sub_document(definition, "key", &keys) && bson_iter_init(&key, &keys)) {
    while (bson_iter_next(&key)) {
      std::string field(bson_iter_key(&key), bson_iter_key_len(&key));
      // The server stores a text index under the internal keys "_fts" and "_ftsx" and keeps the
      // real field names in "weights". The test has to read `field` before the next statement
      // moves it.
      text_keys = text_keys || field == "_fts" || field == "_ftsx";
      index.keys.push_back(IndexKeySpec{std::move(field), key_direction(&key, index.index_type)});
    }
  }
  bson_t weights;
  if (text_keys && bson_sub_document(definition, "weights", &weights)) {
    // Swaps the internal keys for the weighted fields: keys {lang: 1, _fts: "text", _ftsx: 1} with
    // weights {body: 1, title: 10} become lang, body, title.
    std::erase_if(index.keys, [](const IndexKeySpec& k) { return k.field == "_fts" || k.field == "_ftsx"; });
    bson_iter_t weight;
    if (bson_iter_init(&weight, &weights)) {
      while (bson_iter_next(&weight)) {
        index.keys.push_back(
            IndexKeySpec{std::string(bson_iter_key(&weight), bson_iter_key_len(&weight)), "text"});
      }
    }
    index.index_type = "Text";
  }
  bson_iter_t option;
  index.unique = bson_iter_init_find(&option, definition, "unique") && BSON_ITER_HOLDS_BOOL(&option) &&
                 bson_iter_bool(&option);
  // Counted after the swap, so a text index on a single field, stored with two internal keys, is
  // not reported as compound.
  index.compound = index.keys.size() > 1;
  if (const auto size = sizes.find(index.name); size != sizes.end()) index.size_bytes = size->second;
  // `sparse` is assigned only when the definition holds a boolean for it, unlike `unique`, which
  // becomes false when absent.
  if (bson_iter_init_find(&option, definition, "sparse") && BSON_ITER_HOLDS_BOOL(&option)) {
    index.sparse = bson_iter_bool(&option);
  }
  index.expire_after_seconds = bson_number_field(definition, "expireAfterSeconds");
  index.partial_filter_expression = sub_document_json(definition, "partialFilterExpression");
  index.collation = collation_json(definition);
  return index;
}

// Documents of the cursor in order; stops at a failure, which ends the whole read only when it
// means a lost connection. `failed` tells whether the cursor failed.
std::vector<BsonDocument> read_cursor(mongoc_cursor_t* cursor, bool& failed, bson_error_t& error) {
  std::vector<BsonDocument> documents;
  const bson_t* document = nullptr;
  while (mongoc_cursor_next(cursor, &document)) documents.push_back(bson_copy_of(document));
  failed = mongoc_cursor_error(cursor, &error);
  if (failed) {
    // Other failures are left to the caller, which gets the documents read so far along with
    // `failed` and `error`.
    if (auto lost = mongo_connection_lost_error(error)) throw *lost;
  }
  return documents;
}

}  // namespace

TableStructure MongoDbProvider::get_table_structure(const std::optional<std::string>& schema,
                                                    const std::string& table) {
  spdlog::debug("get_table_structure provider=mongodb");
  const auto pool = require_pool();
  const MongoOperationScope scope = core_scope();
  // A non-empty schema is taken as the database name; otherwise the provider's own database is
  // used.
  const std::string database = schema && !schema->empty() ? *schema : require_database();
  checked_mongo_name(database, "database");
  checked_mongo_name(table, "collection");
  bson_error_t error{};

  // Index sizes by name.
  std::map<std::string, std::int64_t> sizes;
  {
    BsonDocument command;
    bson_append_utf8(bson_of(command), "collStats", -1, table.data(), static_cast<int>(table.size()));
    BsonDocument reply;
    // A failed collStats leaves `sizes` empty, and the indexes are then listed without a size.
    if (run_plain_command(*pool, database, command, reply, error)) {
      bson_t index_sizes;
      bson_iter_t size;
      if (bson_sub_document(bson_of(reply), "indexSizes", &index_sizes) &&
          bson_iter_init(&size, &index_sizes)) {
        while (bson_iter_next(&size)) {
          if (BSON_ITER_HOLDS_INT32(&size) || BSON_ITER_HOLDS_INT64(&size)) {
            sizes[std::string(bson_iter_key(&size), bson_iter_key_len(&size))] = bson_iter_as_int64(&size);
          }
        }
      }
    } else if (auto lost = mongo_connection_lost_error(error)) {
      throw *lost;
    }
  }

  // The lease is declared before the collection and the cursors, so these are destroyed first,
  // while the client they belong to is still lent.
  MongoLease lease = pool->lend();
  MongoCollectionPtr collection(
      mongoc_client_get_collection(lease.client(), database.c_str(), table.c_str()));
  DocumentStructure structure;
  std::set<std::string> indexed;
  {
    MongoCursorPtr cursor(mongoc_collection_find_indexes_with_opts(collection.get(), nullptr));
    bool failed = false;
    for (const BsonDocument& definition : read_cursor(cursor.get(), failed, error)) {
      DocumentIndexInfo index = index_from_definition(bson_of(definition), sizes);
      // Uses the keys after the text index swap, so the fields of a text index are marked as
      // indexed too.
      for (const IndexKeySpec& key : index.keys) indexed.insert(key.field);
      structure.indexes.push_back(std::move(index));
    }
  }
  const std::int64_t total =
      mongoc_collection_estimated_document_count(collection.get(), nullptr, nullptr, nullptr, &error);
  // A negative count signals failure; the total then stays unset.
  if (total >= 0) {
    structure.total_documents = total;
  } else if (auto lost = mongo_connection_lost_error(error)) {
    throw *lost;
  }

  std::vector<BsonDocument> sample;
  {
    // Builds {"pipeline": [{"$sample": {"size": 100}}]}. libbson requires each nested part to be
    // ended before its parent is used again, hence the closing calls in reverse order.
    LocalBson pipeline;
    bson_t stages;
    bson_t stage;
    bson_t sample_stage;
    bson_append_array_begin(pipeline.get(), "pipeline", -1, &stages);
    bson_append_document_begin(&stages, "0", -1, &stage);
    bson_append_document_begin(&stage, "$sample", -1, &sample_stage);
    bson_append_int64(&sample_stage, "size", -1, kSampleSize);
    bson_append_document_end(&stage, &sample_stage);
    bson_append_document_end(&stages, &stage);
    bson_append_array_end(pipeline.get(), &stages);
    MongoCursorPtr cursor(
        mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
    bool failed = false;
    sample = read_cursor(cursor.get(), failed, error);
  }
  // An empty sample means either that $sample failed or that the collection has no documents, so a
  // plain find settles which. Its first 100 documents serve as the sample if there are some.
  if (sample.empty()) {
    const LocalBson filter;
    LocalBson opts;
    BSON_APPEND_INT64(opts.get(), "limit", kSampleSize);
    MongoCursorPtr cursor(
        mongoc_collection_find_with_opts(collection.get(), filter.get(), opts.get(), nullptr));
    bool failed = false;
    sample = read_cursor(cursor.get(), failed, error);
    // Only a failure without a single document is an error; an empty collection gives a structure
    // without fields.
    if (failed && sample.empty())
      throw mongo_error(AppErrorKind::QUERY_001, "Failed to sample documents: ", error);
  }

  std::map<std::string, FieldStats> top;
  for (const BsonDocument& document : sample) {
    bson_iter_t iter;
    if (bson_iter_init(&iter, bson_of(document))) accumulate_field_stats(&iter, "", top);
  }
  // The number really read, which may be below 100, is both reported and used as the divisor of
  // the top-level frequencies.
  structure.sample_size = sample.size();
  structure.fields = build_document_fields(top, sample.size(), indexed);
  return TableStructure{std::move(structure)};
}

}  // namespace quillmere
