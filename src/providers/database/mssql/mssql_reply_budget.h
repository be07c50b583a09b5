#pragma once

#include <cstdint>

#include "morvath/wire/value.h"
#include "support/error/app_error.h"

namespace quillmere {

struct ProviderConnectionConfig;

// What the rows of one result (or one streamed page) hold, against the connection's caps on one
// value and on one result: each string or binary value's bytes and a cell's own record beside
// them. A row past a cap is refused before it is stored; the caller leaves the rest of the
// response on the wire, so the connection is dropped rather than read to its end.
class MssqlReplyBudget {
 public:
  MssqlReplyBudget(std::uint64_t max_value_bytes, std::uint64_t max_result_bytes)
      : max_value_(max_value_bytes), max_result_(max_result_bytes) {}
  explicit MssqlReplyBudget(const ProviderConnectionConfig& config);

  // Throws QUERY_001 naming the cap a value of the row, or the result with the row, is beyond.
  void charge(const morvath::TdsRow& row);
  void restart() { used_ = 0; }

 private:
  std::uint64_t max_value_;
  std::uint64_t max_result_;
  std::uint64_t used_ = 0;
};

// QUERY_001 naming the connection's cap on one value, and on one result held in memory.
AppError mssql_value_cap_error(std::uint64_t cap);
AppError mssql_result_cap_error(std::uint64_t cap);

}  // namespace quillmere
