/*
 * Keeps row estimates in a map under one mutex, with age judged by the time the caller passes in.
 */
#include "providers/database/postgres/pg_row_estimates.h"

namespace quillmere {

std::optional<std::optional<std::int64_t>> PgRowEstimates::find(const std::string& schema,
                                                                const std::string& table,
                                                                Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find({schema, table});
  // The outer optional says whether an entry is usable, so a kept "no estimate" comes back as a
  // filled optional holding an empty one. An entry exactly kMaxAge old still counts.
  if (found == entries_.end() || now - found->second.at > kMaxAge) return std::nullopt;
  return found->second.estimate;
}

void PgRowEstimates::keep(const std::string& schema, const std::string& table,
                          std::optional<std::int64_t> estimate, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Bounded by the tables a user reads within kMaxAge; older entries go as new ones come.
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Erasing returns the next iterator, so the loop never steps from a removed node.
    it = now - it->second.at > kMaxAge ? entries_.erase(it) : std::next(it);
  }
  entries_[{schema, table}] = Entry{estimate, now};
}

void PgRowEstimates::forget() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace quillmere
