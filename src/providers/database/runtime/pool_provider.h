#pragma once

#include <functional>
#include <memory>
#include <string>

#include "domain/database/provider_lookup.h"
#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

// Obtaining a connection's live provider. All of these block (provider calls, the factory, a
// tunnel reopen) and are called from task pool threads. Callers lock the answered handle
// themselves around each provider call.

// The connection's live provider, rebuilt from its stored entry when missing or when the record
// says error or disconnected. Throws CONN_002 when the pool has no stored entry for it (or the
// provider vanished again), CONN_010 with the cause when building the provider failed, and the
// tunnel's AppError when reopening the tunnel failed.
ProviderHandle pool_get_provider(ConnectionPool& pool, const std::string& connection_id);

// Runs the step that makes a built connection live, answering whether it ran: a connect that lost
// to a disconnect meanwhile answers false, in one critical section with the disconnect's mark.
using PublishGate = std::function<bool(const std::function<void()>& publish)>;

// Makes sure a working live provider is in place: pings the installed one unless its record says
// it failed or is due for a reconnect, else rebuilds it from the stored entry. Answers whether one
// is in place; throws only the tunnel reopen's AppError. The reason of a failure stays in the
// runtime record (and its status event). With `gate`, a provider is made live (and reported
// connected) only through it: refused, it is disconnected again, nothing more is reported and the
// answer is false.
bool get_or_create_provider(ConnectionPool& pool, const std::string& connection_id,
                            const PublishGate& gate = {});

// The connect path's registration: builds and connects the provider through the pool's builder,
// then selects the database override of an earlier entry (a failure keeps the configured one),
// and, through `gate` (none: always), installs it, keeps `guard` (or drops an old one when none is
// given), stores `entry` (keeping that override) and reports connected with origin user. Answers
// false when the gate refused: the provider is disconnected again and nothing is reported, since
// what ended the connect has reported already. On failure records the error as "[CODE] message"
// (unless the gate says the connect lost meanwhile) and throws the builder's AppError.
bool pool_build_entry(ConnectionPool& pool, const std::string& connection_id, StoredConnectionEntry entry,
                      std::shared_ptr<TunnelGuard> guard, const PublishGate& gate = {});

// The pool seen as a ProviderLookup: get_provider is pool_get_provider.
std::shared_ptr<ProviderLookup> pool_provider_lookup(std::shared_ptr<ConnectionPool> pool);

}  // namespace quillmere
