#pragma once

#include <string>

#include "domain/database/query_result.h"
#include "providers/database/mongodb/command/mongo_shell_command.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"

namespace quillmere {

// Runs a command that yields rows (checked by the caller) on `database` ("admin" for
// listDatabases), in a session of its own or the open transaction's, and reads its reply into a
// result.
QueryResult run_mongo_read(const MongoLink& link, const std::string& database,
                           const MongoShellCommand& command);

}  // namespace quillmere
