#pragma once

#include <functional>
#include <string>

#include "domain/database/query_id.h"
#include "providers/database/runtime/cancel_token.h"
#include "support/json/json.h"

namespace quillmere {

class QueryTracker;

// Runs a metadata read registered in the query tracker under `query_id` (with `label` as its
// statement text), so that a cancel of that id ends it. The read runs on a thread of its own
// while this call waits for the first of the read's end and the cancel; a cancel answers
// QUERY_002 "Query was cancelled" at once, even when the read would have finished a moment later,
// and the abandoned read lets go of what it holds when its provider call returns. The id leaves
// the tracker in every outcome. `read` gets the query's cancel token (so that an abandoned read
// can keep quiet) and must own everything it uses.
Json run_cancellable_read(QueryTracker& tracker, const QueryId& query_id, const std::string& connection_id,
                          std::string label, std::function<Json(const CancelToken& cancelled)> read);

}  // namespace quillmere
