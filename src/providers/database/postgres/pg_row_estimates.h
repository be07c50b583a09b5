#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmere {

// The planner's row estimates the execute path showed lately, by schema and table, shared by a
// provider and its clones: a user who runs statements on one table all day would otherwise pay a
// catalogue round trip for each. An estimate is kept for kMaxAge at most, and all are forgotten
// when the provider writes or ends a transaction (rows, statistics or the table itself may
// change). Safe for concurrent use.
class PgRowEstimates {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kMaxAge{10};

  // The estimate kept for the table (itself absent when the server had none), or nothing when
  // none is kept or it is older than kMaxAge.
  std::optional<std::optional<std::int64_t>> find(const std::string& schema, const std::string& table,
                                                  Clock::time_point now) const;
  void keep(const std::string& schema, const std::string& table, std::optional<std::int64_t> estimate,
            Clock::time_point now);
  void forget();

  // Forgets them when it goes, however the write it spans ends.
  class ForgetAfter {
   public:
    explicit ForgetAfter(PgRowEstimates& estimates) : estimates_(estimates) {}
    ForgetAfter(const ForgetAfter&) = delete;
    ForgetAfter& operator=(const ForgetAfter&) = delete;
    ~ForgetAfter() { estimates_.forget(); }

   private:
    PgRowEstimates& estimates_;
  };

 private:
  struct Entry {
    std::optional<std::int64_t> estimate;
    Clock::time_point at;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;  // guarded by mutex_
};

}  // namespace quillmere
