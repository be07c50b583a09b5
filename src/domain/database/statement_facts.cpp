/*
 * Gathers what the execute path needs to know about one statement, all drawn from a single
 * recognition of its text.
 */
#include "domain/database/statement_facts.h"

#include "support/sql/sql_classifier.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {

StatementFacts dialect_statement_facts(std::string_view text, const RecognisedSql& recognised) {
  StatementFacts facts;
  facts.classification = classification_of(recognised);
  facts.limit = limit_inspection_of(recognised);
  // Tested first, so a read that limits itself is not marked Eligible.
  if (facts.limit.has_own_limit) {
    facts.paging = PagingEligibility::HasOwnLimit;
  } else if (facts.limit.is_single_read_query) {
    facts.paging = PagingEligibility::Eligible;
  }
  facts.single_table = single_table_select_of(text, recognised);
  return facts;
}

}  // namespace quillmere
