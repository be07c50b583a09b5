#include "providers/database/postgres/pg_running_queries_internal.h"

namespace quillmere {

void PgRunningQueries::add(const QueryId& id, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(entry));
}

std::optional<PgRunningQueries::Entry> PgRunningQueries::take(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

bool PgRunningQueries::contains(const QueryId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

}  // namespace quillmere
