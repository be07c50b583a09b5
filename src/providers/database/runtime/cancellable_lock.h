#pragma once

#include <chrono>
#include <optional>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

// Takes the provider lock for a tracked call, giving up as soon as its cancel token fires: a
// call cancelled while it waits behind others answers QUERY_002 at once and never starts.
// Without a token (an untracked call) it waits as long as the holder keeps the lock. Once it has
// the lock it renews the handle's spare (LockedProvider::renew_spare).
ProviderLock lock_unless_cancelled(LockedProvider& handle, const CancelToken* cancelled);

// The same, also giving up once `deadline` has passed: none then.
std::optional<ProviderLock> lock_until(LockedProvider& handle, const CancelToken* cancelled,
                                       std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace quillmere
