/*
 * Turns a typed command record into the BSON document that the MongoDB server expects.
 * build_command_document visits the record with a Builder, whose overload for that record type
 * appends keys to the output document. The server takes the first key as the command name, so the
 * order of the appends matters throughout. Two helpers stand beside this: one derives an index
 * name from its keys, the other reads an integer field from a document.
 */
#include "providers/database/mongodb/command/command_document.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "providers/database/mongodb/command/bson_document_internal.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// The -1 lets libbson measure the null-terminated key. The value carries its own length, because a
// string_view need not end in a null.
void append_utf8(bson_t* doc, const char* key, std::string_view value) {
  bson_append_utf8(doc, key, -1, value.data(), static_cast<int>(value.size()));
}

void append_document(bson_t* doc, const char* key, const BsonDocument& value) {
  bson_append_document(doc, key, -1, bson_of(value));
}

// BSON stores an array as a document with the keys "0", "1", "2" and so on. The parent must not be
// appended to between begin and end.
void append_documents(bson_t* doc, const char* key, const std::vector<BsonDocument>& values) {
  bson_t array;
  bson_append_array_begin(doc, key, -1, &array);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string index = std::to_string(i);
    bson_append_document(&array, index.c_str(), -1, bson_of(values[i]));
  }
  bson_append_array_end(doc, &array);
}

void append_one(bson_t* doc, const char* key, const BsonDocument& value) {
  bson_t array;
  bson_append_array_begin(doc, key, -1, &array);
  bson_append_document(&array, "0", -1, bson_of(value));
  bson_append_array_end(doc, &array);
}

// The shortest plain decimal that reads back to the double, without a fraction when whole.
std::string plain_double(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest need well over 300 after it. Both fit in 512. As examples, 1.0 gives "1" and 0.5
  // gives "0.5".
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buffer, end) : fmt::format("{}", value);
}

// Gives the value part of a generated index name. A key direction reads the same whether stored as
// an integer or a double: -1 and -1.0 both give "-1".
std::string index_value_text(const bson_iter_t* iter) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_INT32:
      return std::to_string(bson_iter_int32(iter));
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_int64(iter));
    case BSON_TYPE_DOUBLE:
      return plain_double(bson_iter_double(iter));
    case BSON_TYPE_UTF8: {
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(iter, &length);
      return std::string(text, length);
    }
    default: {
      // libbson's display text of the value: its relaxed Extended JSON.
      LocalBson holder;
      bson_append_iter(holder.get(), "v", 1, iter);
      std::size_t length = 0;
      char* json = bson_as_relaxed_extended_json(holder.get(), &length);
      std::string text(json, length);
      bson_free(json);
      // {"v" : X } -> X
      const std::size_t start = text.find(':');
      // For { "v" : true } the length is 14 and the first colon is at 6, so 4 characters are taken
      // from 8: true. The first colon always follows the key, so colons inside the value do no
      // harm.
      return start == std::string::npos ? text : text.substr(start + 2, text.size() - start - 4);
    }
  }
}

// Borrows the output document and does not free it. Each overload writes the command name before
// its other keys.
struct Builder {
  bson_t* doc;

  void coll(const char* command, const std::string& collection) const {
    append_utf8(doc, command, collection);
  }

