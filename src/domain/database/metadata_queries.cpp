/*
 * Picks the fixed statements that report table count, server version, size, current database and
 * encoding for a SQL style. Nothing is run here, and a statement the style does not offer is left
 * as an absent optional for the caller to test.
 */
#include "domain/database/metadata_queries.h"

namespace quillmere {

MetadataQueries build_metadata_queries(SqlStyle style) {
  switch (style) {
    case SqlStyle::MySql:
      // The strings fill the fields by position, in the order MetadataQueries declares them.
      // Swapping two of them would still compile, but would answer the wrong question.
      return {
          "SELECT COUNT(*) as count FROM information_schema.tables WHERE table_schema = DATABASE()",
          "SELECT version()",
          "SELECT SUM(data_length + index_length) as size FROM information_schema.tables WHERE "
          "table_schema = DATABASE()",
          "SELECT DATABASE()",
          "SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
          "DATABASE()",
      };
    case SqlStyle::Postgres:
      // The table count looks at the "public" schema only, while the size covers the whole current
      // database.
      return {
          "SELECT COUNT(*) as count FROM information_schema.tables WHERE table_schema = 'public'",
          "SELECT version()",
          "SELECT pg_database_size(current_database()) as size",
          "SELECT current_database()",
          "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = "
          "current_database()",
      };
    case SqlStyle::Sqlite:
      // A caller must expect no size, database name or encoding for this style.
      return {"SELECT COUNT(*) as count FROM sqlite_master WHERE type = 'table'", "SELECT sqlite_version()",
              std::nullopt, std::nullopt, std::nullopt};
    case SqlStyle::SqlServer:
      // File sizes are counted in pages of 8 KB, so the product gives bytes: 128 pages make
      // 1048576. Type 0 keeps data files and leaves out the log. The last statement returns a
      // collation name, not a character set.
      return {
          "SELECT COUNT(*) AS count FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE'",
          "SELECT @@VERSION",
          "SELECT CAST(SUM(size) * 8 * 1024 AS BIGINT) AS size FROM sys.database_files WHERE type = 0",
          "SELECT DB_NAME()",
          "SELECT CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS NVARCHAR(128))",
      };
    case SqlStyle::Other:
      break;
  }
  // These constants need no table, so count and version remain present for an unrecognized style.
  return {"SELECT 0 as count", "SELECT 'unknown' as version", std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace quillmere
