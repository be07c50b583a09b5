#include "providers/database/mongodb/provider/mongo_command_rules.h"

#include "providers/database/mongodb/command/bson_document_internal.h"

namespace quillmere {
namespace {

bool some_stage_has(const std::vector<BsonDocument>& pipeline, std::initializer_list<const char*> keys) {
  for (const BsonDocument& stage : pipeline) {
    for (const char* key : keys) {
      if (bson_has_field(bson_of(stage), key)) return true;
    }
  }
  return false;
}

}  // namespace

bool pipeline_writes_output(const std::vector<BsonDocument>& pipeline) {
  return some_stage_has(pipeline, {"$out", "$merge"});
}

bool paging_eligible(const MongoShellCommand& command) {
  if (const auto* find = std::get_if<mongo_command::Find>(&command)) return !find->limit.has_value();
  if (const auto* aggregate = std::get_if<mongo_command::Aggregate>(&command)) {
    return !some_stage_has(aggregate->pipeline, {"$limit", "$out", "$merge"});
  }
  return false;
}

}  // namespace quillmere
