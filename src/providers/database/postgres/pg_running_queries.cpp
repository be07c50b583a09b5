#include <sys/socket.h>

#include "providers/database/postgres/pg_connection_internal.h"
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

std::optional<PgRunningQueries::Entry> PgRunningQueries::mark_cancelled(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  found->second.cancel_sent = true;
  return found->second;
}

void PgRunningQueries::abort(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end() && found->second.socket >= 0) ::shutdown(found->second.socket, SHUT_RDWR);
}

PgRunningQueryGuard::~PgRunningQueryGuard() {
  const auto entry = queries_->take(id_);
  const bool failed = std::uncaught_exceptions() > exceptions_;
  if (entry && entry->cancel_sent && !failed) conn_.close_on_return();
}

bool PgRunningQueries::contains(const QueryId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

}  // namespace quillmere