  void operator()(const mc::Find& c) const {
    coll("find", c.collection);
    append_document(doc, "filter", c.filter);
    // Unset options are left out altogether, so the server applies its own defaults.
    if (c.projection) append_document(doc, "projection", *c.projection);
    if (c.sort) append_document(doc, "sort", *c.sort);
    if (c.skip) bson_append_int64(doc, "skip", -1, static_cast<std::int64_t>(*c.skip));
    if (c.limit) bson_append_int64(doc, "limit", -1, static_cast<std::int64_t>(*c.limit));
    if (c.max_time_ms) bson_append_int64(doc, "maxTimeMS", -1, static_cast<std::int64_t>(*c.max_time_ms));
  }
  void operator()(const mc::FindOne& c) const {
    coll("find", c.collection);
    append_document(doc, "filter", c.filter);
    bson_append_int32(doc, "limit", -1, 1);
    // Tells the server to close the cursor after the first batch, so none stays open for a single
    // document.
    bson_append_bool(doc, "singleBatch", -1, true);
  }
  void operator()(const mc::Count& c) const {
    coll("count", c.collection);
    append_document(doc, "query", c.filter);
  }
  // With no query the server can answer from collection metadata instead of scanning.
  void operator()(const mc::EstimatedCount& c) const { coll("count", c.collection); }
  void operator()(const mc::Distinct& c) const {
    coll("distinct", c.collection);
    append_utf8(doc, "key", c.key);
  }
  void operator()(const mc::Aggregate& c) const {
    // The options become keys of the command; one named like a key already there (cursor) takes
    // that key's place.
    BsonDocument base;
    append_utf8(bson_of(base), "aggregate", c.collection);
    append_documents(bson_of(base), "pipeline", c.pipeline);
    // The server requires a cursor key for aggregate; an empty document asks for the default batch
    // size.
    append_document(bson_of(base), "cursor", BsonDocument());
    bson_iter_t item;
    bson_iter_t found;
    // Walks the base first so that aggregate stays the leading key. Options {cursor: {batchSize:
    // 5}, allowDiskUse: true} give aggregate, pipeline, cursor with batch size 5, then
    // allowDiskUse.
    if (bson_iter_init(&item, bson_of(base))) {
      while (bson_iter_next(&item)) {
        const bool overridden = bson_iter_init_find(&found, bson_of(c.options), bson_iter_key(&item));
        bson_append_iter(doc, bson_iter_key(&item), -1, overridden ? &found : &item);
      }
    }
    if (bson_iter_init(&item, bson_of(c.options))) {
      while (bson_iter_next(&item)) {
        // Keys of the base were written in the first pass; skipping them here avoids duplicates.
        if (!bson_iter_init_find(&found, bson_of(base), bson_iter_key(&item))) {
          bson_append_iter(doc, bson_iter_key(&item), -1, &item);
        }
      }
    }
  }
  void operator()(const mc::Insert& c) const {
    coll("insert", c.collection);
    append_documents(doc, "documents", c.documents);
  }
  void operator()(const mc::Update& c) const {
    coll("update", c.collection);
    BsonDocument entry;
    append_document(bson_of(entry), "q", c.filter);
    append_document(bson_of(entry), "u", c.update);
    bson_append_bool(bson_of(entry), "multi", -1, c.multi);
    bson_append_bool(bson_of(entry), "upsert", -1, c.upsert);
    append_one(doc, "updates", entry);
  }
  // Uses the update command too, since a replacement is an update whose "u" holds no operators.
  // multi is left out and defaults to false on the server.
  void operator()(const mc::Replace& c) const {
    coll("update", c.collection);
    BsonDocument entry;
    append_document(bson_of(entry), "q", c.filter);
    append_document(bson_of(entry), "u", c.replacement);
    bson_append_bool(bson_of(entry), "upsert", -1, c.upsert);
    append_one(doc, "updates", entry);
  }
  void operator()(const mc::Delete& c) const {
    coll("delete", c.collection);
    BsonDocument entry;
    append_document(bson_of(entry), "q", c.filter);
    // In a delete statement limit 0 means every match and 1 means a single one.
    bson_append_int32(bson_of(entry), "limit", -1, c.many ? 0 : 1);
    append_one(doc, "deletes", entry);
  }
  void operator()(const mc::FindAndModify& c) const {
    coll("findAndModify", c.collection);
    append_document(doc, "query", c.query);
    if (c.remove) bson_append_bool(doc, "remove", -1, true);
    // The update is absent for a removal, as the server refuses remove and update together.
    if (c.update) append_document(doc, "update", *c.update);
    if (c.return_new) bson_append_bool(doc, "new", -1, true);
    if (c.upsert) bson_append_bool(doc, "upsert", -1, true);
    if (c.fields) append_document(doc, "fields", *c.fields);
    if (c.sort) append_document(doc, "sort", *c.sort);
  }
  void operator()(const mc::DropCollection& c) const { coll("drop", c.collection); }
  void operator()(const mc::CreateCollection& c) const { append_utf8(doc, "create", c.name); }
  void operator()(const mc::DropDatabase&) const { bson_append_int32(doc, "dropDatabase", -1, 1); }
  void operator()(const mc::CreateIndex& c) const {
    coll("createIndexes", c.collection);
    BsonDocument index;
    append_document(bson_of(index), "key", c.keys);
    bson_iter_t name;
    // The server needs a name for each index. A string name from the options is used; if it is
    // missing or of another type, one is generated from the keys.
    if (bson_iter_init_find(&name, bson_of(c.options), "name") && BSON_ITER_HOLDS_UTF8(&name)) {
      bson_append_iter(bson_of(index), "name", -1, &name);
    } else {
      append_utf8(bson_of(index), "name", index_name_from_keys(c.keys));
    }
    bson_iter_t option;
    if (bson_iter_init(&option, bson_of(c.options))) {
      while (bson_iter_next(&option)) {
        // The name was already settled above, so it is skipped here whatever its type.
        if (std::string_view(bson_iter_key(&option)) != "name") {
          bson_append_iter(bson_of(index), bson_iter_key(&option), -1, &option);
        }
      }
    }
    append_one(doc, "indexes", index);
  }
  void operator()(const mc::ListIndexes& c) const { coll("listIndexes", c.collection); }
  void operator()(const mc::DropIndex& c) const {
    coll("dropIndexes", c.collection);
    if (const auto* name = std::get_if<std::string>(&c.index)) {
      append_utf8(doc, "index", *name);
    } else {
      append_document(doc, "index", std::get<BsonDocument>(c.index));
    }
  }
  // The user's document is copied key by key in its own order, so its first key must be the
  // command name.
  void operator()(const mc::RunCommand& c) const { bson_concat(doc, bson_of(c.command)); }
  void operator()(const mc::ListDatabases&) const {
    bson_append_int32(doc, "listDatabases", -1, 1);
    bson_append_bool(doc, "nameOnly", -1, true);
  }
  void operator()(const mc::ListCollections&) const {
    bson_append_int32(doc, "listCollections", -1, 1);
    bson_append_bool(doc, "nameOnly", -1, true);
  }
};

}  // namespace

