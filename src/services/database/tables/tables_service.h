#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/drop_object_type.h"
#include "domain/database/query_id.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/truncate_options.h"
#include "providers/database/runtime/cancel_token.h"
#include "support/json/json.h"

namespace quillmere {

class DatabaseService;

// The table browser's operations. Each blocks and throws AppError.

// The provider's listing, tracked under `query_id` when one is given; logged as "-- LIST TABLES"
// or "-- LIST TABLES FROM {database}"; a failure goes through the connection-loss check. A read
// abandoned by the cancel `abandoned` sends no log entry.
std::vector<TableListEntry> db_service_list_tables(DatabaseService& service, const std::string& connection_id,
                                                   const std::optional<std::string>& database,
                                                   bool include_system,
                                                   const std::optional<QueryId>& query_id,
                                                   std::optional<CancelToken> abandoned = std::nullopt);

// Logged under the provider's table-information label.
TableInfo table_get_info(DatabaseService& service, const std::string& connection_id, const std::string& table,
                         const std::optional<std::string>& schema);

// The engine's own estimate, or none; outside a transaction on a shared clone without the lock.
std::optional<std::int64_t> db_service_estimated_row_count(DatabaseService& service,
                                                           const std::string& connection_id,
                                                           const std::string& table,
                                                           const std::optional<std::string>& schema,
                                                           const std::optional<std::string>& tab_id);

// {"columns", "indexes": [], "primaryKey": null, "foreignKeys": []}: the columns from the
// engine's introspection statement, run through the execute path without any row limit.
Json table_get_schema(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& table);

// The table operations: the provider writes the statements, the execute path runs them one
// after another (read-only connections refuse them there); a failure stops the batch.
void table_rename(DatabaseService& service, const std::string& connection_id, const std::string& database,
                  const std::string& old_name, const std::string& new_name);
void table_drop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& name, DropObjectType type, const std::optional<std::string>& signature);
void table_truncate(DatabaseService& service, const std::string& connection_id, const std::string& database,
                    const std::string& table, const TruncateOptions& options);

// "tableType" as a kind: ASCII case is ignored, absent means a table. VALID_001 "Unsupported drop
// object type '{text}'" for any other text.
DropObjectType parse_drop_object_type(const std::optional<std::string>& text);

}  // namespace quillmere
