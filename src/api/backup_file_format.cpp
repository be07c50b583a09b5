/*
 * Derives a backup file's format name from its path's extension and the database type. Both
 * functions return views and allocate nothing: an extension points into the caller's path and must
 * not outlive it, while format names are literals.
 */
#include "api/backup_file_format.h"

namespace quillmere::api {

std::optional<std::string_view> path_extension(std::string_view path) {
  std::string_view name;
  std::size_t end = path.size();
  // Walks components from the right. For "a/b.sql/" the first part, after the slash at 7, is
  // empty; end becomes 7 and the next part is "b.sql". The end > 0 test keeps end - 1 from
  // wrapping for "/" or an empty path.
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      name = part;
      break;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The last dot counts: "x.tar.gz" gives "gz".
  return name.substr(dot + 1);
}

std::string_view backup_file_format(DatabaseType type, std::string_view extension, bool is_directory) {
  switch (type) {
    case DatabaseType::Postgresql:
      if (extension == "backup" || extension == "dump") return "custom";
      if (extension == "sql") return "plain";
      if (extension == "tar") return "tar";
      return "unknown";
    case DatabaseType::Cockroachdb:
      return "crdb";
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return "sql";
    case DatabaseType::Sqlite:
      return extension == "sql" ? "sql" : "binary";
    case DatabaseType::Mssql:
      return extension == "bak" ? "bak" : "unknown";
    case DatabaseType::Oracle:
      return extension == "sql" ? "sql" : "unknown";
    case DatabaseType::Redis:
      if (extension == "rdb") return "rdb";
      if (extension == "json") return "json";
      return "unknown";
    case DatabaseType::Mongodb:
      return is_directory ? "directory" : "archive";
    // Listed without a default label, so that compilers can warn about an enumerator added later.
    case DatabaseType::Redshift:
    case DatabaseType::Cassandra:
    case DatabaseType::Elasticsearch:
    case DatabaseType::Clickhouse:
    case DatabaseType::Neo4j:
    case DatabaseType::Dynamodb:
    case DatabaseType::Influxdb:
      break;
  }
  return "unknown";
}

}  // namespace quillmere::api
