#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// "SELECT * FROM (\n{statement}\n) AS __qm_page LIMIT {limit} OFFSET {offset}", the statement
// trimmed and its trailing semicolon (outside quotes and comments, by the dialect's rules)
// removed.
std::string wrap_paged_query(std::string_view statement, std::uint64_t limit,
                             std::uint64_t offset, SqlDialect dialect);

// The text after a leading EXPLAIN keyword (any letter case, after trimming), else the trimmed
// text.
std::string strip_explain_keyword(std::string_view statement);

}  // namespace quillmere
