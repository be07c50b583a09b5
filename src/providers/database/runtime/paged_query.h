#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/provider_records_fwd.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// "SELECT * FROM (\n{statement}\n) AS __qm_page LIMIT {limit} OFFSET {offset}", the statement
// trimmed and its trailing semicolon (outside quotes and comments, by the dialect's rules)
// removed. For MySQL the statement also gets the largest LIMIT inside the parentheses, which keeps
// its ORDER BY (MySQL and MariaDB drop it from a derived table without a LIMIT).
std::string wrap_paged_query(std::string_view statement, std::uint64_t limit, std::uint64_t offset,
                             SqlDialect dialect);
// The parts of a text that wrap_paged_query made for `dialect`: the statement as wrapped (without
// MySQL's inner LIMIT), the limit and the offset. None for any other text.
struct PagedQueryParts {
  std::string statement;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
std::optional<PagedQueryParts> unwrap_paged_query(std::string_view text, SqlDialect dialect);

// The same wrapper with the limit and offset bound as the statement's next two parameters
// ("$n" placeholders after those in `params`, to which they are appended), so that every page of
// a statement is one prepared statement on a PostgreSQL server. A statement naming a placeholder
// past its parameters ("$2" with one) throws QUERY_001 with the server's own words for it.
std::string wrap_paged_query_bound(std::string_view statement, std::uint64_t limit, std::uint64_t offset,
                                   SqlDialect dialect, ParamList& params);

// The statement without its one statement-ending semicolon (outside quotes and comments by the
// dialect's rules, followed only by white space and closed comments, which stay); unchanged
// without one.
std::string strip_trailing_semicolon(std::string_view statement, SqlDialect dialect);

// The text after a leading EXPLAIN keyword (any letter case, after trimming), else the trimmed
// text.
std::string strip_explain_keyword(std::string_view statement);

}  // namespace quillmere
