#include "domain/database/database_type_alias.h"

#include <string>
#include <utility>

namespace quillmere {
namespace {

// Lower case as full Unicode case mapping gives it for the texts that can match a name: ASCII
// letters, and the Kelvin sign, whose lower case is the ASCII "k". Any other non-ASCII character
// cannot end up in a name, so it is kept and the lookup fails.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

}  // namespace

std::optional<DatabaseType> database_type_from_alias(std::string_view text) {
  static constexpr std::pair<std::string_view, DatabaseType> kNames[] = {
      {"pg", DatabaseType::Postgresql},         {"postgres", DatabaseType::Postgresql},
      {"postgresql", DatabaseType::Postgresql}, {"crdb", DatabaseType::Cockroachdb},
      {"cockroach", DatabaseType::Cockroachdb}, {"cockroachdb", DatabaseType::Cockroachdb},
      {"redshift", DatabaseType::Redshift},     {"mysql", DatabaseType::Mysql},
      {"mariadb", DatabaseType::Mariadb},       {"sqlite", DatabaseType::Sqlite},
      {"sqlite3", DatabaseType::Sqlite},        {"mssql", DatabaseType::Mssql},
      {"sqlserver", DatabaseType::Mssql},       {"sql_server", DatabaseType::Mssql},
      {"oracle", DatabaseType::Oracle},         {"redis", DatabaseType::Redis},
      {"mongo", DatabaseType::Mongodb},         {"mongodb", DatabaseType::Mongodb},
      {"cassandra", DatabaseType::Cassandra},   {"es", DatabaseType::Elasticsearch},
      {"elastic", DatabaseType::Elasticsearch}, {"elasticsearch", DatabaseType::Elasticsearch},
      {"ch", DatabaseType::Clickhouse},         {"clickhouse", DatabaseType::Clickhouse},
      {"neo4j", DatabaseType::Neo4j},           {"dynamo", DatabaseType::Dynamodb},
      {"dynamodb", DatabaseType::Dynamodb},     {"influx", DatabaseType::Influxdb},
      {"influxdb", DatabaseType::Influxdb},
  };
  const std::string lower = lower_case(text);
  for (const auto& [name, type] : kNames) {
    if (lower == name) return type;
  }
  return std::nullopt;
}

}  // namespace quillmere
