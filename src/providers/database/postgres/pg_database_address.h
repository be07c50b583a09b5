#pragma once

#include <string>
#include <string_view>

#include "support/crypto/secret_text.h"

namespace quillmere {

// The connection URI with its database replaced by `database` (percent-encoded, so a name holding
// "?", "&" or "#" stays a database name and adds no parameter); the query part is kept. The URI may
// hold the password, so it is built in place and held wiped. Throws CONN_001 for a string without
// a path.
SecretText pg_connection_string_in(std::string_view connection_string, const std::string& database);

}  // namespace quillmere
