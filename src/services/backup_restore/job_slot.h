#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace quillmere {

// The one backup or restore that may run in the process. A job claims the slot with its cancel
// flag just before its engine runs and releases it as soon as the engine returns. The lock is held
// only for these short steps, never across an engine call.
class JobSlot {
 public:
  // Releases the slot when dropped, on every path out of the engine call.
  class Claim {
   public:
    Claim(JobSlot& slot, std::shared_ptr<std::atomic<bool>> flag) : slot_(&slot), flag_(std::move(flag)) {}
    ~Claim() { release(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }
    // Empties the slot now; later calls and the destructor do nothing.
    void release();

   private:
    JobSlot* slot_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // The job's flag in the slot, or BACKUP_011 "Another backup or restore operation is already in
  // progress" when a job holds it (the slot unchanged).
  std::unique_ptr<Claim> claim(std::shared_ptr<std::atomic<bool>> flag);

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> running_;  // guarded by mutex_
};

}  // namespace quillmere
