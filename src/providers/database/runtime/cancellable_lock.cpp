#include "providers/database/runtime/cancellable_lock.h"

#include <algorithm>

#include "support/error/app_error.h"

namespace quillmere {

ProviderLock lock_unless_cancelled(LockedProvider& handle, const CancelToken* cancelled) {
  ProviderLock lock = std::move(*lock_until(handle, cancelled, std::nullopt));
  // A tracked call may hold the provider long: core reads meanwhile clone it as it is now.
  handle.renew_spare(lock);
  return lock;
}

std::optional<ProviderLock> lock_until(LockedProvider& handle, const CancelToken* cancelled,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!cancelled && !deadline) return handle.lock();
  // The token and the lock cannot be waited for together; a short slice keeps the answer prompt.
  constexpr std::chrono::milliseconds kSlice{5};
  for (;;) {
    if (cancelled && cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    std::chrono::milliseconds slice = kSlice;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return std::nullopt;
      // Without a token only the deadline ends the wait: no need to wake before it.
      slice = cancelled ? std::min(slice, left) : left;
    }
    if (auto lock = handle.try_lock_for(slice)) {
      if (cancelled && cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
      return lock;
    }
  }
}

}  // namespace quillmere
