#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The URL with its database replaced by `name`; scheme, user information, host, other parameters
// and the query are kept byte for byte. Handles the path form ("scheme://user@host:port/db?opts")
// and the semicolon form of SQL Server ("scheme://host:port;key=value;..."); a text without "://"
// is returned unchanged. The name is percent-encoded (every byte but letters, digits and "-._~"),
// which every reader of these URLs decodes: a name cannot add parameters, end the path or start a
// query. Never fails.
std::string with_database(std::string_view url, std::string_view name);

// True when the authority-and-path text holds ";" and no "/" comes before the first ";".
bool uses_semicolon_parameters(std::string_view host_part);

// The value of a "key=value" segment whose key is "database" in any letter case.
std::optional<std::string_view> database_parameter_value(std::string_view segment);

// Every byte outside letters, digits and "-._~" as %XX (upper-case hexadecimal).
std::string percent_encode_unreserved(std::string_view text);

}  // namespace quillmere
