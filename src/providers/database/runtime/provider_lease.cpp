/*
 * Decides how a call gets at a connection's provider: under the provider's lock, or on a clone
 * that needs none. lease_connection finds the provider through the pool and hands over to
 * lease_provider, which first turns away a UserWrite on a read-only connection, then obtains the
 * lease by call class, and last has the leased engine classify the statement text. Core reads try
 * the free provider, then a clone, then a bounded wait. The spare renewed under the lock is what
 * lets later core reads get past a busy connection.
 */
#include "providers/database/runtime/provider_lease.h"

#include <fmt/format.h>

#include "providers/database/runtime/cancellable_lock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {

namespace {

using SteadyClock = std::chrono::steady_clock;

AppError busy_connection_error(const LockedProvider& handle) {
  const std::optional<ConnectionFacts> facts = handle.connection_facts();
  const std::string named = facts ? fmt::format("connection '{}'", facts->name) : "the connection";
  return connection_acquire_error(
      fmt::format("{} is busy with another statement; try again once it has ended, or cancel it", named));
}

// Empty both for a writable connection and for a handle without facts, so refuse_write lets the
// call through in either case.
std::optional<std::string> read_only_name(const LockedProvider& handle) {
  std::optional<ConnectionFacts> facts = handle.connection_facts();
  if (!facts || !facts->read_only) return std::nullopt;
  return std::move(facts->name);
}

void refuse_write(const std::optional<std::string>& read_only_name, StatementClassification classification) {
  if (read_only_name && !classification.is_read_only)
    throw read_only_refusal_error(*read_only_name, classification.kind);
}

// A write the user asked for never waits for a connection that will refuse it. The read-only
// answer is asked only of writes: it reads the catalogue row.
template <typename ReadOnlyName>
void refuse_asked_write(const LeaseTerms& terms, ReadOnlyName&& read_only_name) {
  if (terms.call == CallClass::UserWrite) refuse_write(read_only_name(), {false, terms.changes});
}

// The statement is judged by the engine that will run it, on the provider leased for it.
ProviderLease refuse_statement(ProviderLease lease, const LockedProvider& handle, const LeaseTerms& terms) {
  if (!terms.statement) return lease;
  // The engine classifies the text only when the connection is read-only. If the refusal throws,
  // the lease is destroyed with it, which gives up the lock or the clone.
  if (std::optional<std::string> name = read_only_name(handle))
    refuse_write(name, lease->classify_statement(*terms.statement));
  return lease;
}

ProviderLease lease_core_read(LockedProvider& handle, const LeaseTerms& terms) {
  // Checked up front because the free-provider and clone paths below do not look at the token.
  if (terms.cancelled && terms.cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
  if (std::optional<ProviderLock> free = handle.try_lock()) {
    // An open transaction keeps the read on this connection: a clone is another server connection
    // and would not see the uncommitted changes.
    if ((*free)->is_in_transaction()) return ProviderLease(std::move(*free), true);
    if (std::unique_ptr<DatabaseProvider> clone = (*free)->clone_shared()) {
      // Also the spare for the reads that come while a call holds the provider next.
      handle.renew_spare(*free);
      // The lock ends with this return, so the provider is free again while the read runs on the
      // clone.
      return ProviderLease(std::move(clone));
    }
    // The engine offers no clone: the read runs on the provider itself and holds its lock.
    return ProviderLease(std::move(*free));
  }
  // Busy: another server connection, not the statement's.
  if (std::unique_ptr<DatabaseProvider> clone = handle.clone_beside()) return ProviderLease(std::move(clone));
  std::optional<ProviderLock> lock = lock_until(handle, terms.cancelled, terms.deadline);
  if (!lock) throw busy_connection_error(handle);
  // Asked afresh under the lock, since the call that held the provider may have opened or ended a
  // transaction.
  const bool pinned = (*lock)->is_in_transaction();
  return ProviderLease(std::move(*lock), pinned);
}

ProviderLease lease_by_class(const ProviderHandle& handle, const LeaseTerms& terms) {
  if (terms.call == CallClass::CoreRead) {
    if (terms.deadline) return lease_core_read(*handle, terms);
    // The caller's terms are const, so the default deadline goes into a copy. Without it a core
    // read could wait until its token fires.
    LeaseTerms bounded = terms;
    bounded.deadline = SteadyClock::now() + ProviderConnectionConfig{}.server_reply_deadline;
    return lease_core_read(*handle, bounded);
  }
  if (terms.beside) {
    ProviderLease lease = lease_core_read(*handle, terms);
    // Only a lease that ended up on the provider itself blocks others, so only then is the spare
    // renewed here.
    if (ProviderLock* held = lease.held()) handle->renew_spare(*held);
    return lease;
  }
  std::optional<ProviderLock> lock = lock_until(*handle, terms.cancelled, terms.deadline);
  if (!lock) throw busy_connection_error(*handle);
  // The user's call may hold the provider long: core reads meanwhile clone the provider as it is now.
  handle->renew_spare(*lock);
  return ProviderLease(std::move(*lock));
}

}  // namespace

// provider_ is read from lock_, which is declared first and therefore initialised first; the clone
// constructor relies on the same order.
ProviderLease::ProviderLease(ProviderLock lock, bool pinned)
    : lock_(std::move(lock)), provider_(&**lock_), pinned_(pinned) {}

ProviderLease::ProviderLease(std::unique_ptr<DatabaseProvider> clone)
    : clone_(std::move(clone)), provider_(clone_.get()) {}

ProviderLease lease_provider(const ProviderHandle& handle, const LeaseTerms& terms) {
  // The UserWrite check comes before any wait; the statement check needs the leased engine and so
  // comes after.
  refuse_asked_write(terms, [&] { return read_only_name(*handle); });
  return refuse_statement(lease_by_class(handle, terms), *handle, terms);
}

LeaseTerms core_read_terms(const ConnectionPool& pool, const std::string& connection_id,
                           const CancelToken* cancelled) {
  const std::optional<StoredConnectionEntry> entry = pool.stored_entry(connection_id);
  // A connection the pool has no stored entry for gets the default bound.
  const std::chrono::milliseconds bound =
      entry ? entry->config.server_reply_deadline : ProviderConnectionConfig{}.server_reply_deadline;
  return LeaseTerms{CallClass::CoreRead, cancelled, SteadyClock::now() + bound};
}

ProviderLease lease_connection(ConnectionPool& pool, const std::string& connection_id, LeaseTerms terms) {
  refuse_asked_write(terms, [&] { return pool.read_only_name(connection_id); });
  if (terms.call == CallClass::CoreRead && !terms.deadline) {
    terms.deadline = core_read_terms(pool, connection_id).deadline;
  }
  return lease_provider(pool_get_provider(pool, connection_id), terms);
}

void refuse_on_read_only(const ConnectionPool& pool, const std::string& connection_id,
                         StatementClassification classification) {
  if (classification.is_read_only) return;
  refuse_write(pool.read_only_name(connection_id), classification);
}

}  // namespace quillmere
