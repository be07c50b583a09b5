/*
 * Keeps a running byte count of a result's rows and refuses a row that passes one of two caps,
 * with QUERY_001 errors that name the cap and the option to raise.
 */
#include "providers/database/mssql/mssql_reply_budget.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "domain/database/provider_connection_config.h"

namespace quillmere {

MssqlReplyBudget::MssqlReplyBudget(const ProviderConnectionConfig& config)
    : MssqlReplyBudget(config.max_value_bytes, config.max_result_bytes) {}

void MssqlReplyBudget::charge(const morvath::TdsRow& row) {
  constexpr std::uint64_t kCellRecord = 16;
  for (const morvath::TdsValue& value : row.cells()) {
    std::uint64_t bytes = 0;
    if (const auto* text = std::get_if<std::string>(&value.data())) {
      bytes = text->size();
    } else if (const auto* binary = std::get_if<std::vector<std::uint8_t>>(&value.data())) {
      bytes = binary->size();
    }
    // Both checks let a size equal to the cap through. With caps of 100 on a value and 150 on a
    // result, a row of one 100-byte string and one number adds 116 + 16 = 132 and passes; the same
    // row again makes 264 and throws.
    if (bytes > max_value_) throw mssql_value_cap_error(max_value_);
    used_ += bytes + kCellRecord;
  }
  if (used_ > max_result_) throw mssql_result_cap_error(max_result_);
}

AppError mssql_value_cap_error(std::uint64_t cap) {
  return AppError(
      AppErrorKind::QUERY_001,
      fmt::format("A SQL Server value is larger than the connection's value cap ({} bytes): select "
                  "a part of it (SUBSTRING), or raise maxValueBytes in the connection's options",
                  cap));
}

AppError mssql_result_cap_error(std::uint64_t cap) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("The SQL Server result is larger than the connection's result cap ({} bytes): "
                              "select fewer rows or columns, or raise maxResultBytes in the connection's "
                              "options",
                              cap));
}

}  // namespace quillmere
