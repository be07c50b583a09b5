/*
 * Translates a parsed shell call on a collection into a typed command record. The entry point at
 * the end compares the method name and either builds the record itself or passes the arguments to
 * a helper for that method family. The helpers check argument counts, convert shell values to BSON
 * and read options by key. Bad arguments and unknown methods end in a shell parse error, and
 * nothing is sent to a server here.
 */
#include "providers/database/mongodb/command/collection_methods.h"

#include <fmt/format.h>

#include <optional>

#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/command/literals.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;
using Args = std::vector<ShellValue>;

// The form is an ordinary string chosen by the caller, so fmt::runtime is needed to skip the
// compile-time format check. It should hold one {} for the method name.
AppError method_error(std::string_view form, std::string_view name) {
  return shell_parse_error(fmt::format(fmt::runtime(form), name));
}

// An absent projection differs from an empty one: findOne picks its command by whether the
// projection is present.
struct FilterProjection {
  BsonDocument filter;
  std::optional<BsonDocument> projection;
};

// Both arguments are optional. Without a first one the filter stays an empty document, which
// matches every document.
FilterProjection parse_filter_projection(const Args& args, const std::string& method) {
  if (args.size() > 2) throw method_error("{}() accepts at most 2 arguments (filter, projection)", method);
  FilterProjection out;
  if (!args.empty()) out.filter = shell_value_to_document(args[0]);
  if (args.size() == 2) out.projection = shell_value_to_document(args[1]);
  return out;
}

// Serves counts and deletes alike: no argument means an empty filter, so the command covers the
// whole collection.
BsonDocument parse_single_filter(const Args& args, const std::string& method) {
  if (args.size() > 1) throw method_error("{}() accepts at most 1 argument", method);
  return args.empty() ? BsonDocument() : shell_value_to_document(args[0]);
}

BsonDocument parse_single_document(const Args& args, const std::string& method) {
  if (args.size() != 1) throw method_error("{}() expects a single document", method);
  return shell_value_to_document(args[0]);
}

// Reads the argument of limit, skip and maxTimeMS. An empty call such as limit() gives none, which
// also clears a value set earlier in the chain. Only a number held as an unsigned 64-bit integer
// passes; one held in another form gets the non-negative integer error.
std::optional<std::uint64_t> parse_count_argument(const MethodCall& call) {
  if (call.args.empty()) return std::nullopt;
  const auto* number = std::get_if<ShellNumber>(&call.args[0].value);
  if (!number) throw method_error("{}() argument must be a number", call.name);
  const auto* count = std::get_if<std::uint64_t>(&number->value);
  if (!count) throw method_error("{}() argument must be a non-negative integer", call.name);
  return *count;
}

