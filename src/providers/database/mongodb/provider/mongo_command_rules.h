#pragma once

#include <vector>

#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/command/mongo_shell_command.h"

namespace quillmere {

// Some stage of the pipeline has a top-level "$out" or "$merge": the aggregation writes.
bool pipeline_writes_output(const std::vector<BsonDocument>& pipeline);

// A find without its own limit, or an aggregation without a "$limit", "$out" or "$merge" stage:
// the paging window may be applied to it.
bool paging_eligible(const MongoShellCommand& command);

}  // namespace quillmere
