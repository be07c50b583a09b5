#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/database/paging_eligibility.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// How a SQL Server statement takes a page: append the clause to its own ORDER BY, append it
// with ORDER BY (SELECT NULL), leave it as it is (a trailing OPTION hint, or a WITH query using
// TOP), wrap it in a derived table, or run it as it is and take the page from its rows
// (`ReadThrough`: a derived table is refused for a column without a name or a name used twice,
// and FOR JSON / FOR XML take no clause after them).
enum class MssqlPagingShape : std::uint8_t {
  AppendToOrderBy = 0,
  AppendWithOrder = 1,
  Unchanged = 2,
  Wrap = 3,
  ReadThrough = 4
};

MssqlPagingShape mssql_paging_shape(std::string_view statement);
// The statement of one page: at most `limit` rows from `offset`, with OFFSET ... FETCH NEXT; for
// `ReadThrough` the statement itself.
std::string mssql_paged_statement(std::string_view statement, std::uint64_t limit, std::uint64_t offset);
// `facts` is the shared limit inspection of the statement.
PagingEligibility mssql_paging_eligibility(std::string_view statement, const LimitInspection& facts);
// One query with LIMIT or FETCH, or a plain SELECT with TOP.
bool mssql_has_row_limit(std::string_view statement);

}  // namespace quillmere
