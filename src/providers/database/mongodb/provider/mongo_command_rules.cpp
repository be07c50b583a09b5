#include "providers/database/mongodb/provider/mongo_command_rules.h"

#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/command/command_document.h"

namespace quillmere {
namespace {

enum class StageScan { Found, NotFound, Unreadable };

// Looks for a stage with one of `keys` in the "pipeline" of the command that will be sent.
StageScan scan_sent_pipeline(const mongo_command::Aggregate& aggregate,
                             std::initializer_list<const char*> keys) {
  const BsonDocument sent = build_command_document(aggregate);
  bson_iter_t pipeline;
  bson_iter_t stage;
  if (!bson_iter_init_find(&pipeline, bson_of(sent), "pipeline") || !BSON_ITER_HOLDS_ARRAY(&pipeline) ||
      !bson_iter_recurse(&pipeline, &stage)) {
    return StageScan::Unreadable;
  }
  while (bson_iter_next(&stage)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&stage)) return StageScan::Unreadable;
    for (const char* key : keys) {
      bson_iter_t field;
      if (bson_iter_recurse(&stage, &field) && bson_iter_find(&field, key)) return StageScan::Found;
    }
  }
  return StageScan::NotFound;
}

}  // namespace

bool aggregation_writes_output(const mongo_command::Aggregate& aggregate) {
  return scan_sent_pipeline(aggregate, {"$out", "$merge"}) != StageScan::NotFound;
}

bool paging_eligible(const MongoShellCommand& command) {
  if (const auto* find = std::get_if<mongo_command::Find>(&command)) return !find->limit.has_value();
  if (const auto* aggregate = std::get_if<mongo_command::Aggregate>(&command)) {
    // The window is added to the first argument's stages, which a "pipeline" option replaces.
    return !bson_has_field(bson_of(aggregate->options), "pipeline") &&
           scan_sent_pipeline(*aggregate, {"$limit", "$out", "$merge"}) == StageScan::NotFound;
  }
  return false;
}

}  // namespace quillmere
