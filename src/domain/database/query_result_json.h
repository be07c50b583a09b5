#pragma once

#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "support/json/json.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// The front end's JSON forms of a result, key order as the front end reads them; absent
// optional members are left out, never written as null, and empty lists are written as [].
Json write_result_columns_json(const std::vector<ResultColumn>& columns);
Json write_result_rows_json(const std::vector<std::vector<Json>>& rows);
Json write_query_result_json(const QueryResult& result);
// {"kind": ..., "isReadOnly": ...}
Json write_classification_json(const StatementClassification& classification);

// The reply body of a command that answers one result; consumes the result.
Json serialize_query_result_response(QueryResult result);

}  // namespace quillmere
