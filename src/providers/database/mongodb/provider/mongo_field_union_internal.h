#pragma once

#include <string>
#include <vector>

#include "providers/database/mongodb/command/mongo_shell_command.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"

namespace quillmere {

// The aggregation that collects the top-level field names of the documents `find` selects (its
// filter, sort and skip, at most `limit` of them).
BsonDocument field_union_command(const mongo_command::Find& find, std::uint64_t limit);

// Runs it and answers the names in column order ("_id" first, then byte order).
std::vector<std::string> run_field_union(const MongoLink& link, const std::string& database,
                                         MongoReadChannel* channel, const BsonDocument& command);

}  // namespace quillmere
