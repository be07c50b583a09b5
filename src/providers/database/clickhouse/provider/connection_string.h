#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The parts of a ClickHouse connection string,
// "http(s)://[user[:password]@]host[:port][/path][?database=name&...]". The password is wiped when
// the endpoint goes away.
struct ClickHouseEndpoint {
  ~ClickHouseEndpoint();

  // Scheme, "://" and the host part as written.
  std::string base_url;
  bool https = false;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // The first "database=" pair of the query; empty when given empty.
  std::optional<std::string> database;
};

// Throws CONN_001 for a scheme other than http or https and for a missing host. User, password
// and database are percent-decoded.
ClickHouseEndpoint parse_clickhouse_connection_string(std::string_view text);

// The same string with every "database=" pair (and empty pairs) dropped and
// "database={name, percent-encoded}" appended to its query.
std::string clickhouse_with_database(std::string_view connection_string, std::string_view database);

}  // namespace quillmere
