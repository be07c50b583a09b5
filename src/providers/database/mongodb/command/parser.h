#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/mongodb/command/mongo_shell_command.h"
#include "providers/database/mongodb/command/shell_value.h"

namespace quillmere {

// Parses one shell-style command typed in the editor (show dbs, db.users.find({...}).limit(5),
// db['a b'].insertOne({...}), db.runCommand({...})). Pure; any bytes may come in. Throws a QUERY_001
// AppError, and nothing else, when the text is not a command it can run.
MongoShellCommand parse_mongo_shell_command(std::string_view text);

// The database-level methods (no collection) or the collection method table.
MongoShellCommand build_db_method_command(const std::optional<std::string>& collection,
                                          const std::vector<MethodCall>& calls);

// The escapes of a quoted string's inside resolved: \n and friends, \uXXXX (a surrogate or an
// unreadable number stays as written), a backslash before anything else gives that character.
std::string resolve_string_escapes(std::string_view inner);

// A number token: a signed 64-bit integer when it reads as one, else a finite double.
ShellNumber read_shell_number(std::string_view text);

}  // namespace quillmere
