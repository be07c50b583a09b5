/*
 * Turns a connection's configured limits into caps and charges each arriving row against them,
 * throwing as soon as one is passed.
 */
#include "providers/database/postgres/pg_reply_budget_internal.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

constexpr std::string_view kEngine = "PostgreSQL";
// The room a held cell takes beside its bytes.
constexpr std::uint64_t kCellBytes = 16;

}  // namespace

PgReplyCaps pg_reply_caps(const ProviderConnectionConfig& config) {
  return PgReplyCaps{config.max_value_bytes, config.max_result_bytes};
}

void PgReplyBudget::add_row(const PGresult* result, int row) {
  std::uint64_t bytes = 0;
  for (int column = 0; column < PQnfields(result); ++column) {
    const auto length = static_cast<std::uint64_t>(PQgetlength(result, row, column));
    if (length > caps_.max_value_bytes) throw reply_value_cap_error(kEngine, caps_.max_value_bytes);
    // A NULL has length 0 but still costs its room, so a row of three NULLs counts 48 bytes.
    bytes += length + kCellBytes;
  }
  held_bytes_ += bytes;
  if (held_bytes_ > caps_.max_result_bytes) throw reply_result_cap_error(kEngine, caps_.max_result_bytes);
}

}  // namespace quillmere
