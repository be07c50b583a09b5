#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillmere {

// What the MySQL and MariaDB tools need of a connection; the password goes to them only as
// MYSQL_PWD.
struct MysqlConnectionParams {
  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::vector<std::string> tls_args;
};

struct MysqlUrlParts {
  std::string host;
  std::string user;
  std::string password;
  std::uint16_t port = 3306;
  std::string database;
};

// Splits "mysql://user:password@host:port/database" (either scheme, or none) at the last "@", the
// first ":" of the user information, the first "/" and the last ":" of the host part. User,
// password and database are percent-decoded, as the connection URL encodes them. A missing or
// unreadable port is 3306. Never fails.
MysqlUrlParts parse_mysql_url(const std::string& url);

// Puts the password into the environment (MYSQL_PWD) and the TLS arguments right after
// "--protocol=TCP" (at the front without it).
void apply_mysql_connection_params(std::vector<std::string>& args, std::map<std::string, std::string>& env,
                                   const MysqlConnectionParams& params);

}  // namespace quillmere
