#pragma once

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

// Takes the provider lock for a tracked call, giving up as soon as its cancel token fires: a
// call cancelled while it waits behind others answers QUERY_002 at once and never starts.
// Without a token (an untracked call) it waits as long as the holder keeps the lock.
ProviderLock lock_unless_cancelled(LockedProvider& handle, const CancelToken* cancelled);

}  // namespace quillmere
