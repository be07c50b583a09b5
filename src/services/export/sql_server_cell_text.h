#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/database/result_column.h"

namespace quillmere {

// The text of a SQL Server cell rewritten so that the server's own conversion reads it back
// into a column like `column` as the same value; none when the shown text already is that:
// - a datetime2, datetimeoffset or time shows its fraction in 3, 6 or 9 digits, but the server
//   takes at most 7: the zeros past the seventh are cut (exact, as the types hold 100 ns);
// - a datetime (1/300 s) shows up to 9 digits, but the server takes at most 3: the fraction is
//   rounded to the millisecond, which the server maps back to the same 1/300 s.
std::optional<std::string> sql_server_cell_text(const ResultColumn& column, std::string_view text);

}  // namespace quillmere
