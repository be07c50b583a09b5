#pragma once

#include <cstdint>
#include <string_view>

#include "domain/database/database_type.h"
#include "support/json/value_reader.h"

namespace quillmere {

// The stored status of a connection; a stored text other than "active" or "error" is inactive.
enum class ConnectionStatus : std::uint8_t { Active = 0, Inactive = 1, Error = 2 };

enum class AuthType : std::uint8_t {
  Password = 0,
  ApiKey = 1,
  Iam = 2,
  Oauth = 3,
  Certificate = 4,
  None = 5
};

enum class SslMode : std::uint8_t { Disable = 0, Prefer = 1, Require = 2, VerifyCa = 3, VerifyFull = 4 };

enum class SshAuthMethod : std::uint8_t { Agent = 0, Password = 1, PrivateKey = 2 };

// The JSON names, in code order (the order the unknown-variant message lists them in).
template <>
struct JsonEnumNames<DatabaseType> {
  static constexpr std::string_view names[] = {"postgresql", "cockroachdb", "redshift",  "mysql",
                                               "mariadb",    "sqlite",      "mssql",     "oracle",
                                               "redis",      "mongodb",     "cassandra", "elasticsearch",
                                               "clickhouse", "neo4j",       "dynamodb",  "influxdb"};
};
template <>
struct JsonEnumNames<ConnectionStatus> {
  static constexpr std::string_view names[] = {"active", "inactive", "error"};
};
template <>
struct JsonEnumNames<AuthType> {
  static constexpr std::string_view names[] = {"password", "api-key", "iam", "oauth", "certificate", "none"};
};
template <>
struct JsonEnumNames<SslMode> {
  static constexpr std::string_view names[] = {"disable", "prefer", "require", "verify-ca", "verify-full"};
};
template <>
struct JsonEnumNames<SshAuthMethod> {
  static constexpr std::string_view names[] = {"agent", "password", "privateKey"};
};

// The stored status text: "active" and "error" as such, every other text inactive.
ConnectionStatus connection_status_from_stored(std::string_view text);

}  // namespace quillmere
