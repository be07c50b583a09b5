#pragma once

#include <cstdint>
#include <limits>

#include "domain/database/provider_connection_config.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

// What one statement's reply may cost: a single value as received, and the rows held at once
// (their values' bytes and the room of a cell each). No bound unless given.
struct PgReplyCaps {
  std::uint64_t max_value_bytes = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_result_bytes = std::numeric_limits<std::uint64_t>::max();
};

PgReplyCaps pg_reply_caps(const ProviderConnectionConfig& config);

// Counts the rows of one reply against its caps as they arrive. A value past its cap, or rows
// past theirs, throw the AppError naming the cap and the option that raises it; the reader's
// drain then leaves the connection usable.
class PgReplyBudget {
 public:
  explicit PgReplyBudget(PgReplyCaps caps) : caps_(caps) {}
  // Counts row `row` of `result`.
  void add_row(const PGresult* result, int row);
  // The rows counted so far were handed on (a stream's chunk): they are no longer held.
  void released() { held_bytes_ = 0; }

 private:
  PgReplyCaps caps_;
  std::uint64_t held_bytes_ = 0;
};

}  // namespace quillmere
