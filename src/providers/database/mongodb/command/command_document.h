#pragma once

#include <cstdint>
#include <string_view>

#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/command/mongo_shell_command.h"

namespace quillmere {

// The database command that runs a parsed shell command: its first key names the command. Cannot
// fail; the record was checked when it was built.
BsonDocument build_command_document(const MongoShellCommand& command);

// A reply's integer field: Int64 as is, Int32 widened, 0 when absent or of any other type.
std::int64_t document_int_field(const BsonDocument& document, std::string_view key);

// The name createIndex gives an index from its keys ({a: 1, b: -1} gives a_1_b_-1).
std::string index_name_from_keys(const BsonDocument& keys);

}  // namespace quillmere
