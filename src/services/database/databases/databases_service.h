#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/database_info.h"
#include "providers/database/runtime/cancel_token.h"
#include "support/json/json.h"

namespace quillmere {

class DatabaseService;

// The database browser's operations on a connection's live provider. Each blocks and throws
// AppError; the reads and changes are logged under fixed labels ("-- LIST DATABASES", ...).

// The server's database names; a failure is passed through the connection-loss check. A read
// abandoned by the cancel `abandoned` sends no log entry.
std::vector<std::string> databases_list_body(DatabaseService& service, const std::string& connection_id,
                                             std::optional<CancelToken> abandoned = std::nullopt);

DatabaseInfo database_get_info(DatabaseService& service, const std::string& connection_id,
                               const std::string& database);

// {"database_size", "table_count", "version", "database_name", "encoding"} from the provider's
// metadata statements, each run through the execute path; a statement that fails or gives no
// value gives null ("UTF-8" for the encoding). Only the pool lookup fails the call.
Json database_overview(DatabaseService& service, const std::string& connection_id);

// The database changes: refused with QUERY_010 on a read-only connection before anything runs;
// the connection's cached column metadata is dropped afterwards, whatever the outcome; a
// failure is returned as the provider gave it.
void database_create(DatabaseService& service, const std::string& connection_id, const std::string& name,
                     const std::optional<std::map<std::string, std::string>>& options);
void database_rename(DatabaseService& service, const std::string& connection_id, const std::string& old_name,
                     const std::string& new_name);
void database_drop(DatabaseService& service, const std::string& connection_id, const std::string& name);

}  // namespace quillmere