// The value of the first entry with that key when `value` is an object.
const ShellValue* object_field(const ShellValue& value, std::string_view key) {
  const auto* object = std::get_if<ShellObject>(&value.value);
  if (!object) return nullptr;
  for (const auto& entry : *object) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

// Accepts null options, so callers need not check whether the options argument was given. A key
// that is present must convert to a document.
std::optional<BsonDocument> option_document(const ShellValue* options, std::string_view key) {
  const ShellValue* option = options ? object_field(*options, key) : nullptr;
  if (!option) return std::nullopt;
  return shell_value_to_document(*option);
}

// Only a real boolean true switches the flag on. An absent key, or another type such as the number
// 1, reads as false without an error.
bool option_flag(const ShellValue* options, std::string_view key) {
  const ShellValue* option = options ? object_field(*options, key) : nullptr;
  const bool* flag = option ? std::get_if<bool>(&option->value) : nullptr;
  return flag && *flag;
}

// The pointer refers into args, so it must not outlive them.
const ShellValue* arg_or_null(const Args& args, std::size_t i) {
  return i < args.size() ? &args[i] : nullptr;
}

// Builds a find from its own arguments and the calls chained after it, whose names may come in any
// order. Calls with names not handled here have no effect on the result.
MongoShellCommand find_command(const std::string& collection, const Args& args,
                               std::span<const MethodCall> rest) {
  FilterProjection fp = parse_filter_projection(args, "find");
  // Looks for count before anything else, since it changes the kind of command. find({a:
  // 1}).limit(5).count() becomes a Count with the filter {a: 1}, and the limit is not carried
  // over.
  for (const auto& call : rest) {
    if (call.name == "count") return mc::Count{collection, std::move(fp.filter)};
  }
  mc::Find find{collection,   std::move(fp.filter), std::move(fp.projection),
                std::nullopt, std::nullopt,         std::nullopt};
  // A later call overwrites an earlier one of the same name: limit(5).limit(10) leaves 10. An
  // explicit limit(0) still counts as set, so the default for system collections below does not
  // replace it.
  for (const auto& call : rest) {
    if (call.name == "limit") {
      find.limit = parse_count_argument(call);
    } else if (call.name == "skip") {
      find.skip = parse_count_argument(call);
    } else if (call.name == "maxTimeMS") {
      find.max_time_ms = parse_count_argument(call);
    } else if (call.name == "sort") {
      find.sort = call.args.empty() ? std::nullopt : std::optional(shell_value_to_document(call.args[0]));
    }
  }
  // System collections (system.profile can be huge) are read with a bounded default.
  if (!find.limit && collection.size() >= 7 && collection.starts_with("system.")) find.limit = 1000;
  return find;
}

MongoShellCommand aggregate_command(const std::string& collection, const Args& args) {
  if (args.empty() || args.size() > 2)
    throw shell_parse_error("aggregate() expects (pipeline) or (pipeline, options)");
  // The conversion wraps the value, so [{$match: {}}] arrives as {v: [{$match: {}}]} and the array
  // has to be looked up under "v".
  const BsonValue pipeline = shell_value_to_bson(args[0]);
  bson_iter_t iter;
  bson_iter_t stage;
  // The order matters: iter is valid only after the key was found, and stage only after the
  // recursion into the array succeeded.
  if (!bson_iter_init_find(&iter, bson_of(pipeline.holder()), "v") || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !bson_iter_recurse(&iter, &stage)) {
    throw shell_parse_error("Aggregation pipeline must be an array");
  }
  mc::Aggregate out{collection, {}, BsonDocument()};
  // An empty array skips the loop and leaves an empty pipeline, which is accepted.
  while (bson_iter_next(&stage)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&stage)) {
      throw shell_parse_error(fmt::format("Pipeline stage must be a document, got {}",
                                          bson_type_display_name(bson_iter_type(&stage))));
    }
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&stage, &length, &data);
    // data points into the buffer owned by pipeline, which ends with this function.
    // bson_new_from_data copies the bytes, so each stage owns its own.
    out.pipeline.emplace_back(BsonPtr(bson_new_from_data(data, length)));
  }
  if (args.size() == 2) out.options = shell_value_to_document(args[1]);
  return out;
}

// Shared by updateOne and updateMany, which differ only in multi. Of the optional third argument
// only upsert is read.
MongoShellCommand update_command(const std::string& collection, const Args& args, bool multi) {
  if (args.size() < 2) throw shell_parse_error("update() expects (filter, update)");
  BsonDocument filter = shell_value_to_document(args[0]);
  BsonDocument update = shell_value_to_document(args[1]);
  return mc::Update{collection, std::move(filter), std::move(update), multi,
                    option_flag(arg_or_null(args, 2), "upsert")};
}

MongoShellCommand replace_command(const std::string& collection, const Args& args) {
  if (args.size() < 2) throw shell_parse_error("replaceOne() expects (filter, replacement)");
  BsonDocument filter = shell_value_to_document(args[0]);
  BsonDocument replacement = shell_value_to_document(args[1]);
  return mc::Replace{collection, std::move(filter), std::move(replacement),
                     option_flag(arg_or_null(args, 2), "upsert")};
}

// Only Delete is told apart below. Update and Replace take the same path, and the second argument
// is not checked for update operators.
enum class ModifyMode { Update, Replace, Delete };

// Builds one record for the three findOneAnd methods. The argument count is checked first, because
// the conversions below index args directly.
MongoShellCommand find_and_modify_command(const std::string& collection, const Args& args, ModifyMode mode) {
  const bool remove = mode == ModifyMode::Delete;
  if (remove && args.empty()) throw shell_parse_error("findOneAndDelete() expects (filter)");
  if (!remove && args.size() < 2) {
    throw shell_parse_error("findOneAndUpdate() / findOneAndReplace() expects (filter, update)");
  }
  mc::FindAndModify out;
  out.collection = collection;
  out.query = shell_value_to_document(args[0]);
  if (!remove) out.update = shell_value_to_document(args[1]);
  // A delete has no update argument, so its options come second instead of third.
  const ShellValue* options = arg_or_null(args, remove ? 1 : 2);
  const ShellValue* return_document = options ? object_field(*options, "returnDocument") : nullptr;
  const auto* after = return_document ? std::get_if<std::string>(&return_document->value) : nullptr;
  // Two spellings ask for the changed document: returnNewDocument: true, or returnDocument:
  // "after". With any other returnDocument value, such as "before", the first spelling alone
  // decides.
  out.return_new = option_flag(options, "returnNewDocument") || (after && *after == "after");
  out.upsert = option_flag(options, "upsert");
  // The shell option is called projection, while the record and the server command call it fields.
  out.fields = option_document(options, "projection");
  out.sort = option_document(options, "sort");
  out.remove = remove;
  return out;
}

}  // namespace

