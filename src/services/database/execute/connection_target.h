#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class ConnectionPool;

// The server and database of a driver URL for trace records, without credentials or options:
// the scheme goes, the text is cut before any "?", and user information is dropped up to the
// last "@" (a password may itself hold "@" or "/"). With a database: a file path stays as it is,
// otherwise the host part, "/" and the database.
std::string target_text_of(std::string_view url, const std::optional<std::string>& database);

// target_text_of the connection's stored URL and switched-to database; none without a stored
// configuration.
std::optional<std::string> connection_target_text(ConnectionPool& pool, const std::string& connection_id);

}  // namespace quillmere
