#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// The database kind of a connection. The values are stored and sent; never renumber them.
enum class DatabaseType : std::uint8_t {
  Postgresql = 0,
  Cockroachdb = 1,
  Redshift = 2,
  Mysql = 3,
  Mariadb = 4,
  Sqlite = 5,
  Mssql = 6,
  Oracle = 7,
  Redis = 8,
  Mongodb = 9,
  Cassandra = 10,
  Elasticsearch = 11,
  Clickhouse = 12,
  Neo4j = 13,
  Dynamodb = 14,
  Influxdb = 15,
};

inline constexpr std::uint8_t kDatabaseTypeCount = 16;

// The lower-case name of the kind, e.g. "postgresql".
std::string_view database_type_name(DatabaseType type);

}  // namespace quillmere
