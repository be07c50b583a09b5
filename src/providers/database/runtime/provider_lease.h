#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/cancel_token.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

class ConnectionPool;

// What a call to a provider is, which decides how it may wait for the connection.
enum class CallClass {
  // The user's own text (a statement, a batch, an export's query): it waits for the connection
  // as long as it takes, until its cancel token fires.
  UserStatement,
  // A read the core makes for itself (a browse, a structure, metadata, a page of rows, the
  // engine's name): it never waits behind a running statement. It runs on another server
  // connection when the engine has clones, else it waits at most until its deadline.
  CoreRead,
  // A write the user asked for by a command (a cell edit, a truncate, a drop, an import's rows):
  // it waits as a user statement does. On a read-only connection it is refused (QUERY_010)
  // before it waits.
  UserWrite,
};

struct LeaseTerms {
  CallClass call = CallClass::UserStatement;
  // The command's cancel: a call cancelled while it waits answers QUERY_002 at once.
  const CancelToken* cancelled = nullptr;
  // The end of the wait for the connection; none waits until the token fires. A core read
  // without one ends at the default reply deadline (core_read_terms gives the connection's).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A user statement that only reads, beside the connection (an export's or a stream's read):
  // leased as a core read, on a clone where the engine has one, but with this deadline only.
  bool beside = false;
  // What a UserWrite changes, for its refusal on a read-only connection: rows (Write) or the
  // schema (Ddl: a drop, a truncate, a database change).
  StatementKind changes = StatementKind::Write;
  // The user's text the call sends, kept alive by the caller for the lease call: on a read-only
  // connection the lease is refused (QUERY_010) unless the engine classifies it as a read.
  const std::string* statement = nullptr;
};

// One call's use of a connection's provider: either the connection's own provider, locked for as
// long as the lease lives, or a clone of it the lease owns (no lock). Move-only; keep it on the
// thread that made it.
class ProviderLease {
 public:
  explicit ProviderLease(ProviderLock lock, bool pinned = false);
  explicit ProviderLease(std::unique_ptr<DatabaseProvider> clone);

  DatabaseProvider& operator*() const { return *provider_; }
  DatabaseProvider* operator->() const { return provider_; }
  // The lock of the connection's own provider; null when the call runs on a clone.
  ProviderLock* held() { return lock_ ? &*lock_ : nullptr; }
  // The call runs on the connection's own provider while a transaction is open there, so what it
  // reads may show uncommitted changes.
  bool pinned() const { return pinned_; }

 private:
  std::optional<ProviderLock> lock_;
  std::unique_ptr<DatabaseProvider> clone_;
  DatabaseProvider* provider_;
  bool pinned_ = false;
};

// The one way a command reaches a connection's provider. On a read-only connection (the handle's
// connection facts) a UserWrite, and a call whose statement the engine does not classify as a
// read, are refused with QUERY_010 before anything reaches the server. A core read takes the
// provider when it is free (pinned when a transaction is open, else moving to a clone at once),
// and a clone of the handle's spare when the lock is held; with neither it waits for the lock
// until its deadline and then fails with CONN_001 naming the busy connection. The other calls
// wait for the lock until their token fires (QUERY_002) or their deadline passes, and renew the
// handle's spare (LockedProvider::renew_spare) before they run.
ProviderLease lease_provider(const ProviderHandle& handle, const LeaseTerms& terms);

// The terms of a core read on the connection: its deadline the connection's reply deadline from now.
LeaseTerms core_read_terms(const ConnectionPool& pool, const std::string& connection_id,
                           const CancelToken* cancelled = nullptr);

// lease_provider on the connection's live provider (pool_get_provider); a core read without a
// deadline gets the connection's reply deadline from now. A UserWrite on a read-only connection is
// refused before the provider is looked for.
ProviderLease lease_connection(ConnectionPool& pool, const std::string& connection_id, LeaseTerms terms);

// The read-only check every call that sends user text passes, for the callers that hold the
// connection already or send it by another road (a restore's tool): on a read-only connection
// (ConnectionPool::read_only_name) a statement that is not a read is refused with QUERY_010
// naming the connection and the statement's kind.
void refuse_on_read_only(const ConnectionPool& pool, const std::string& connection_id,
                         StatementClassification classification);

}  // namespace quillmere
