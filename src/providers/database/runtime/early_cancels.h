#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>

#include "domain/database/query_id.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// What the query tracker remembers about ids it does not list: cancels that arrived before their
// query registered (a front end may send the cancel right behind the execute, and the execute
// registers only once it has parsed its arguments and found its connection), and the ids that
// ended lately, so that a cancel arriving after its query answered is told so instead of being
// kept. Both are bounded in count; kept cancels also expire. Not thread-safe: the tracker guards
// it with its registry lock, so a cancel and a registration of one id cannot pass each other.
class EarlyCancels {
 public:
  static constexpr std::size_t kMaxKept = 256;
  static constexpr std::chrono::seconds kKeptFor{60};
  static constexpr std::size_t kMaxEnded = 1024;

  // Keeps a cancel for `query_id`; the oldest goes when too many are kept.
  void keep(const QueryId& query_id, UtcDateTime now);
  // True when a cancel kept for `query_id` has not expired; it is used up either way.
  bool take(const QueryId& query_id, UtcDateTime now);

  void note_ended(const QueryId& query_id);
  bool ended_lately(const QueryId& query_id) const;
  // A registration of the id again: its earlier end no longer answers for it.
  void forget_ended(const QueryId& query_id);

 private:
  void drop_expired(UtcDateTime now);

  std::map<QueryId, UtcDateTime> kept_;  // query id -> when the cancel came
  std::deque<QueryId> ended_;            // oldest first
};

}  // namespace quillmere
