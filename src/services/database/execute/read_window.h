#pragma once

#include <cstdint>
#include <optional>

#include "domain/database/execute_options.h"
#include "domain/database/statement_facts.h"
#include "services/database/database_service.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The row window the execute path puts on a read, or none: only a single plain query without a
// limit of its own gets one, and only when the resolved policy gives a positive limit.
std::optional<std::uint64_t> read_window_limit(const ExecuteOptions& options, AutoLimitPreference preference,
                                               const StatementFacts& facts, SqlDialect dialect);

}  // namespace quillmere
