#pragma once

#include <string_view>

#include "support/sql/sql_style.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

struct RecognisedSql;

// Labels one statement typed by the user. Text that is empty, holds more than one statement or
// cannot be read in the dialect gives (false, unknown). Never fails; one linear pass.
StatementClassification classify_sql_statement(std::string_view text, SqlDialect dialect);

// Whether the text is one plain query, whether its first statement writes data, and whether
// that statement limits its own rows at the top level. Unreadable text gives three false flags.
LimitInspection inspect_query_for_limit(std::string_view text, SqlDialect dialect);

// The same answers from a recognition already made, for callers that ask several questions of
// one text.
StatementClassification classification_of(const RecognisedSql& sql);
LimitInspection limit_inspection_of(const RecognisedSql& sql);

}  // namespace quillmere
