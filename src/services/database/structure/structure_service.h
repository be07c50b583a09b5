#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/table_structure.h"
#include "providers/database/runtime/cancel_token.h"
#include "services/database/structure/structure_changes.h"

namespace quillmere {

class DatabaseService;

// The structure view's operations on a connection's live provider. Each blocks, throws AppError,
// and logs its provider call under the provider's or a fixed label; a failed read goes through
// the connection-loss check.

// Outside a transaction the read runs on a shared clone of the provider, so the pooled provider
// stays free for other work; inside one (or without a clone) on the provider under its lock. A
// read abandoned by the cancel `abandoned` sends no log entry.
TableStructure get_table_structure(DatabaseService& service, const std::string& connection_id,
                                   const std::string& database, const std::string& table,
                                   std::optional<CancelToken> abandoned = std::nullopt);

// Logged as "SHOW CREATE TABLE `database`.`table`".
std::string get_table_ddl(DatabaseService& service, const std::string& connection_id,
                          const std::string& database, const std::string& table);

// Logged as "-- Get DDL for TYPE `database`.`name`"; the provider gets the type as sent.
std::string get_routine_ddl(DatabaseService& service, const std::string& connection_id,
                            const std::string& database, const std::string& name,
                            const std::string& routine_type, const std::optional<std::string>& signature);

// Runs the runnable statements in order, inside one transaction where the provider's DDL is
// transactional, and stops at the first failure, which (like an open transaction) is reported
// in the result. QUERY_010 on a read-only connection and VALID_001 for a statement holding
// transaction control anywhere in its text, both before anything runs. Holds the
// connection's operation lock and then the provider lock for the whole list; drops the
// connection's cached column metadata once a statement has run.
ApplyChangesResult apply_structure_changes(DatabaseService& service, const std::string& connection_id,
                                           const std::string& database,
                                           const std::vector<std::string>& statements);

}  // namespace quillmere