MongoShellCommand build_collection_method_command(const std::string& collection, const MethodCall& first,
                                                  std::span<const MethodCall> rest) {
  const std::string& method = first.name;
  const Args& args = first.args;
  if (method == "find") return find_command(collection, args, rest);
  if (method == "findOne") {
    FilterProjection fp = parse_filter_projection(args, method);
    // The FindOne record is built from a filter alone, so a projection needs the general Find,
    // here limited to one document.
    if (!fp.projection) return mc::FindOne{collection, std::move(fp.filter)};
    return mc::Find{collection,   std::move(fp.filter), std::move(fp.projection),
                    std::nullopt, std::nullopt,         1};
  }
  if (method == "count" || method == "countDocuments")
    return mc::Count{collection, parse_single_filter(args, method)};
  if (method == "estimatedDocumentCount") return mc::EstimatedCount{collection};
  if (method == "distinct") {
    // The argument count is tested before args[0] is touched, so a wrong count and a wrong type
    // share one error.
    const auto* key = args.size() == 1 ? std::get_if<std::string>(&args[0].value) : nullptr;
    if (!key) throw shell_parse_error("distinct() expects a single field name string");
    return mc::Distinct{collection, *key};
  }
  if (method == "aggregate") return aggregate_command(collection, args);
  if (method == "insertOne") {
    std::vector<BsonDocument> documents;
    documents.push_back(parse_single_document(args, method));
    return mc::Insert{collection, std::move(documents)};
  }
  if (method == "insertMany") {
    const auto* array = args.size() == 1 ? std::get_if<ShellArray>(&args[0].value) : nullptr;
    if (!array) throw method_error("{}() expects an array of documents", method);
    std::vector<BsonDocument> documents;
    documents.reserve(array->size());
    // Elements are converted in order, and the first one that cannot become a document stops the
    // whole insert.
    for (const auto& element : *array) documents.push_back(shell_value_to_document(element));
    return mc::Insert{collection, std::move(documents)};
  }
  if (method == "updateOne") return update_command(collection, args, false);
  if (method == "updateMany") return update_command(collection, args, true);
  if (method == "replaceOne") return replace_command(collection, args);
  // The last field says whether to delete many: false removes at most one match, true removes all
  // of them.
  if (method == "deleteOne") return mc::Delete{collection, parse_single_filter(args, method), false};
  if (method == "deleteMany") return mc::Delete{collection, parse_single_filter(args, method), true};
  if (method == "findOneAndUpdate") return find_and_modify_command(collection, args, ModifyMode::Update);
  if (method == "findOneAndReplace") return find_and_modify_command(collection, args, ModifyMode::Replace);
  if (method == "findOneAndDelete") return find_and_modify_command(collection, args, ModifyMode::Delete);
  if (method == "createIndex") {
    if (args.empty() || args.size() > 2)
      throw shell_parse_error("createIndex() expects (keys) or (keys, options)");
    BsonDocument keys = shell_value_to_document(args[0]);
    BsonDocument options = args.size() == 2 ? shell_value_to_document(args[1]) : BsonDocument();
    return mc::CreateIndex{collection, std::move(keys), std::move(options)};
  }
  if (method == "getIndexes") return mc::ListIndexes{collection};
  if (method == "dropIndex") {
    if (args.size() != 1) throw shell_parse_error("dropIndex() expects an index name or key spec");
    // A string is taken as the index name; anything else must convert to a key document such as
    // {a: 1}.
    if (const auto* name = std::get_if<std::string>(&args[0].value)) return mc::DropIndex{collection, *name};
    return mc::DropIndex{collection, shell_value_to_document(args[0])};
  }
  if (method == "drop") return mc::DropCollection{collection};
  throw shell_parse_error(fmt::format("unsupported method: db.{}.{}()", collection, method));
}

}  // namespace quillmere
