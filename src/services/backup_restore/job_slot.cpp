#include "services/backup_restore/job_slot.h"

#include "support/error/app_error.h"

namespace quillmere {

void JobSlot::Claim::release() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex_);
  slot_->running_.reset();
  slot_ = nullptr;
}

std::unique_ptr<JobSlot::Claim> JobSlot::claim() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (running_) {
    throw AppError::from_kind(AppErrorKind::BACKUP_011);
  }
  running_ = flag;
  return std::make_unique<Claim>(*this, std::move(flag));
}

void JobSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (running_) running_->store(true, std::memory_order_relaxed);
}

}  // namespace quillmere
