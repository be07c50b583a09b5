/*
 * Holds cancels in a map by id and ended ids in a queue by age. Expired cancels are swept only
 * when another one is kept, so take checks the age itself.
 */
#include "providers/database/runtime/early_cancels.h"

#include <algorithm>

namespace quillmere {

void EarlyCancels::drop_expired(UtcDateTime now) {
  std::erase_if(kept_, [&](const auto& entry) { return now - entry.second > kKeptFor; });
}

void EarlyCancels::keep(const QueryId& query_id, UtcDateTime now) {
  drop_expired(now);
  // Renewing the time of an id already kept adds no entry, so a full map gives up its oldest
  // cancel only for a new id.
  if (kept_.size() >= kMaxKept && !kept_.count(query_id)) {
    kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  kept_.insert_or_assign(query_id, now);
}

bool EarlyCancels::take(const QueryId& query_id, UtcDateTime now) {
  auto found = kept_.find(query_id);
  if (found == kept_.end()) return false;
  const bool live = now - found->second <= kKeptFor;
  kept_.erase(found);
  return live;
}

void EarlyCancels::note_ended(const QueryId& query_id) {
  // Removing an earlier mention first keeps an id in the queue at most once, at its latest place.
  forget_ended(query_id);
  ended_.push_back(query_id);
  if (ended_.size() > kMaxEnded) ended_.pop_front();
}

bool EarlyCancels::ended_lately(const QueryId& query_id) const {
  return std::find(ended_.begin(), ended_.end(), query_id) != ended_.end();
}

void EarlyCancels::forget_ended(const QueryId& query_id) {
  if (auto found = std::find(ended_.begin(), ended_.end(), query_id); found != ended_.end())
    ended_.erase(found);
}

}  // namespace quillmere
