#pragma once

#include <optional>
#include <string>

#include "support/sql/sql_style.h"

namespace quillmere {

// The statements the database-information command and the connect path run; each selects
// exactly one value.
struct MetadataQueries {
  std::string table_count;
  std::string server_version;
  std::optional<std::string> database_size;
  std::optional<std::string> current_database;
  // The character set, encoding or collation.
  std::optional<std::string> encoding;

  bool operator==(const MetadataQueries&) const = default;
};

// The shared statements per style; styles other than MySQL, PostgreSQL, SQLite and SQL Server
// get constant answers.
MetadataQueries build_metadata_queries(SqlStyle style);

}  // namespace quillmere
