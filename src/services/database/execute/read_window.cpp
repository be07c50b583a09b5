/*
 * Resolves a row limit from the options and the preference, then withholds it unless the statement
 * qualifies; only the arguments decide.
 */
#include "services/database/execute/read_window.h"

namespace quillmere {

std::optional<std::uint64_t> read_window_limit(const ExecuteOptions& options, AutoLimitPreference preference,
                                               const StatementFacts& facts, SqlDialect dialect) {
  std::uint64_t limit = 0;
  switch (options.auto_limit.mode) {
    case AutoLimitPolicy::Mode::Disabled:
      return std::nullopt;
    case AutoLimitPolicy::Mode::Explicit:
      limit = options.auto_limit.value;
      break;
    case AutoLimitPolicy::Mode::FromPreference:
      // A limit in the request wins even when it is 0: with an enabled preference of 500, a
      // request of 0 still yields no window.
      if (options.limit) {
        limit = *options.limit;
      } else if (preference.enabled) {
        limit = preference.limit;
      }
      break;
  }
  const StatementClassification& classification = facts.classification;
  if (limit == 0 || classification.kind != StatementKind::Read || !classification.is_read_only)
    return std::nullopt;
  // Without a SQL dialect the inspection is not consulted and the classification alone decides.
  if (dialect != SqlDialect::None) {
    const LimitInspection& inspection = facts.limit;
    if (!inspection.is_single_read_query || inspection.writes_data || inspection.has_own_limit)
      return std::nullopt;
  }
  return limit;
}

}  // namespace quillmere
