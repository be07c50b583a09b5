#pragma once

#include <string>

#include "domain/history/history_entry.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The text form of executed_at in the history table: "2026-05-01 12:30:00.250+00:00", the
// fraction (3, 6 or 9 digits) only when it is not zero.
std::string history_time_text(UtcDateTime instant);

// Stores the entry in one deferred transaction and returns a copy carrying the new row id.
// Throws AppError: TX_002 / TX_003 for begin and commit, SYS_004 for the insert, RES_001 when the
// insert returns no id. Nothing is stored on failure.
HistoryEntry history_insert_entry(Storage& storage, const HistoryEntry& entry);

}  // namespace quillmere
