#pragma once

#include <string>

namespace quillmere {

// The connection URI with its database replaced by `database` (percent-encoded, so a name holding
// "?", "&" or "#" stays a database name and adds no parameter); the query part is kept. Throws
// CONN_001 for a string without a path.
std::string pg_connection_string_in(const std::string& connection_string, const std::string& database);

}  // namespace quillmere
