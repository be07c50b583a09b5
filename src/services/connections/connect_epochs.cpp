/*
 * Compares counts to tell whether a connect has been overtaken: the caller reads current before
 * connecting and hands that number to publish_if_current afterwards.
 */
#include "services/connections/connect_epochs.h"

namespace quillmere {

ConnectEpochs::Epoch ConnectEpochs::current(const std::string& connection_id) const {
  std::lock_guard lock(mutex_);
  auto it = epochs_.find(connection_id);
  // Neither part ever goes down, so either advance changes the sum: all_ 2 and an id's 3 give 5,
  // then 6.
  return all_ + (it == epochs_.end() ? 0 : it->second);
}

void ConnectEpochs::advance(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  ++epochs_[connection_id];
}

void ConnectEpochs::advance_all() {
  std::lock_guard lock(mutex_);
  ++all_;
}

void ConnectEpochs::mark_deleting(const std::string& connection_id, bool deleting) {
  std::lock_guard lock(mutex_);
  if (deleting) {
    deleting_.insert(connection_id);
  } else {
    deleting_.erase(connection_id);
  }
}

bool ConnectEpochs::deleting(const std::string& connection_id) const {
  std::lock_guard lock(mutex_);
  return deleting_.contains(connection_id);
}

bool ConnectEpochs::publish_if_current(const std::string& connection_id, Epoch seen,
                                       const std::function<void()>& publish) {
  std::lock_guard lock(mutex_);
  auto it = epochs_.find(connection_id);
  // The sum is repeated here because current would lock the same non-recursive mutex again; for
  // that reason publish mustn't call back into this object.
  if (all_ + (it == epochs_.end() ? 0 : it->second) != seen) return false;
  publish();
  return true;
}

}  // namespace quillmere
