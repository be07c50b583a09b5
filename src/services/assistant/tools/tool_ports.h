#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/assistant/tools/tool_records.h"
#include "support/json/json.h"

namespace quillmere {

// The four ports through which the assistant's tools reach a database. Every operation blocks
// the calling task until the service it calls has answered, and throws that service's AppError
// unchanged; `conn` is the connection id. Implementations are immutable and may be called from
// any task at once (the pool's per-connection lock serialises the provider work).

class StatementRunnerPort {
 public:
  virtual ~StatementRunnerPort() = default;
  // Runs on the connection's current database, at most `limit` rows.
  virtual StatementRows run_statement(const std::string& conn, const std::string& statement,
                                      std::uint32_t limit) const = 0;
};

class SchemaReaderPort {
 public:
  virtual ~SchemaReaderPort() = default;
  virtual std::vector<std::string> list_databases(const std::string& conn) const = 0;
  // Absent database: the connection's default.
  virtual std::vector<TableEntry> list_tables(const std::string& conn,
                                              const std::optional<std::string>& database) const = 0;
  // Tables whose bare name equals one of `tables` ignoring ASCII case, in schema order.
  virtual std::vector<TableDetail> get_table_schema(const std::string& conn,
                                                    const std::optional<std::string>& database,
                                                    const std::vector<std::string>& tables) const = 0;
  // The plan on the connection's current database.
  virtual ExplainSummary explain_statement(const std::string& conn, const std::string& statement) const = 0;
  // Every column whose lower-cased name contains the lower-cased pattern; no cap.
  virtual std::vector<ColumnMatch> search_columns(const std::string& conn,
                                                  const std::optional<std::string>& database,
                                                  const std::string& pattern) const = 0;
  // The caller has checked `table` and `column` to be plain (optionally dotted) identifiers.
  virtual std::vector<Json> get_sample_values(const std::string& conn,
                                              const std::optional<std::string>& database,
                                              const std::string& table, const std::string& column,
                                              std::uint32_t limit) const = 0;
};

class MongoToolPort {
 public:
  virtual ~MongoToolPort() = default;
  // User collections; names beginning with "system." are left out.
  virtual std::vector<std::string> list_collections(const std::string& conn,
                                                    const std::optional<std::string>& database) const = 0;
  virtual std::vector<Json> sample_documents(const std::string& conn,
                                             const std::optional<std::string>& database,
                                             const std::string& collection, std::uint32_t size) const = 0;
  virtual std::vector<Json> find_documents(const std::string& conn,
                                           const std::optional<std::string>& database,
                                           const std::string& collection, const Json& filter,
                                           const std::optional<Json>& projection,
                                           std::uint32_t limit) const = 0;
};

class RedisToolPort {
 public:
  virtual ~RedisToolPort() = default;
  // One SCAN page; absent database: "db0"; an unreadable cursor starts a fresh scan.
  virtual KeyScanPage list_keys(const std::string& conn, const std::optional<std::string>& database,
                                const std::string& pattern, const std::optional<std::string>& cursor,
                                std::uint32_t count) const = 0;
  // The value read no further than the tool output's byte cap keeps of it.
  virtual KeyValue read_key(const std::string& conn, const std::optional<std::string>& database,
                            const std::string& key) const = 0;
};

}  // namespace quillmere
