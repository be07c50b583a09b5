#pragma once

#include <optional>
#include <string>

#include "domain/database/execute_options.h"
#include "providers/database/runtime/cancel_token.h"
#include "services/database/execute/row_stream_sink.h"

namespace quillmere {

class DatabaseService;

// Runs one read-only statement and hands its result to `sink` piece by piece: the columns, the
// rows in chunks with their keys, a summary. A statement with a row limit of its own, or a single
// plain query without values that the execute path would read whole (auto-limit off), is
// streamed by the provider chunk by chunk (on a clone of the provider when no transaction is
// open), so memory stays flat at any row count; any other, or when the user turned streaming off,
// runs through the execute path and is handed over in one piece. Both ways give the provider the query id:
// its call blocks, and only a server-side cancel of that id can end it early. `stop` firing before the
// provider starts keeps it from starting, and while it runs ends the stream at its next chunk with QUERY_002;
// a stream whose every chunk was handed on ends with send_done whatever `stop` does. Throws RES_003 for a
// statement that is not read-only, and the pool's, provider's or sink's AppError; blocks.
void open_table_stream(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                       const ExecuteOptions& options, const QueryId& query_id, RowStreamSink& sink,
                       const std::optional<CancelToken>& stop);

}  // namespace quillmere
