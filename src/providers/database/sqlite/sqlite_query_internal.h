#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/database/explain_result.h"
#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_result.h"
#include "providers/database/sqlite/sqlite_runner_internal.h"

namespace quillmere::sqlite {

// The rows of the text's last statement as one result. A last statement without columns (a
// write that went the read way) gives no columns and its changed-row count as totalRows.
QueryResult read_query(const RunContext& context, std::string_view sql, const ParamList& params);

// The rows changed by the text's statements.
std::uint64_t write_query(const RunContext& context, std::string_view sql, const ParamList& params);

// The rows of the last statement in chunks of at most `chunk_size` rows (0 counts as 1), each with
// the result's columns, described once from the first chunk. A result without rows is delivered
// as one empty chunk, so the caller still learns its columns.
void stream_query(const RunContext& context, std::string_view sql, const ParamList& params,
                  std::size_t chunk_size, const ChunkCallback& on_chunk);

// The statement wrapped for one window of rows: the first statement of the text, without what
// follows it (comments, semicolons) and its final semicolons, becomes the subquery "__qm_page"
// with LIMIT and OFFSET (numbers written into the text, each at most the largest value SQLite
// reads). Throws the mapped error when the statement does not compile.
std::string paginated_sql(sqlite3* db, std::string_view sql, std::uint64_t limit, std::uint64_t offset);

// EXPLAIN QUERY PLAN of one statement (a text of several is refused, so nothing but the plan is
// ever run), as the rendered plan rows and the plan tree under a "QUERY PLAN" root. Its rows are
// read within the context's caps.
ExplainResult explain_query(const RunContext& context, const std::string& sql);

}  // namespace quillmere::sqlite
