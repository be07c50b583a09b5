#pragma once

#include <optional>
#include <string>

#include "domain/table_filters/table_filter_state.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The table_filter_states table. The reads and the upsert run under a lock the caller holds (a
// save reads and writes under one hold); the deletes take the lock themselves.

// None when the table has no state. Throws AppError: SYS_003 when the statement cannot be prepared,
// QUERY_001 when the row cannot be read, SYS_002 for a stored filters text that no longer reads.
// A stored time without an offset reads as now.
std::optional<TableFilterState> repo_find_table_filter(const Storage::Lock& db,
                                                       const std::string& connection_id,
                                                       const std::string& database_name,
                                                       const std::string& table_name);
// Inserts the state or, for a table that has one, replaces its filters, flag and updated_at (the
// stored id and created_at stay). SYS_003 "Failed to save filter state: ...".
void repo_upsert_table_filter(const Storage::Lock& db, const TableFilterState& state);
// SYS_003 "Failed to delete filter state: ..." / "Failed to delete connection filter states: ...".
void repo_delete_table_filter(Storage& storage, const std::string& connection_id,
                              const std::string& database_name, const std::string& table_name);
void repo_delete_connection_table_filters(Storage& storage, const std::string& connection_id);

}  // namespace quillmere
