#pragma once

#include <optional>

#include "domain/database/cancel_report.h"
#include "support/json/json.h"

namespace quillmere {

// {"outcome", "partialExecutionPossible", "transactionRolledBack"}.
Json serialize_cancel_report(const CancelReport& report);
// The report, or null when there is none.
Json cancel_report_to_json(const std::optional<CancelReport>& report);

}  // namespace quillmere
