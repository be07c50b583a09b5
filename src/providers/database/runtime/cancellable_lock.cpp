#include "providers/database/runtime/cancellable_lock.h"

#include "support/error/app_error.h"

namespace quillmere {

ProviderLock lock_unless_cancelled(LockedProvider& handle, const CancelToken* cancelled) {
  if (!cancelled) return handle.lock();
  // The token and the lock cannot be waited for together; a short slice keeps the answer prompt.
  constexpr std::chrono::milliseconds kSlice{5};
  for (;;) {
    if (cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    if (auto lock = handle.try_lock_for(kSlice)) {
      if (cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
      return std::move(*lock);
    }
  }
}

}  // namespace quillmere
