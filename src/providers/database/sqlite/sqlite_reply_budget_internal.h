#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace quillmere::sqlite {

// What the rows read so far hold, against a result's caps: each text or blob value's bytes, and a
// cell's own record beside it. The row reader charges each value as it reads it, so a cell is
// looked up once.
class ReplyBudget {
 public:
  ReplyBudget(std::uint64_t max_value_bytes, std::uint64_t max_result_bytes)
      : max_value_(max_value_bytes), max_result_(max_result_bytes) {}

  // Counts one value of `bytes` (text and blob values; 0 for others); throws past the value cap,
  // before the value is kept.
  void charge_value(std::uint64_t bytes);
  // Throws once the row just charged took the rows past the result cap.
  void end_row() const;
  // Charges the row the statement is positioned on, for a reader that does not read its cells
  // through the row reader.
  void charge_row(sqlite3_stmt* stmt);

  void restart() { used_ = 0; }

 private:
  std::uint64_t max_value_;
  std::uint64_t max_result_;
  std::uint64_t used_ = 0;
};

}  // namespace quillmere::sqlite