// Joins each key and its value with underscores: {a: 1, b: -1} gives a_1_b_-1. Key order therefore
// changes the name, and an empty document gives an empty name.
std::string index_name_from_keys(const BsonDocument& keys) {
  std::string name;
  bson_iter_t iter;
  if (!bson_iter_init(&iter, bson_of(keys))) return name;
  while (bson_iter_next(&iter)) {
    if (!name.empty()) name += '_';
    name += bson_iter_key(&iter);
    name += '_';
    name += index_value_text(&iter);
  }
  return name;
}

BsonDocument build_command_document(const MongoShellCommand& command) {
  BsonDocument out;
  // The Builder holds a raw pointer into out, so it is used only within this statement, while out
  // is alive.
  std::visit(Builder{bson_of(out)}, command);
  return out;
}

// Returns 0 for an absent field and for types other than the two integer ones, doubles included,
// so callers cannot tell these cases from a stored 0.
std::int64_t document_int_field(const BsonDocument& document, std::string_view key) {
  bson_iter_t iter;
  // libbson needs a null-terminated key, which a string_view does not promise.
  const std::string name(key);
  if (!bson_iter_init_find(&iter, bson_of(document), name.c_str())) return 0;
  if (BSON_ITER_HOLDS_INT64(&iter)) return bson_iter_int64(&iter);
  if (BSON_ITER_HOLDS_INT32(&iter)) return bson_iter_int32(&iter);
  return 0;
}

}  // namespace quillmere
