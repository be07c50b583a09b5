/*
 * Maps a database kind to its fixed name through an array indexed by the enum's value, so the
 * array order must follow the enumerators.
 */
#include "domain/database/database_type.h"

#include <array>

namespace quillmere {

std::string_view database_type_name(DatabaseType type) {
  static constexpr std::array<std::string_view, kDatabaseTypeCount> kNames = {
      "postgresql", "cockroachdb", "redshift", "mysql",    "mariadb",   "sqlite",
      "mssql",      "oracle",      "redis",    "mongodb",  "cassandra", "elasticsearch",
      "clickhouse", "neo4j",       "dynamodb", "influxdb",
  };
  // A value of 16 or more throws std::out_of_range.
  return kNames.at(static_cast<std::size_t>(type));
}

}  // namespace quillmere
