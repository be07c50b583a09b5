#pragma once

#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "support/json/json.h"
#include "support/json/json_text_writer.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// The front end's JSON form of a result's columns, key order as the front end reads them; absent
// optional members are left out. Written as compact text, as the reply writes it, or as a document.
void write_result_columns_text(JsonTextWriter& out, const std::vector<ResultColumn>& columns);
Json write_result_columns_json(const std::vector<ResultColumn>& columns);
// {"kind": ..., "isReadOnly": ...}
Json write_classification_json(const StatementClassification& classification);

}  // namespace quillmere
