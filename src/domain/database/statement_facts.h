#pragma once

#include <optional>
#include <string_view>

#include "domain/database/paging_eligibility.h"
#include "support/sql/single_table_select.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

struct RecognisedSql;

// What the execute path asks of one statement: recognised once, refined by the provider
// (QueryPort::statement_facts), then passed down the path.
struct StatementFacts {
  StatementClassification classification;
  LimitInspection limit;
  PagingEligibility paging = PagingEligibility::NotPageable;
  // The plain SELECT over one FROM item, when the text is nothing but that.
  std::optional<ParsedSelect> single_table;
};

// The facts in the dialect's shared reading of `recognised` (the recognition of `text`):
// HasOwnLimit when the query limits itself, else Eligible for one plain read, else NotPageable.
StatementFacts dialect_statement_facts(std::string_view text, const RecognisedSql& recognised);

}  // namespace quillmere
