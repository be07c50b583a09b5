/*
 * Holds one running job's cancel flag in a mutex-guarded slot: claim fills it and returns a Claim,
 * whose release empties it for the next job.
 */
#include "services/backup_restore/job_slot.h"

#include "support/error/app_error.h"

namespace quillmere {

void JobSlot::Claim::release() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex_);
  slot_->running_.reset();
  slot_ = nullptr;
}

std::unique_ptr<JobSlot::Claim> JobSlot::claim(std::shared_ptr<std::atomic<bool>> flag) {
  std::lock_guard lock(mutex_);
  if (running_) {
    throw AppError::from_kind(AppErrorKind::BACKUP_011);
  }
  running_ = flag;
  return std::make_unique<Claim>(*this, std::move(flag));
}

}  // namespace quillmere
