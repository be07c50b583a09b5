#pragma once

// The SQL Server engine's own connection and batches: heavy (Asio), so kept out of mssql.h.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "morvath/wire/value.h"
#include "providers/database/mssql/mssql_connection_settings.h"
#include "support/error/app_error.h"

namespace quillmere {

class MssqlPool;
using MssqlEnginePool = std::shared_ptr<MssqlPool>;

// A pool of at most one connection, opened by the first batch (a caller waits up to 30 seconds for
// it). Throws `kind` "Failed to connect to MSSQL: {}".
MssqlEnginePool mssql_engine_pool(const MssqlConnectionSettings& settings, AppErrorKind kind);
// The rows of the batch's first result set. Throws `kind`: "Failed to acquire MSSQL connection: {}",
// "MSSQL query failed: {}". A raised `cancel` sends nothing, or stops the running batch with an
// attention (its connection is closed, so the server ends the statement), and throws BACKUP_005.
std::vector<morvath::TdsRow> mssql_query_rows(const MssqlEnginePool& pool, const std::string& sql,
                                              AppErrorKind kind, const CancelFlag& cancel = nullptr);
// The same, rows discarded; a failed batch is "MSSQL statement failed: {}".
void mssql_execute_statement(const MssqlEnginePool& pool, const std::string& sql, AppErrorKind kind,
                             const CancelFlag& cancel = nullptr);

// A text cell; none for NULL and for a cell that is not text.
std::optional<std::string> mssql_text_or_none(const morvath::TdsRow& row, std::size_t index);
// The same for the first column of that name; none without one.
std::optional<std::string> mssql_text_by_name(const morvath::TdsRow& row, std::string_view name);

}  // namespace quillmere
