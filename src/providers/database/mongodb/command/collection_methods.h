#pragma once

#include <span>
#include <string>

#include "providers/database/mongodb/command/mongo_shell_command.h"
#include "providers/database/mongodb/command/shell_value.h"

namespace quillmere {

// db.<collection>.<first>(...) followed by `rest`: the first call picks the method; only find reads
// the calls after it. Throws a QUERY_001 AppError on a method or arguments it does not accept.
MongoShellCommand build_collection_method_command(const std::string& collection, const MethodCall& first,
                                                  std::span<const MethodCall> rest);

}  // namespace quillmere
