/*
 * Keeps a running size of the rows a reader has taken, and throws when a single value or the sum
 * after a row exceeds its cap.
 */
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "providers/database/sqlite/sqlite_reply_budget_internal.h"

namespace quillmere::sqlite {

void ReplyBudget::charge_value(std::uint64_t bytes) {
  constexpr std::uint64_t kCellRecord = 16;
  if (bytes > max_value_) throw sqlite_value_cap_error(max_value_);
  used_ += bytes + kCellRecord;
}

void ReplyBudget::end_row() const {
  if (used_ > max_result_) throw sqlite_result_cap_error(max_result_);
}

void ReplyBudget::charge_row(sqlite3_stmt* stmt) {
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    const bool sized = type == SQLITE_TEXT || type == SQLITE_BLOB;
    // A row of a 10-byte text and an integer adds 26 and 16, so 42.
    charge_value(sized ? static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i)) : 0);
  }
  end_row();
}

}  // namespace quillmere::sqlite
